/*
 * Runs the package's folder helpers against a scratch root: where a user's repository lies,
 * whether anything is mounted below a path, whether a path is on a remote or image volume, and how
 * the package folder is removed. The helpers take their facts from outside their arguments, so a
 * test first sets up a mount table, a saved appliance::Description or the configured volume, and
 * then calls them. A later table or Save replaces the earlier one, so the order of steps within a
 * test matters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "appliance/sdk/description.h"
#include "pkgctl/package_folders.h"
#include "pkgctl/package_paths.h"
#include "pkgctl/package_settings.h"
#include "support/scratch_root.h"
#include "support/text_file.h"

namespace fs = std::filesystem;

namespace {

class PackageFoldersTest : public ::testing::Test {
protected:
    void MountTable(const std::string& lines)
    {
        fs::create_directories(root_.Under("/proc"));
        WriteText(root_.Under("/proc/mounts"), lines);
    }
    // GoogleTest builds a new fixture for each test, so no mount table or volume setting carries
    // over from one to the next.
    ScratchRoot root_;
};

// A leading "@" selects the shared folder tree and stays in the last path component; a plain name
// goes below @sync-client.
TEST_F(PackageFoldersTest, RepositoryPathsOfUsersAndSharedFolders)
{
    fs::create_directories(PackagePath("/etc"));
    ASSERT_EQ(0, SetDBVolume("/volume1"));
    std::string path;
    ASSERT_EQ(0, GetUserRepoPath("@photo", path));
    EXPECT_EQ("/volume1/@tarnwell/@pelq-share/@photo", path);
    ASSERT_EQ(0, GetUserRepoPath("alice", path));
    EXPECT_EQ("/volume1/@tarnwell/@sync-client/alice", path);
    EXPECT_EQ(-1, GetUserRepoPath("", path));
    // The setter accepts an empty volume, but then even a valid name such as "alice" gets -1.
    ASSERT_EQ(0, SetDBVolume(""));
    EXPECT_EQ(-1, GetUserRepoPath("alice", path)) << "no package data folder";
}

// A mount point counts if it is the path itself or lies below it by whole components:
// /volume1/share2 is not below /volume1/share. Mount points containing an ignored text are passed
// over without ending the search, so y still counts after #snapshot/x. The table writes a space as
// \040, which has to be decoded before "/volume1/my share" can match.
TEST_F(PackageFoldersTest, MountPointsBelowAPath)
{
    const std::list<std::string> snapshots = {"#snapshot"};
    struct Case {
        const char* table;
        const char* path;
        int expected;
    } cases[] = {
        {"/dev/a /volume1/share/usb ext4 rw 0 0\n/dev/b /volume1/share2 ext4 rw 0 0\n", "/volume1/share", 1},
        {"/dev/b /volume1/share2 ext4 rw 0 0\n", "/volume1/share", 0},
        {"/dev/a /volume1/share/#snapshot ext4 rw 0 0\n", "/volume1/share", 0},
        {"/dev/a /volume1/share/#snapshot/x ext4 rw 0 0\n/dev/c /volume1/share/y ext4 rw 0 0\n", "/volume1/share",
         1},
        {"/dev/a /volume1/share ext4 rw 0 0\n", "/volume1/share", 1},
        {"/dev/a /volume1/share ext4 rw 0 0\n", "", 0},
        {"/dev/a /volume1/my\\040share/usb ext4 rw 0 0\n", "/volume1/my share", 1},
        {"", "/volume1/share", 0},
    };
    for (const Case& c : cases) {
        MountTable(c.table);
        EXPECT_EQ(c.expected, HasMountPointUnder(c.path, snapshots)) << c.table << " / " << c.path;
    }
    fs::remove(root_.Under("/proc/mounts"));
    EXPECT_EQ(0, HasMountPointUnder("/volume1/share", snapshots)) << "an unreadable table has no entries";

    // An empty list matches nothing, while an empty entry matches any text, even an empty one.
    EXPECT_FALSE(ContainsAny("anything", {}));
    EXPECT_TRUE(ContainsAny("anything", {""}));
    EXPECT_TRUE(ContainsAny("", {""}));
    EXPECT_TRUE(ContainsAny("/a/#snapshot/b", {"x", "#snapshot"}));
    EXPECT_FALSE(ContainsAny("/a/b", {"x", "#snapshot"}));
}

TEST_F(PackageFoldersTest, RemoteAndImageVolumes)
{
    appliance::Description d;
    // /volume1 is a textual prefix of /volume10, and /remote/iso is nested in /remote, so a
    // careless prefix match would pick the wrong volume.
    d.volumes = {{"/volume1", appliance::kInternalVolume, 0, 0, "ext4", ""},
                 {"/volume10", appliance::kInternalVolume, 0, 0, "ext4", ""},
                 {"/remote", appliance::kInternalVolume, 0, 0, "nfs", ""},
                 {"/remote/iso", appliance::kInternalVolume, 0, 0, "iso9660", ""},
                 {"/", appliance::kInternalVolume, 0, 0, "ext4", ""}};
    ASSERT_EQ(0, d.Save());
    // /volume10 is ext4 in the description but nfs4 here, so the 1 expected for /volume10/docs has
    // to come from this table.
    MountTable("/dev/a /volume1 ext4 rw 0 0\nsrv:/x /volume10 nfs4 rw 0 0\nsrv:/y /remote nfs rw 0 0\n"
               "/dev/loop0 /remote/iso iso9660 ro 0 0\n//srv/z /cifs cifs rw 0 0\n");
    struct Case {
        const char* path;
        int expected;
    } cases[] = {
        {"/volume1/docs", 0},
        {"/volume10/docs", 1},   // the longest volume path wins
        {"/remote/a", 1},
        {"/remote/iso/a", 1},
        {"/other/a", 0},         // only "/" holds it: no volume
        {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, IsRemoteOrImageVolumePath(c.path)) << c.path;
    // /remote/a gave 1 above. When the lookup fails the answer is 0, so 0 can also mean that the
    // volume is unknown.
    d.failures["FSPathEnum"] = 1;
    ASSERT_EQ(0, d.Save());
    EXPECT_EQ(0, IsRemoteOrImageVolumePath("/remote/a"));
}

// The package folder goes with all its content on both volumes, while its neighbour docs stays. If
// the volumes cannot be listed, the call reports -1 instead of success.
TEST_F(PackageFoldersTest, RemovingThePackageFolderFromEveryVolume)
{
    appliance::Description d;
    for (const char* name : {"/volume1", "/volume2"}) {
        d.volumes.push_back({root_.Under(name), appliance::kInternalVolume, 0, 0, "ext4", ""});
        fs::create_directories(root_.Under(name) + "/@tarnwell/@sync");
        WriteText(root_.Under(name) + "/@tarnwell/@sync/user-db.sqlite", "x");
        fs::create_directories(root_.Under(name) + "/docs");
    }
    ASSERT_EQ(0, d.Save());
    ASSERT_EQ(0, RemoveConfFolders());
    for (const char* name : {"/volume1", "/volume2"}) {
        EXPECT_FALSE(fs::exists(root_.Under(name) + "/@tarnwell")) << name;
        EXPECT_TRUE(fs::exists(root_.Under(name) + "/docs")) << name;
    }
    d.failures["Volume::VolumeListGet"] = 1;
    ASSERT_EQ(0, d.Save());
    EXPECT_EQ(-1, RemoveConfFolders());
}

}  // namespace
