/*
 * Exercises the building of diagnose packs, where a staging folder is filled with symbolic links
 * to logs and settings, handed to the zip command and then deleted. Every test makes its own
 * scratch appliance first, so the paths packed lie below a temporary root. A StagingFolder needs
 * Create or CreateTemp before Add and ZipTo, and Remove ends its use. The pack tests go through
 * CreatePackageLog, which leaves the tree on disk, or ZipPackageLog, which writes to an open
 * descriptor and cleans up. Results are compared as sets of names, so the order of entries does
 * not matter.
 */
#include "pkgctl/diagnose_pack.h"

#include "pkgctl/package_paths.h"
#include "pkgctl/package_settings.h"
#include "pkgctl/staging_folder.h"
#include "support/scratch_root.h"
#include "support/text_file.h"
#include "support/zip_entries.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace {

// A scratch appliance with the zip command, a few logs and configuration
// files, and package stores on <root>/volume1.
struct Appliance : ScratchRoot {
    // Initialized after the ScratchRoot base, which Under() needs, and before the constructor
    // body, which writes the databases below it.
    std::string data = Under("/volume1/@tarnwell");
    Appliance()
    {
        fs::create_directories(Under("/usr/qova/bin"));
        // This is a link to the program in the source tree, so a test that removes
        // ZipCommandPath() loses the link and not the program.
        fs::create_symlink(SourceDir() + "/appliance/bin/zip", ZipCommandPath());
        for (const char* log : {"/var/log/messages", "/var/log/messages.1", "/var/log/mail.log",
                                "/var/log/pelq/client.log", "/var/log/pelq/client.log_0",
                                "/var/log/pelq/client.log_1", "/var/log/pelq/client.log_2",
                                "/var/log/pelq/syncfolder.log", "/etc.factory/VERSION"})
            WriteText(Under(log), std::string(log) + "\n");
        WriteText(PackagePath("/INFO"), "version=\"1.0\"\n");
        fs::create_directories(PackagePath("/etc"));
        WriteText(PackagePath("/target/etc/daemon.conf"), "a=1\n");
        // The text "db" is enough, because the tests compare which files are packed and do not
        // open them as databases.
        for (const char* db : {"/@sync/user-db.sqlite", "/@sync/user-db.sqlite-wal",
                               "/@sync/view/2/view-db.sqlite", "/@sync/view/3/view-db.sqlite",
                               "/@sync/file/file-db.sqlite", "/@peerlinkd/db.sqlite"})
            WriteText(data + db, "db");
        // EXPECT and not ASSERT: the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_EQ(0, SetDBVolume(Under("/volume1")));
    }
};

// The staging tree below root: "path" for a link, "path/" for a folder.
std::set<std::string> Tree(const std::string& root)
{
    std::set<std::string> tree;
    // The iterator does not enter linked folders by default, so a link to a folder counts as one
    // entry.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string rel = entry.path().string().substr(root.size());
        // A plain file would also get the "/", so a copy staged where a link belongs makes the
        // comparison fail.
        tree.insert(entry.is_symlink() ? rel : rel + "/");
    }
    return tree;
}

}  // namespace

TEST(StagingFolder, AddLinksPathsAndPatterns)
{
    Appliance appliance;
    StagingFolder staging;
    ASSERT_EQ(0, staging.Create(appliance.Under("/tmp/x")));
    struct Case {
        std::string path;
        int result;
    };
    const Case cases[] = {
        {appliance.Under("/var/log/messages*"), 0},
        {appliance.Under("/var/log/pel*q"), 0},       // "*" not last: nothing
        {appliance.Under("/var/log/nothing*"), 0},    // no match: nothing
        {appliance.Under("/etc.factory/VERSION"), 0},
        {appliance.Under("/no/such/folder/a*"), -1},  // cannot be listed
        {"relative", -1},
        {"relative/path", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, staging.Add(c.path)) << c.path;
    // Staged names drop the scratch root, while the links point to the full path. The pattern
    // below /no/such/folder returns -1 and still leaves its empty parent folders here, so a failed
    // Add can change the tree.
    EXPECT_EQ(Tree(staging.root()),
              (std::set<std::string>{"/var/", "/var/log/", "/var/log/messages", "/var/log/messages.1",
                                     "/etc.factory/", "/etc.factory/VERSION", "/no/", "/no/such/",
                                     "/no/such/folder/"}));
    EXPECT_EQ(fs::read_symlink(staging.root() + "/var/log/messages"), appliance.Under("/var/log/messages"));

    staging.Remove();
    EXPECT_EQ("", staging.root());
    EXPECT_FALSE(fs::exists(appliance.Under("/tmp/x")));
    EXPECT_TRUE(fs::exists(appliance.Under("/var/log/messages")));  // links were not followed
    // A removed folder takes no more paths, even one that was accepted before.
    EXPECT_EQ(-1, staging.Add(appliance.Under("/var/log/messages")));
}

TEST(StagingFolder, NeverStagesItselfOrAFolderAboveIt)
{
    Appliance appliance;
    StagingFolder staging;
    ASSERT_EQ(0, staging.CreateTemp(appliance.Under("/tmp")));
    // The name of this link lies outside /tmp, so it can be refused only by looking at where it
    // leads.
    fs::create_symlink(appliance.Under("/tmp"), appliance.Under("/var/log/tmp-link"));
    WriteText(appliance.Under("/tmp/notes"), "n");

    EXPECT_EQ(0, staging.Add(appliance.Under("/tmp/*")));  // the staging folder matches too
    EXPECT_EQ(-1, staging.Add(appliance.Under("/tmp")));
    EXPECT_EQ(-1, staging.Add(appliance.Under("/var/log/tmp-link")));
    EXPECT_EQ(-1, staging.Add(appliance.path()));
    // The empty /var/log/ comes from the refused tmp-link, whose parents were staged although the
    // link was not.
    EXPECT_EQ(Tree(staging.root()), (std::set<std::string>{"/tmp/", "/tmp/notes", "/var/", "/var/log/"}));

    // The zip of such a folder ends (a link to itself would make it walk forever).
    std::string zip = appliance.Under("/pack.zip");
    int fd = open(zip.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_EQ(0, staging.ZipTo(fd));
    close(fd);
    // The expected names have no leading slash, and the empty var/log folder does not count as an
    // entry.
    EXPECT_EQ(ZipEntries(zip), (std::set<std::string>{"tmp/notes"}));
    staging.Remove();
}

TEST(StagingFolder, ZipFailuresAreReported)
{
    Appliance appliance;
    StagingFolder staging;
    // One writable descriptor serves all four calls, so the results differ by the state of the
    // folder and the zip command alone.
    int fd = open("/dev/null", O_WRONLY);
    EXPECT_EQ(-1, staging.ZipTo(fd));  // no root yet

    ASSERT_EQ(0, staging.Create(appliance.Under("/tmp/empty")));
    EXPECT_EQ(-1, staging.ZipTo(fd));  // zip: nothing to do

    ASSERT_EQ(0, staging.Add(appliance.Under("/var/log/messages")));
    EXPECT_EQ(0, staging.ZipTo(fd));
    // The same folder was zipped with result 0 just before, so the missing command is the one
    // thing that changed.
    fs::remove(ZipCommandPath());
    EXPECT_EQ(-1, staging.ZipTo(fd));  // the program cannot be started
    close(fd);
    staging.Remove();
}

TEST(DiagnosePack, LightAndFullContents)
{
    Appliance appliance;
    // /var/log/mail.log exists on the appliance but is in neither set, so a pack that took the
    // whole log folder would fail.
    const std::set<std::string> common = {
        "var/log/messages", "var/log/messages.1", "etc.factory/VERSION",
        "var/packages/Tarnwell/INFO", "var/packages/Tarnwell/etc/db-path.conf",
        "var/packages/Tarnwell/target/etc/daemon.conf"};
    std::set<std::string> light = common;
    // The light pack stops at client.log_1; client.log_2 exists as well and belongs to the full
    // pack.
    light.insert({"var/log/pelq/client.log", "var/log/pelq/client.log_0", "var/log/pelq/client.log_1",
                  "var/log/pelq/syncfolder.log"});
    std::set<std::string> full = light;
    full.insert({"var/log/pelq/client.log_2", "volume1/@tarnwell/@sync/user-db.sqlite",
                 "volume1/@tarnwell/@sync/user-db.sqlite-wal",
                 "volume1/@tarnwell/@sync/view/2/view-db.sqlite",
                 "volume1/@tarnwell/@sync/view/3/view-db.sqlite",
                 "volume1/@tarnwell/@sync/file/file-db.sqlite", "volume1/@tarnwell/@peerlinkd/db.sqlite"});

    const std::string zip = appliance.Under("/pack.zip");
    for (int contents : {kLightPack, kFullPack}) {
        const std::string folder = appliance.Under("/tmp/pack-" + std::to_string(contents));
        ASSERT_EQ(0, CreatePackageLog(folder, contents));
        StagingFolder staging;
        // Create accepts an existing folder together with its content; if it emptied the folder,
        // the zip below would have nothing to do.
        ASSERT_EQ(0, staging.Create(folder));  // the tree was left in place
        // Both rounds write to the same path, so O_TRUNC keeps bytes of the light zip out of the
        // full one.
        int fd = open(zip.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_EQ(0, staging.ZipTo(fd));
        close(fd);
        staging.Remove();
        EXPECT_EQ(ZipEntries(zip), contents == kFullPack ? full : light) << contents;
    }

    // Without a database volume the full pack leaves the databases out.
    ASSERT_EQ(0, SetDBVolume(""));
    ASSERT_EQ(0, CreatePackageLog(appliance.Under("/tmp/no-volume"), kFullPack));
    EXPECT_FALSE(fs::exists(appliance.Under("/tmp/no-volume/volume1")));
    // client.log_2 shows that this is still a full pack and that only the databases were dropped.
    EXPECT_TRUE(fs::exists(appliance.Under("/tmp/no-volume/var/log/pelq/client.log_2")));

    // The proc file system takes no new folders, not even from root, so the folder cannot be made.
    EXPECT_EQ(-1, CreatePackageLog("/proc/no-such-folder", kFullPack));
}

// A light pack killed mid-way left its staging folder (its links and all):
// the next one removes it, and keeps the folder of one still running.
TEST(StagingFolder, TempFoldersOfEndedPacksGo)
{
    Appliance appliance;
    const std::string report = appliance.Under("/killed-pack");
    const pid_t child = fork();
    if (child == 0) {
        StagingFolder killed;
        // The child reports by exit status, since a failed ASSERT would return into the test
        // runner and run on as a second copy of it.
        if (killed.CreateTemp(appliance.Under("/tmp")) != 0 || killed.Add(appliance.Under("/var/log/messages")) != 0)
            _exit(1);
        WriteText(report, killed.root());
        // _exit runs no destructors, so the staging folder stays on disk as it would after a kill.
        _exit(0);
    }
    int status = 0;
    // The child must have ended and been reaped before the next CreateTemp, or its folder could
    // count as one in use.
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The child has its own copy of memory, so the folder name comes back through a file.
    const std::string killed = ReadText(report);
    ASSERT_TRUE(fs::exists(killed));
    StagingFolder running;
    ASSERT_EQ(0, running.CreateTemp(appliance.Under("/tmp")));
    StagingFolder next;
    ASSERT_EQ(0, next.CreateTemp(appliance.Under("/tmp")));
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_TRUE(fs::exists(running.root()));
    EXPECT_TRUE(fs::exists(appliance.Under("/var/log/messages"))) << "links were not followed";
    running.Remove();
    next.Remove();
}

TEST(DiagnosePack, ZipToADescriptorLeavesNoFolderBehind)
{
    Appliance appliance;
    const std::string zip = appliance.Under("/light.zip");
    int fd = open(zip.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(0, ZipPackageLog(fd));
    close(fd);
    EXPECT_TRUE(ZipEntries(zip).count("var/log/pelq/client.log_1"));
    // is_empty throws when the path is missing, so this also shows that /tmp itself was kept.
    EXPECT_TRUE(fs::is_empty(appliance.Under("/tmp")));

    fs::remove(ZipCommandPath());
    fd = open(zip.c_str(), O_WRONLY | O_TRUNC);
    EXPECT_EQ(-1, ZipPackageLog(fd));
    close(fd);
    EXPECT_TRUE(fs::is_empty(appliance.Under("/tmp")));

    // This removal works because the checks above found /tmp empty; remove fails on a folder with
    // content.
    fs::remove(appliance.Under("/tmp"));
    fd = open(zip.c_str(), O_WRONLY | O_TRUNC);
    EXPECT_EQ(-1, ZipPackageLog(fd));  // no temporary folder: nothing written
    close(fd);
    // O_TRUNC emptied the file at opening, so a size of 0 means that the failed call wrote
    // nothing.
    EXPECT_EQ(0u, fs::file_size(zip));
}
