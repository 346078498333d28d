/*
 * Checks what a download sends and what it leaves on disk: the header lines for each browser, the
 * code page handed to zip, and the scratch folder on the database volume. The DownloadHeaders and
 * DownloadFolder tests call the functions directly, those on HandlerTest run whole requests and
 * look at the reply bytes, the zip entries and the folder afterwards. The folder tests depend on
 * the database volume being set first, since CreateDownloadFolder fails without one.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <json/reader.h>

#include "adminapi/downloads.h"
#include "adminapi/handler_fixture.h"
#include "appliance/sdk/description.h"
#include "pkgctl/package_paths.h"
#include "pkgctl/package_settings.h"
#include "support/scratch_root.h"
#include "support/text_file.h"
#include "support/zip_entries.h"

namespace fs = std::filesystem;

namespace {

// The struct starts zeroed, and snprintf cuts a version that is too long but still ends it with a
// zero byte.
_tag_qova_browser_info_ Browser(int type, const char* version)
{
    _tag_qova_browser_info_ browser = {};
    browser.type = type;
    std::snprintf(browser.version, sizeof browser.version, "%s", version);
    return browser;
}

// Each line is followed by "|", so a single comparison covers the text, number and order of the
// lines: "a" and "b" give "a|b|".
std::string Join(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "|";
    return text;
}

// The zip entries of the reply body after its header block; {"broken"} when
// `unzip -t` refuses it.
std::set<std::string> ZipEntriesOfBody(const std::string& reply, const std::string& scratch)
{
    // The first blank line ends the headers; the 4 added below skips its "\r\n\r\n". The body goes
    // to a file because ZipEntries works on a path.
    std::size_t end = reply.find("\r\n\r\n");
    if (end == std::string::npos)
        return {"no body"};
    WriteText(scratch, reply.substr(end + 4));
    return ZipEntries(scratch);
}

}  // namespace

TEST(DownloadHeaders, LinesPerBrowserAndRequest)
{
    ScratchRoot root;
    appliance::Description description;
    // The Internet Explorer 6 row relies on this page: the two UTF-8 bytes C3 A9 become the single
    // byte E9. Of the twelve replaced characters the colon gives the dash before "s", the other
    // eleven the dashes after it.
    description.code_page = "ISO-8859-1";
    ASSERT_EQ(0, description.Save());

    const std::string cd = "Content-Disposition: attachment; filename=";
    struct Case {
        const char* name;
        bool ranges;
        int type;
        const char* version;
        bool mime;
        std::string expect;
    };
    // Chrome with the mime flag, the unknown browser and the null name get no Content-Disposition
    // line. Where there are several lines their order is fixed: X-Download-Options,
    // Content-Disposition, Accept-Ranges.
    const Case cases[] = {
        {"a.zip", true, kBrowserChrome, "120", true, "Accept-Ranges: bytes|"},
        {"a.zip", true, kBrowserOther, "", false, "Accept-Ranges: bytes|"},
        {nullptr, false, kBrowserFirefox, "1", false, "Accept-Ranges: none|"},
        {"a.zip", true, kBrowserSafari, "17", false, cd + "\"a.zip\" |Accept-Ranges: bytes|"},
        {"a.zip", true, kBrowserMsie, "8.0", false,
         "X-Download-Options: noopen|" + cd + "\"a.zip\" |Accept-Ranges: bytes|"},
        // Quotes and backslashes escaped, control characters (a header
        // injection attempt) removed.
        {"say \"hi\"\\.txt", true, kBrowserFirefox, "1", false,
         cd + "\"say \\\"hi\\\"\\\\.txt\" |Accept-Ranges: bytes|"},
        {"a\r\nSet-Cookie: x\t\x7f.txt", true, kBrowserChrome, "1", false,
         cd + "\"aSet-Cookie: x.txt\" |Accept-Ranges: bytes|"},
        // An old Internet Explorer: twelve characters replaced, then the
        // name in the appliance's code page.
        {"r\xc3\xa9:s?\"#%*/;<>\\|.txt", true, kBrowserMsie, "6.0", false,
         cd + "\"r\xe9-s-----------.txt\" |Accept-Ranges: bytes|"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Join(DownloadHeaderLines(c.name, c.ranges, Browser(c.type, c.version), c.mime)), c.expect)
            << (c.name ? c.name : "(null)") << " type " << c.type;

    // Without a usable code page the name goes as given, only made safe.
    for (const char* code_page : {"", "ASCII"}) {
        description.code_page = code_page;
        ASSERT_EQ(0, description.Save());
        // Unlike in the converted name above, the colon stays as it is; only the quote gets a
        // backslash.
        EXPECT_EQ(Msie6FileName("r\xc3\xa9:s\".txt"), "r\xc3\xa9:s\\\".txt") << code_page;
    }
}

TEST(DownloadHeaders, ZipCodePageIsAPlainTokenOrTheLanguage)
{
    const char* personal = "QOVA.PMX.App.PersonalSettings.Instance";
    struct Case {
        const char* settings;
        const char* expect;
    };
    // The rows that fall back to "enu" each fail at another step: no settings, no personal entry,
    // an entry that is no object, a value that is no string, an empty one, and one whose leading
    // dash would look like an option to zip.
    const Case cases[] = {
        {"{}", "enu"},
        {"null", "enu"},
        {R"j({"%s": {"codepage": "cp932"}})j", "cp932"},
        {R"j({"%s": {"codepage": "a b;$(id)"}})j", "a b;$(id)"},  // one argument, no shell
        {R"j({"%s": {"codepage": ""}})j", "enu"},
        {R"j({"%s": {"codepage": "-TT"}})j", "enu"},
        {R"j({"%s": {"codepage": 932}})j", "enu"},
        {R"j({"%s": "cp932"})j", "enu"},
    };
    for (const Case& c : cases) {
        std::string text = c.settings;
        // Rows without the placeholder are used unchanged.
        if (std::size_t at = text.find("%s"); at != std::string::npos)
            text.replace(at, 2, personal);
        Json::Value settings;
        std::istringstream(text) >> settings;
        EXPECT_EQ(ZipCodePage(settings, "enu"), c.expect) << text;
    }
}

TEST(DownloadFolder, NewFoldersUnderTheVolumesScratchFolder)
{
    ScratchRoot root;
    fs::create_directories(PackagePath("/etc"));
    ScratchFolder first;
    ScratchFolder second;
    // The steps add one precondition at a time, so each failure has one cause: first no volume is
    // set, then the volume is set but its folder is missing.
    EXPECT_EQ(-1, CreateDownloadFolder(first));  // no database volume

    ASSERT_EQ(0, SetDBVolume(root.Under("/volume1")));
    EXPECT_EQ(-1, CreateDownloadFolder(first));  // the volume folder is missing
    fs::create_directories(root.Under("/volume1"));
    ASSERT_EQ(0, CreateDownloadFolder(first));
    ASSERT_EQ(0, CreateDownloadFolder(second));
    // Both folders are held at the same time, as by two parallel downloads, so they must not share
    // a path.
    EXPECT_NE(first.path(), second.path());
    for (const std::string& folder : {first.path(), second.path()}) {
        EXPECT_EQ(fs::path(folder).parent_path(), root.Under("/volume1/@tmp"));
        EXPECT_EQ(fs::path(folder).filename().string().rfind("Tarnwell.", 0), 0u) << folder;
        EXPECT_TRUE(fs::is_empty(folder));
    }

    ASSERT_EQ(0, SetDBVolume(""));
    EXPECT_EQ(-1, CreateDownloadFolder(first));  // never "/@tmp" on the system partition
}

// Downloads killed before their end left their folders: the next one
// removes those, never one of a running request, and "@tmp" is never a
// link it follows.
TEST(DownloadFolder, FoldersOfEndedRequestsGoLinksAreRefused)
{
    ScratchRoot root;
    fs::create_directories(PackagePath("/etc"));
    fs::create_directories(root.Under("/volume1"));
    ASSERT_EQ(0, SetDBVolume(root.Under("/volume1")));
    const std::string report = root.Under("/tmp/killed-download");
    for (int i = 0; i < 2; ++i) {
        // A real process is needed, because its end is what makes the folder an abandoned one. A
        // folder held by this test process counts as running and would be kept.
        const pid_t child = fork();
        if (child == 0) {
            ScratchFolder folder;  // left behind: this download "was killed"
            if (CreateDownloadFolder(folder) != 0)
                _exit(1);
            WriteText(folder.path() + "/part.zip", "half");
            WriteText(report + std::to_string(i), folder.path());
            // _exit runs no destructors, so the folder is not tidied up, and the child never
            // continues into the parent's test code.
            _exit(0);
        }
        int status = 0;
        // Waiting makes sure that the child has ended and its report file is complete before
        // either is relied on.
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The second child may already have removed the first one's folder. What counts is that
    // neither is left once a later download has made its own.
    const std::string killed[] = {ReadText(report + "0"), ReadText(report + "1")};
    ScratchFolder running;
    ASSERT_EQ(0, CreateDownloadFolder(running));
    for (const std::string& folder : killed)
        EXPECT_FALSE(fs::exists(folder)) << folder;
    // A file with a foreign name shows that the clean-up does not simply empty "@tmp".
    WriteText(root.Under("/volume1/@tmp/not-ours"), "kept");
    ScratchFolder next;
    ASSERT_EQ(0, CreateDownloadFolder(next));
    EXPECT_TRUE(fs::is_directory(running.path())) << "a running request's folder stays";
    EXPECT_TRUE(fs::is_regular_file(root.Under("/volume1/@tmp/not-ours")));

    // The held folders are given up before "@tmp" is replaced. The link leads to a directory that
    // exists, so the refusal can come only from its being a link.
    running.Remove();
    next.Remove();
    fs::remove_all(root.Under("/volume1/@tmp"));
    fs::create_directories(root.Under("/elsewhere"));
    fs::create_directory_symlink(root.Under("/elsewhere"), root.Under("/volume1/@tmp"));
    EXPECT_EQ(-1, CreateDownloadFolder(next));
    EXPECT_TRUE(fs::is_symlink(root.Under("/volume1/@tmp")));
    EXPECT_TRUE(fs::is_empty(root.Under("/elsewhere"))) << "nothing made through the link";
    ASSERT_EQ(0, SetDBVolume(""));
}

// "@tmp" of the volume is used only when no one else can change what lies
// in it; made here it gets its mode whatever the umask.
TEST(DownloadFolder, OnlyARootTmpClosedToOthersOrStickyIsUsed)
{
    ScratchRoot root;
    fs::create_directories(PackagePath("/etc"));
    const std::string tmp = root.Under("/volume1/@tmp");
    fs::create_directories(root.Under("/volume1"));
    ASSERT_EQ(0, SetDBVolume(root.Under("/volume1")));
    // The first row lets CreateDownloadFolder make "@tmp" itself; the others prepare it with a
    // given mode and owner. Root's ownership alone is not enough (0777 is refused), nor is the
    // sticky bit alone (01777 of uid 1025 is refused).
    const struct {
        const char* what;
        int mode;  // -1: missing
        uid_t uid;
        bool used;
    } cases[] = {
        {"missing", -1, 0, true},
        {"root's, closed", 0755, 0, true},
        {"root's, sticky for all", 01777, 0, true},
        {"root's, all may write", 0777, 0, false},
        {"a user's", 0755, 1025, false},
        {"a user's, sticky for all", 01777, 1025, false},
    };
    // Under this umask a plain mkdir with 01777 would give 01700, so the first row shows that the
    // mode is set explicitly. The umask belongs to the whole process, hence the old value is put
    // back after the loop.
    const mode_t umask_before = umask(0077);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(tmp);
        if (c.mode >= 0) {
            fs::create_directories(tmp);
            ASSERT_EQ(0, chmod(tmp.c_str(), static_cast<mode_t>(c.mode)));
            // Changing the owner takes root's rights, so the test has to run as root.
            ASSERT_EQ(0, chown(tmp.c_str(), c.uid, 100));
        }
        ScratchFolder folder;
        EXPECT_EQ(c.used ? 0 : -1, CreateDownloadFolder(folder));
        struct stat st;
        ASSERT_EQ(0, stat(tmp.c_str(), &st));
        // The mask 07777 keeps the sticky bit in the comparison. Refused rows are checked too: a
        // rejected folder must keep its mode and owner, not be repaired.
        EXPECT_EQ(c.mode >= 0 ? static_cast<mode_t>(c.mode) : 01777, st.st_mode & 07777);
        EXPECT_EQ(c.uid, st.st_uid);
        if (c.used) {
            ASSERT_TRUE(folder.IsHeld());
            ASSERT_EQ(0, stat(folder.path().c_str(), &st));
            // Whatever mode "@tmp" has, the request's own folder is open to its owner only.
            EXPECT_EQ(0700u, st.st_mode & 07777);
            EXPECT_EQ(0, folder.Remove());
        }
        // This holds for the used rows as well, because Remove has just taken their folder away.
        EXPECT_TRUE(fs::is_empty(tmp)) << "nothing made in a refused one";
    }
    umask(umask_before);
    ASSERT_EQ(0, SetDBVolume(""));
}

TEST_F(HandlerTest, DiagnoseSendsTheFullPackAsAZip)
{
    setenv("HTTP_USER_AGENT", "Mozilla/5.0 Chrome/120.0", 1);
    Form("action=diagnose");
    // A zip body is not JSON, so Run gives null and the checks below read reply_text.
    EXPECT_TRUE(Run().isNull());
    unsetenv("HTTP_USER_AGENT");
    EXPECT_EQ(reply_text.rfind("Content-Disposition: attachment; filename=\"debug.dat\" \r\n"
                               "Accept-Ranges: bytes\r\nContent-Type: application/octet-stream\r\n\r\n",
                               0),
              0u)
        << reply_text.substr(0, 200);
    std::set<std::string> entries = ZipEntriesOfBody(reply_text, root_.Under("/debug.zip"));
    // These are samples of logs and stores, not the full list of entries.
    for (const char* entry : {"var/log/messages", "var/log/pelq/client.log", "var/log/pelq/client.log_0",
                              "volume1/@tarnwell/@sync/user-db.sqlite",
                              "volume1/@tarnwell/@sync/view/2/view-db.sqlite"})
        EXPECT_TRUE(entries.count(entry)) << entry;
    EXPECT_TRUE(fs::is_empty(root_.Under("/volume1/@tmp")));  // the download folder is gone
}

TEST_F(HandlerTest, DiagnoseRefusedOrFailedWritesNothing)
{
    const std::string pack = root_.Under("/volume1/@tmp");
    LogIn("alice");
    Form("action=diagnose");
    EXPECT_TRUE(Run().isNull());
    EXPECT_EQ(reply_text, "Status: 204 No Content\r\n\r\n");
    EXPECT_FALSE(fs::exists(pack));  // not even a download folder

    // Only the caller changes; the diagnose query set above is still in the environment for the
    // next Run.
    LogIn("admin");
    fs::remove(ZipCommandPath());
    EXPECT_TRUE(Run().isNull());
    EXPECT_EQ(reply_text, "Status: 204 No Content\r\n\r\n");
    // This time "@tmp" exists, because the request got as far as making its folder, and that
    // folder must be gone again after zip could not be run.
    EXPECT_TRUE(fs::is_empty(pack));
}

TEST_F(HandlerTest, ZipGetsTheUsersCodePageAsOneArgument)
{
    // A zip command that records its arguments, one per line, then zips.
    const std::string record = root_.Under("/zip-args");
    const std::string wrapper = SourceDir() + "/appliance/bin/zip";
    fs::remove(ZipCommandPath());
    // "$@" in quotes passes each argument on whole, and printf writes one line for each. A code
    // page split at its space would therefore fill two lines of the record.
    WriteText(ZipCommandPath(),
              "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record + "'\nexec '" + wrapper + "' \"$@\"\n");
    fs::permissions(ZipCommandPath(), fs::perms::owner_all);
    const std::string settings = root_.Under("/usr/qova/etc/preference/admin/usersettings");
    struct Case {
        const char* code_page;
        const char* expect;
    };
    const Case cases[] = {{"a b;$(id)", "a b;$(id)"}, {"-TT", "enu"}};
    for (const Case& c : cases) {
        Json::Value doc;
        doc["QOVA.PMX.App.PersonalSettings.Instance"]["codepage"] = c.code_page;
        WriteText(settings, Json::writeString(Json::StreamWriterBuilder(), doc));
        Form("action=diagnose");
        Run();
        // The code page must be the one argument after -cp. The closing "-" and "." make zip write
        // to standard output and pack the current folder.
        EXPECT_EQ(ReadText(record), std::string("-q\n-0\n-G\n-r\n-yf\n-cp\n") + c.expect + "\n-\n.\n")
            << c.code_page;
        // The archive has to stay readable even with an unusual code page.
        EXPECT_FALSE(ZipEntriesOfBody(reply_text, root_.Under("/debug.zip")).count("broken"));
    }
}

TEST_F(HandlerTest, StateChangingFormActionsOnlyAsPost)
{
    for (const char* action : {"config_set", "client_unlink", "vesksrv_save", "freeze_resume",
                               "delfile_by_namefilter", "database_delete", "log_delete"}) {
        // Form sends a GET, which must be refused whatever else the action would need.
        Form(std::string("action=") + action);
        Json::Value reply = Run();
        EXPECT_EQ(reply_text.rfind("Status: 405 Method Not Allowed\r\nAllow: POST\r\n"
                                   "Content-Type: text/plain; charset=\"UTF-8\"\r\n\r\n",
                                   0),
                  0u)
            << action << ": " << reply_text;
        // Unlike the 204 refusals of diagnose, a 405 also carries a JSON error for the page.
        EXPECT_EQ(reply["success"], false) << action;
        EXPECT_EQ(reply["errinfo"]["key"], "err_sys") << action;
    }
    // As POST the action is reached.
    PostForm("action=log_delete");
    EXPECT_EQ(Run()["success"], true) << reply_text;
}
