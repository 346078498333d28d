// Mac metadata between the package's AppleDouble files and an item's two
// sidecar files, on a real tree: the attributes come from real user
// xattrs (setfattr), are judged by getfattr, the Python peer and exiftool.
#include "content/mac/mac_sidecars.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "apple_double_peer.h"
#include "content/mac/apple_double_converter.h"
#include "content_test_files.h"
#include "platform/sdk_ea_paths.h"
#include "support/command_output.h"
#include "support/log_capture.h"
#include "support/scratch_root.h"
#include "support/text_file.h"

namespace fs = std::filesystem;

namespace {

// Gives 64 hex digits, the 32 bytes of a Finder info block: 8 bytes of type and creator, then 24
// zero bytes.
std::string FinderInfoHex()
{
    return "5445585474747874" + std::string(48, '0');  // "TEXTttxt", zeros
}

// Shared helpers for building AppleDouble input and finding an item's sidecars. gtest constructs a
// new fixture object for each test, so the scratch root and the file counter start afresh every
// time.
class MacSidecars : public testing::Test {
protected:
    std::string P(const std::string& name) const { return root_.Under("/tmp/" + name); }
    // Path of the sidecar that holds the extended attributes; only the path is computed, so the
    // file need not exist.
    static std::string Ea(const std::string& item) { return SDK::GetEAStreamPath(item, SDK::kEAStreamName); }
    // Path of the sidecar in which the tests look for the Finder info and the resource fork.
    static std::string Rsrc(const std::string& item) { return SDK::GetEAStreamPath(item, SDK::kResourceStreamName); }

    // An AppleDouble file from the peer.
    std::string Stored(const Json::Value& spec)
    {
        // The counter gives each call its own file (stored-1.ad, stored-2.ad), so a test can build
        // a second input without overwriting the first.
        std::string path = P("stored-" + std::to_string(++stored_) + ".ad");
        // A failed build is recorded but does not stop the test, and the path is returned
        // regardless.
        EXPECT_TRUE(PeerBuild(spec, path));
        return path;
    }

    // Describes an AppleDouble file for the peer, with all binary data as hex. An empty
    // finder_info_hex becomes 32 zero bytes, whereas an empty fork_hex stays an empty fork.
    static Json::Value Spec(const std::string& finder_info_hex, std::vector<std::pair<std::string, std::string>> attrs,
                            const std::string& fork_hex)
    {
        Json::Value spec;
        spec["finder_info"] = finder_info_hex.empty() ? std::string(64, '0') : finder_info_hex;
        // Set explicitly so that an item without attributes still carries an empty array rather
        // than a missing key.
        spec["attrs"] = Json::arrayValue;
        for (auto& [name, hex] : attrs) {
            // Each attribute is a two-element array, name first and then value, which keeps the
            // order given by the caller.
            Json::Value pair(Json::arrayValue);
            pair.append(name);
            pair.append(hex);
            spec["attrs"].append(pair);
        }
        spec["fork"] = fork_hex;
        return spec;
    }

    ScratchRoot root_;
    int stored_ = 0;
};

TEST_F(MacSidecars, SidecarsLieInTheItemsSidecarFolder)
{
    const std::string item = P("docs/a.txt");
    EXPECT_EQ(Ea(item), P("docs/@qovaea/a.txt:QovaEAStream"));
    EXPECT_EQ(Rsrc(item), P("docs/@qovaea/a.txt:QovaResource"));
    EXPECT_EQ(SDK::GetEADirPath(item), P("docs/@qovaea"));
}

// The sidecar folder is created along with missing parents, and a repeated call succeeds. It fails
// when a parent component is a regular file, since no folder can be made beneath one.
TEST_F(MacSidecars, SidecarFolderIsMadeWithItsParents)
{
    const std::string item = P("new/deeper/a.txt");
    ASSERT_EQ(0, MakeEADir(item.c_str()));
    EXPECT_TRUE(fs::is_directory(SDK::GetEADirPath(item)));
    EXPECT_EQ(0, MakeEADir(item.c_str())) << "an existing folder is fine";
    WriteText(P("plain"), "x");
    EXPECT_EQ(-1, MakeEADir(P("plain/a.txt").c_str())) << "a file in the way";
}

// Even input with nothing to keep yields both sidecars, each at its minimum size. An AppleDouble
// header takes 26 bytes, two entry descriptors take 12 each and the Finder info takes 32: 26 + 24
// + 32 = 82.
TEST_F(MacSidecars, ZeroFinderInfoGivesTwo82ByteSidecars)
{
    fs::create_directories(P("docs"));
    WriteText(P("docs/a.txt"), "data");
    blacklist_rules rules;
    blacklist_init(&rules);
    ASSERT_EQ(Mac2QovaEAConvert(Stored(Spec("", {}, "")).c_str(), P("docs/a.txt").c_str(), &rules), 0);
    blacklist_free(&rules);
    EXPECT_EQ(fs::file_size(Ea(P("docs/a.txt"))), 82u);
    EXPECT_EQ(fs::file_size(Rsrc(P("docs/a.txt"))), 82u);
    // The filler is a fixed 16-byte header field, hence the padding with spaces; it differs
    // between the two sidecars.
    EXPECT_EQ(PeerParse(Rsrc(P("docs/a.txt")))["filler"].asString(), "KESTROVA        ");
    EXPECT_EQ(PeerParse(Ea(P("docs/a.txt")))["filler"].asString(), "Mac OS X        ");
    struct stat st;
    ASSERT_EQ(stat(SDK::GetEADirPath(P("docs/a.txt")).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // User id 0 is root, so this holds only when the process is able to create root-owned folders.
    EXPECT_EQ(st.st_uid, 0u);
    // Nothing is left at a temporary name.
    EXPECT_EQ(std::distance(fs::directory_iterator(P("docs/@qovaea")), fs::directory_iterator()), 2);
    // The mere presence of sidecars does not count as metadata: zero Finder info, no attributes
    // and an empty fork give 0.
    EXPECT_EQ(HasMacAttribute(P("docs/a.txt").c_str()), 0);
}

// A folder has no resource fork, so the four fork bytes in the input must vanish while Finder info
// and attributes survive, both in the sidecars and after converting back.
TEST_F(MacSidecars, FoldersDropTheForkAndKeepTheRest)
{
    fs::create_directories(P("docs/folder"));
    const std::string item = P("docs/folder");
    ASSERT_EQ(Mac2QovaEAConvert(Stored(Spec(FinderInfoHex(), {{"user.a", "78797a"}}, "00010203")).c_str(),
                                item.c_str(), nullptr),
              0);
    Json::Value rsrc = PeerParse(Rsrc(item));
    EXPECT_EQ(rsrc["finder_info"].asString(), FinderInfoHex());
    EXPECT_EQ(rsrc["fork"].asString(), "");
    Json::Value ea = PeerParse(Ea(item));
    // Has to hold before the element is indexed on the next line.
    ASSERT_EQ(ea["attrs"].size(), 1u);
    EXPECT_EQ(ea["attrs"][0]["value"].asString(), "78797a");
    EXPECT_EQ(HasMacAttribute(item.c_str()), 1);

    ASSERT_EQ(QovaEA2MacConvert(item.c_str(), P("back.ad").c_str()), 0);
    Json::Value back = PeerParse(P("back.ad"));
    EXPECT_EQ(back["finder_info"].asString(), FinderInfoHex());
    EXPECT_EQ(back["attrs"][0]["name"].asString(), "user.a");
    EXPECT_EQ(back["fork"].asString(), "");
}

// Runs in stages on the same files: first items without sidecars, then a copy and its removal,
// then a damaged sidecar. Later stages depend on what earlier ones left in place.
TEST_F(MacSidecars, CopyRemoveAndItemsWithoutMetadata)
{
    fs::create_directories(P("d"));
    WriteText(P("d/src"), "s");
    WriteText(P("d/dst"), "d");
    WriteText(P("d/bare"), "b");

    // Copying an item onto itself succeeds without creating a sidecar folder.
    EXPECT_EQ(CopyQovaEA(P("d/src").c_str(), P("d/src").c_str()), 0);
    EXPECT_FALSE(fs::exists(SDK::GetEADirPath(P("d/src"))));
    // An existing item without metadata is a success that writes no output file, so callers cannot
    // take a 0 result as proof that the file exists.
    EXPECT_EQ(QovaEA2MacConvert(P("d/bare").c_str(), P("none.ad").c_str()), 0);
    EXPECT_FALSE(fs::exists(P("none.ad")));
    // A missing item is an error for conversion and copying, but HasMacAttribute answers 0 for it,
    // the same as for an item without metadata.
    EXPECT_EQ(QovaEA2MacConvert(P("d/missing").c_str(), P("none.ad").c_str()), -1);
    EXPECT_EQ(HasMacAttribute(P("d/missing").c_str()), 0);
    EXPECT_EQ(CopyQovaEA(P("d/missing").c_str(), P("d/dst").c_str()), -1);

    ASSERT_EQ(Mac2QovaEAConvert(Stored(Spec(FinderInfoHex(), {{"user.k", "6b"}}, "ff")).c_str(), P("d/src").c_str(),
                                nullptr),
              0);
    ASSERT_EQ(CopyQovaEA(P("d/src").c_str(), P("d/dst").c_str()), 0);
    // cmp exits with 0 only when the files are byte for byte equal, so the copy must not rewrite
    // or reorder anything.
    EXPECT_EQ(RunProgram({"cmp", Ea(P("d/src")), Ea(P("d/dst"))}), 0);
    EXPECT_EQ(RunProgram({"cmp", Rsrc(P("d/src")), Rsrc(P("d/dst"))}), 0);
    EXPECT_EQ(HasMacAttribute(P("d/dst").c_str()), 1);

    EXPECT_EQ(RemoveQovaEA(P("d/dst").c_str()), 0);
    EXPECT_FALSE(fs::exists(Ea(P("d/dst"))));
    EXPECT_FALSE(fs::exists(Rsrc(P("d/dst"))));
    EXPECT_EQ(HasMacAttribute(P("d/dst").c_str()), 0);
    // Removal can be repeated: absent sidecars are not an error.
    EXPECT_EQ(RemoveQovaEA(P("d/dst").c_str()), 0);  // nothing left to remove

    // A sidecar that cannot be read makes the item's metadata unreadable.
    WriteText(Rsrc(P("d/src")), "short");
    EXPECT_EQ(QovaEA2MacConvert(P("d/src").c_str(), P("bad.ad").c_str()), -1);
    EXPECT_EQ(HasMacAttribute(P("d/src").c_str()), 0);
    // The same truncated file is also rejected when given as the AppleDouble input.
    EXPECT_EQ(Mac2QovaEAConvert(Rsrc(P("d/src")).c_str(), P("d/dst").c_str(), nullptr), -1);

    // The descriptor form names the AppleDouble file it could not read.
    LogCapture log(root_, "worker_debug");
    const ScopedFd bad(open(Rsrc(P("d/src")).c_str(), O_RDONLY | O_CLOEXEC));
    const ScopedFd dir(open(P("d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The data comes from the open descriptor. The path beside it names no file made by this test
    // and serves to identify the input in the log.
    EXPECT_EQ(Mac2QovaEAConvertAt(bad.get(), "/stored/meta.ad", {dir.get(), P("d")}, "dst", false, nullptr, nullptr),
              -1);
    EXPECT_NE(std::string::npos, log.Text().find("failed to read mac attribute at '/stored/meta.ad'"));
}

// While the process may write only a few bytes per file, a new sidecar
// cannot be completed: the one in place must stay whole, and no temporary
// file may be left behind.
TEST_F(MacSidecars, AFailedWriteLeavesTheGoodSidecar)
{
    fs::create_directories(P("d"));
    WriteText(P("d/item"), "x");
    ASSERT_EQ(Mac2QovaEAConvert(Stored(Spec(FinderInfoHex(), {{"user.old", "6f6c64"}}, "0102")).c_str(),
                                P("d/item").c_str(), nullptr),
              0);
    // Both sidecars are read back whole, so that any change to either, even a partial one, shows
    // in the comparison after the failed write.
    const std::string old_rsrc = ReadText(Rsrc(P("d/item")));
    const std::string old_ea = ReadText(Ea(P("d/item")));
    // Built before the limit is lowered. The 2000 hex digits make 1000 bytes for the attribute and
    // 1000 for the fork, so each new sidecar would exceed the 512 bytes allowed.
    const std::string big = Stored(Spec("", {{"user.big", std::string(2000, 'a')}}, std::string(2000, 'b')));

    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    // Only the soft limit is lowered; the hard limit stays, so the process can raise it again
    // without privileges.
    small.rlim_cur = 512;
    // Exceeding the file size limit raises SIGXFSZ, which by default ends the process. Ignoring it
    // makes the write fail with an error that the converter can handle.
    auto* previous = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int rc = Mac2QovaEAConvert(big.c_str(), P("d/item").c_str(), nullptr);
    // Limit and signal handler are restored before any check, so that the rest of the test and its
    // output are not bound by the small limit.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);

    EXPECT_EQ(rc, -1);
    EXPECT_EQ(ReadText(Rsrc(P("d/item"))), old_rsrc);
    EXPECT_EQ(ReadText(Ea(P("d/item"))), old_ea);
    // Exactly the two old sidecars remain; a leftover temporary file would make it three.
    EXPECT_EQ(std::distance(fs::directory_iterator(P("d/@qovaea")), fs::directory_iterator()), 2);
}

// getfattr's view of an item's user attributes: name -> hex value.
std::map<std::string, std::string> UserXattrs(const std::string& item)
{
    std::map<std::string, std::string> out;
    std::istringstream lines(CommandOutput("getfattr -d -e hex -m '^user\\.' '" + item + "' 2>/dev/null"));
    std::string line;
    while (std::getline(lines, line)) {
        size_t eq = line.find("=0x");
        // Skips the file header and blank lines. A line that ends right after =0x is kept with an
        // empty value.
        if (line.rfind("user.", 0) == 0 && eq != std::string::npos)
            out[line.substr(0, eq)] = line.substr(eq + 3);
    }
    return out;
}

// Takes real attributes through the whole path: source xattrs to an AppleDouble file, to the
// sidecars of the matching item in a second tree, and back to one AppleDouble file. The source's
// getfattr listing is the reference for both comparisons.
TEST_F(MacSidecars, RealAttributesSurviveTheSidecarsOfARestoredTree)
{
    struct Item {
        std::string path;
        bool folder;
        std::vector<std::pair<std::string, std::string>> xattrs;  // name, setfattr value
    };
    // setfattr reads a value starting with 0x as hex and a quoted one as text, so the pair of
    // quotes sets an empty attribute. The last item has none at all.
    const std::vector<Item> items = {
        {"a.txt", false, {{"user.color", "red"}, {"user.com.apple.FinderInfo.like", "0x000102ff"}}},
        {"sub", true, {{"user.tag", "folder"}}},
        {"sub/b.bin", false, {{"user.empty", "\"\""}, {"user.bin", "0x00ff10"}}},
        {"sub/plain", false, {}},
    };
    for (const char* side : {"src", "dst"}) {
        for (const Item& item : items) {
            std::string path = P(std::string(side) + "/" + item.path);
            if (item.folder)
                fs::create_directories(path);
            else
                WriteText(path, "content");
        }
    }
    // Only the src tree receives xattrs; dst gets its metadata solely through the sidecars.
    for (const Item& item : items)
        for (auto& [name, value] : item.xattrs)
            ASSERT_EQ(RunProgram({"setfattr", "-n", name, "-v", value, P("src/" + item.path)}), 0) << name;

    for (const Item& item : items) {
        SCOPED_TRACE(item.path);
        const std::string src = P("src/" + item.path);
        const std::string dst = P("dst/" + item.path);
        const std::string stored = P("stored.ad");
        ASSERT_TRUE(PeerFromXattrs(src, stored));
        ASSERT_EQ(Mac2QovaEAConvert(stored.c_str(), dst.c_str(), nullptr), 0);
        EXPECT_EQ(HasMacAttribute(dst.c_str()), item.xattrs.empty() ? 0 : 1);

        // exiftool finds every attribute in the EA-stream sidecar.
        std::map<std::string, std::string> expected = UserXattrs(src);
        // Guards against an empty getfattr result, which would leave nothing to compare.
        ASSERT_EQ(expected.size(), item.xattrs.size());
        std::map<std::string, long> listed;
        // Other entries that exiftool reports are left out, so only user attributes are compared.
        for (const ExifEntry& e : ExifToolEntries(Ea(dst)))
            if (e.tag.rfind("user.", 0) == 0)
                listed[e.tag] = e.length;
        std::map<std::string, long> lengths;
        for (auto& [name, hex] : expected)
            lengths[name] = static_cast<long>(hex.size() / 2);
        EXPECT_EQ(listed, lengths);

        // Back into one AppleDouble file: the same attributes as getfattr
        // reads from the source.
        const std::string back = P("back.ad");
        // The name is reused for every item, and an item without metadata writes no file. Without
        // this removal, the output of sub/b.bin would still be there when sub/plain is checked.
        fs::remove(back);
        ASSERT_EQ(QovaEA2MacConvert(dst.c_str(), back.c_str()), 0);
        std::map<std::string, std::string> seen;
        if (!item.xattrs.empty()) {
            const Json::Value parsed = PeerParse(back);
            for (const Json::Value& a : parsed["attrs"])
                seen[a["name"].asString()] = a["value"].asString();
        } else {
            EXPECT_FALSE(fs::exists(back));
        }
        // Compares the values as well, where the exiftool check covers names and lengths. For the
        // item without attributes both maps are empty.
        EXPECT_EQ(seen, expected);
    }
}

}  // namespace
