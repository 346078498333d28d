/*
 * Tests how the volume, file system kind, quota and UUID belonging to a path are found. Volume
 * records come from a saved description, device contents from real ext4 and btrfs images, and the
 * file system kind from a fake statfs that a test can fill and watch. Outside tools such as blkid
 * supply the expected UUIDs, so the readers are checked against independent answers. Failures must
 * leave the caller's value alone, and many must also write a given log line.
 */
#include "platform/file_system_info.h"
#include "platform/volume_uuid.h"

#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"
#include "platform/sdk_mutex.h"
#include "support/command_output.h"
#include "support/log_capture.h"
#include "support/scratch_root.h"
#include "support/standin_daemon.h"

#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace appliance;

namespace {

// The trimmed first line an outside tool prints.
std::string Say(const std::string& command)
{
    std::string out = CommandOutput(command);
    // Without a line break find gives npos, and substr then keeps the whole output.
    return out.substr(0, out.find('\n'));
}

// Images made once per test program: real ext4 and btrfs file systems in
// sparse files (mkfs.btrfs wants about 114 MiB).
struct Images {
    // The process id keeps two test programs running at once from sharing a folder. It has to stay
    // ahead of the two paths, which are built from it in declaration order.
    std::string dir = std::filesystem::temp_directory_path() / ("tw-fsimages-" + std::to_string(getpid()));
    std::string ext4 = dir + "/ext4.img";
    std::string btrfs = dir + "/btrfs.img";
    Images()
    {
        std::filesystem::create_directories(dir);
        // Results of the tools are not checked here. The UUID tests notice a failed mkfs, because
        // the expected UUID then does not have 36 characters.
        Say("truncate -s 4M " + ext4 + " && mkfs.ext4 -q -F " + ext4 + " 2>&1");
        Say("truncate -s 120M " + btrfs + " && mkfs.btrfs -q -f " + btrfs + " 2>&1");
    }
    ~Images() { std::filesystem::remove_all(dir); }
};

const Images& TheImages()
{
    // Built at the first call, so a run whose tests need no image does not create them, and
    // removed when the program ends.
    static const Images images;
    return images;
}

// A fake statfs over a table of existing paths and their magics; any other
// path does not exist. "eintr" paths fail once with EINTR, "denied" paths
// always with EACCES. Records every path asked.
struct FakeFs {
    // The key is the exact path, so a folder below a listed one does not exist until it is listed
    // too.
    std::map<std::string, long> magics;
    std::vector<std::string> asked;
    // Set by the first interruption and not reset by the fake, so one FakeFs interrupts once in
    // its lifetime.
    bool interrupted = false;
};
// Global because a statfs replacement has the signature of the real call and no room for a context
// argument. Set it through UseFake before FakeStatfs is called.
FakeFs* fake = nullptr;

int FakeStatfs(const char* path, struct statfs* out)
{
    // Noted before a result is chosen, so failed and repeated calls appear in the list as well.
    fake->asked.push_back(path);
    std::string p = path;
    if (p.find("denied") != std::string::npos) {
        errno = EACCES;
        return -1;
    }
    if (p.find("eintr") != std::string::npos && !fake->interrupted) {
        fake->interrupted = true;
        errno = EINTR;
        return -1;
    }
    auto it = fake->magics.find(p);
    if (it == fake->magics.end()) {
        errno = ENOENT;
        return -1;
    }
    // Fields other than the type read as zero instead of whatever the caller's memory held.
    memset(out, 0, sizeof *out);
    out->f_type = it->second;
    return 0;
}

// Makes `f` the file system of FakeStatfs for its lifetime.
struct UseFake {
    // Keeps a pointer, so the FakeFs must outlive this object. Two of them must not be nested,
    // since the inner one leaves no fake behind when it ends.
    explicit UseFake(FakeFs& f) { fake = &f; }
    ~UseFake() { fake = nullptr; }
};

// The block device the running system is mounted from, when it has one.
std::string RootDevice()
{
    std::ifstream mounts("/proc/mounts");
    std::string device, mount_point, rest;
    // Takes the first two fields of a line and lets getline swallow the rest, so the next round
    // starts on a new line.
    while (mounts >> device >> mount_point && std::getline(mounts, rest)) {
        struct stat st;
        // A root mounted from something without a device node, such as an overlay, fails the stat
        // or the block device test and is passed over.
        if (mount_point == "/" && stat(device.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
            return device;
    }
    return "";
}

} // namespace

// Finds the record through a path two levels below the mount point, then loads a path that lies on
// no volume into the same object.
TEST(FileSystemInfo, RecordOfTheVolumeThatHoldsAPath)
{
    ScratchRoot root;
    LogCapture log(root, "default_component");
    Description d;
    d.volumes = {{root.Under("/volume1"), kInternalVolume, 0, 123456789, "ext4", "", "/dev/vdz"}};
    ASSERT_EQ(0, d.Save());

    SDK::FileSystemInfo info(root.Under("/volume1/docs/a"));
    ASSERT_TRUE(info.IsValid());
    EXPECT_EQ(root.Under("/volume1"), info.GetPath());
    uint64_t value = 0;
    EXPECT_EQ(0, info.GetValue(value));
    EXPECT_EQ(123456789u, value);

    EXPECT_EQ(-1, info.Load("/elsewhere"));
    EXPECT_FALSE(info.IsValid()) << "a failed load drops the record held before";
    EXPECT_EQ("", info.GetPath());
    // An arbitrary value that has to survive the failed question.
    value = 7;
    EXPECT_EQ(-1, info.GetValue(value));
    EXPECT_EQ(7u, value);
    struct dqblk quota {};
    EXPECT_EQ(-1, info.GetUserQuota(1025, quota));
    // The two blanks before 8192 belong to the expected line.
    EXPECT_NE(std::string::npos, log.Text().find("FSInfoGet(/elsewhere): -1, Error code  8192\n"));
    EXPECT_EQ(0u, SDK::sdk_mutex.Depth());
}

// Tells "no quota set", which is a success with zeros, from a query that fails. The btrfs image is
// a regular file and not a block device, and the third device does not exist, so the two failures
// have different error texts.
TEST(FileSystemInfo, UserQuotaWhereThereIsNoneAndWhereTheQueryFails)
{
    ScratchRoot root;
    LogCapture log(root, "default_component");
    const std::string device = RootDevice();
    const std::string missing = root.Under("/dev/none");
    Description d;
    d.volumes = {{root.Under("/volume1"), kInternalVolume, 0, 0, "ext4", "", device},
                 {root.Under("/volume2"), kInternalVolume, 0, 0, "btrfs", "", TheImages().btrfs},
                 {root.Under("/volume3"), kInternalVolume, 0, 0, "ext4", "", missing}};
    ASSERT_EQ(0, d.Save());

    struct dqblk quota;
    if (!device.empty()) {
        // This system's root file system runs without quotas.
        memset(&quota, 0xAB, sizeof quota);
        // The bytes were filled with 0xAB just before, so a field that the call forgets to clear
        // shows up in the comparison with zeros.
        SDK::FileSystemInfo info(root.Under("/volume1"));
        ASSERT_EQ(0, info.GetUserQuota(1025, quota));
        const struct dqblk zero {};
        EXPECT_EQ(0, memcmp(&zero, &quota, sizeof quota)) << "no figure is left over";
    }
    for (const char* volume : {"/volume2", "/volume3"}) {
        memset(&quota, 0xAB, sizeof quota);
        SDK::FileSystemInfo info(root.Under(volume));
        EXPECT_EQ(-1, info.GetUserQuota(1025, quota)) << volume;
        // The limit is 64 bits wide, so eight untouched 0xAB bytes show that a failed query wrote
        // nothing there.
        EXPECT_EQ(0xABABABABABABABABu, quota.dqb_bhardlimit) << volume;
    }
    std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find("quotactl(" + TheImages().btrfs + ", 1025): -1, Block device required\n"))
        << text;
    EXPECT_NE(std::string::npos, text.find("quotactl(" + missing + ", 1025): -1, No such file or directory\n"));
    // Comes last, so the two failure cases have been checked even on a system where the first part
    // cannot run.
    if (device.empty())
        GTEST_SKIP() << "no block device under /";
}

// A file system without a code of its own gives 0, as vfat does here, while a path on no described
// volume gives -1. The folders are not created, since the description is enough to find the
// volume.
TEST(FileSystemInfo, FsTypeCodes)
{
    ScratchRoot root;
    Description d;
    d.volumes = {{root.Under("/v1"), kInternalVolume, 0, 0, "ext4", ""},
                 {root.Under("/v2"), kInternalVolume, 0, 0, "btrfs", ""},
                 {root.Under("/v3"), kInternalVolume, 0, 0, "ext3", ""},
                 {root.Under("/v4"), kUsbVolume, 0, 0, "vfat", ""}};
    ASSERT_EQ(0, d.Save());
    const struct {
        const char* path;
        int code;
    } cases[] = {{"/v1/a", 1}, {"/v2", 2}, {"/v3/b/c", 4}, {"/v4/x", 0}, {"/v5", -1}};
    for (const auto& c : cases)
        EXPECT_EQ(c.code, SDK::GetFsType(root.Under(c.path))) << c.path;
}

// The list of asked paths shows the walk. A missing path is shortened by one part until something
// exists, so "/v/other/x" leads over "/v/other" and "/v" to "/". An interrupted call is repeated
// on the same path, and a denied one ends the search with false.
TEST(IsBtrfsPath, AnswersForTheNearestExistingFolder)
{
    FakeFs fs;
    fs.magics = {{"/", EXT4_SUPER_MAGIC}, {"/v/btrfs", BTRFS_SUPER_MAGIC}, {"/v/ext", EXT4_SUPER_MAGIC},
                 {"/v/eintr", BTRFS_SUPER_MAGIC}};
    UseFake use(fs);
    const struct {
        const char* path;
        bool btrfs;
        std::vector<std::string> asked;
    } cases[] = {
        {"/v/btrfs/a/b", true, {"/v/btrfs/a/b", "/v/btrfs/a", "/v/btrfs"}},
        {"/v/ext/new", false, {"/v/ext/new", "/v/ext"}},
        {"/v/other/x", false, {"/v/other/x", "/v/other", "/v", "/"}},
        {"relative", false, {"relative", "/"}},
        {"/v/eintr", true, {"/v/eintr", "/v/eintr"}},
        {"/v/denied/x", false, {"/v/denied/x"}},
    };
    for (const auto& c : cases) {
        fs.asked.clear();
        EXPECT_EQ(c.btrfs, SDK::IsBtrfsPath(c.path, false, FakeStatfs)) << c.path;
        EXPECT_EQ(c.asked, fs.asked) << c.path;
    }
    // Now nothing exists at all. The walk must stop after "/" and answer false instead of going
    // round for ever.
    fs.magics.erase("/");
    fs.asked.clear();
    EXPECT_FALSE(SDK::IsBtrfsPath("/v/none", false, FakeStatfs));
    EXPECT_EQ((std::vector<std::string>{"/v/none", "/v", "/"}), fs.asked);
}

// Uses the real statfs on a path not yet made, so the answer must come from the scratch root above
// it. The stat tool prints the type in hexadecimal, and 9123683e is the btrfs magic.
TEST(IsBtrfsPath, RealFileSystemAgreesWithStat)
{
    ScratchRoot root;
    bool btrfs = Say("stat -f -c %t " + root.path()) == "9123683e";
    EXPECT_EQ(btrfs, SDK::IsBtrfsPath(root.Under("/not/yet/made"), false));
}

// The fake has nothing but "/" and calls it btrfs, so each path here would pass the file system
// test. A false answer must therefore come from the share check that the second argument turns on.
TEST(IsBtrfsPath, ShareCheckThroughTheCacheDaemon)
{
    ScratchRoot root;
    Description d;
    const std::string v = root.Under("/volume1");
    d.volumes = {{v, kInternalVolume, 0, 0, "btrfs", ""}};
    d.shares = {{"docs", "", v + "/docs", 0, "", "", "", "", ""},
                {"vault", "", v + "/vault", kShareEncryption, "", "", "", "", ""}};
    ASSERT_EQ(0, d.Save());
    FakeFs fs;
    fs.magics = {{"/", BTRFS_SUPER_MAGIC}};
    UseFake use(fs);

    // Asked before the daemon is started. When the share cannot be looked up, the answer is false
    // even for a share that passes later.
    EXPECT_FALSE(SDK::IsBtrfsPath(v + "/docs/a", true, FakeStatfs)) << "no cache daemon";
    StandInDaemon daemon("memokeepd");
    ASSERT_TRUE(daemon.Ready());
    EXPECT_TRUE(SDK::IsBtrfsPath(v + "/docs/a", true, FakeStatfs));
    EXPECT_FALSE(SDK::IsBtrfsPath(v + "/vault/a", true, FakeStatfs)) << "an encryption share";
    EXPECT_FALSE(SDK::IsBtrfsPath(v + "/elsewhere", true, FakeStatfs)) << "in no share";
    // The same path as in the line before, now without the share check, which shows that the check
    // alone made the difference.
    EXPECT_TRUE(SDK::IsBtrfsPath(v + "/elsewhere", false, FakeStatfs));
    EXPECT_EQ(0u, SDK::sdk_mutex.Depth());
}

// Volumes 2 to 4 are a btrfs image described as ext4, a missing device and a volume that is not
// described. The first of these shows that the superblock is examined and the described type is
// not taken on trust.
TEST(VolumeUuid, Ext4VolumeIdFromItsSuperblock)
{
    ScratchRoot root;
    LogCapture log(root, "default_component");
    const std::string expected = Say("blkid -p -o value -s UUID " + TheImages().ext4);
    // 32 hexadecimal digits and four hyphens. This stops the test early when a tool is missing,
    // before an empty text is compared as a UUID.
    ASSERT_EQ(36u, expected.size()) << "mkfs.ext4 or blkid failed";
    Description d;
    d.volumes = {{root.Under("/volume1"), kInternalVolume, 0, 0, "ext4", "", TheImages().ext4},
                 {root.Under("/volume2"), kInternalVolume, 0, 0, "ext4", "", TheImages().btrfs},
                 {root.Under("/volume3"), kInternalVolume, 0, 0, "ext4", "", root.Under("/dev/none")}};
    ASSERT_EQ(0, d.Save());

    std::string id = "kept";
    ASSERT_EQ(0, SDK::GetExt4VolumeId(root.Under("/volume1"), id));
    EXPECT_EQ(expected, id);
    for (const char* volume : {"/volume2", "/volume3", "/volume4"}) {
        id = "kept";
        EXPECT_EQ(-1, SDK::GetExt4VolumeId(root.Under(volume), id)) << volume;
        EXPECT_EQ("kept", id) << volume;
    }
    EXPECT_NE(std::string::npos, log.Text().find("Failed to get volume id from '" + root.Under("/volume2") + "'\n"));
}

// Picks the UUID reader by the kind that statfs reports. Volumes 3 to 6 fail at different stages:
// no device, a device without a btrfs superblock, a kind with no reader, and no volume at all.
TEST(VolumeUuid, ByTheKindOfFileSystem)
{
    ScratchRoot root;
    LogCapture log(root, "default_component");
    const std::string ext4_uuid = Say("blkid -p -o value -s UUID " + TheImages().ext4);
    // For btrfs the expected value is the UUID of the device item, not the file system's own UUID
    // that the same dump also prints.
    const std::string btrfs_uuid = Say("btrfs inspect-internal dump-super " + TheImages().btrfs +
                                       " | awk '$1 == \"dev_item.uuid\" {print $2}'");
    ASSERT_EQ(36u, btrfs_uuid.size()) << "mkfs.btrfs or dump-super failed";
    const std::string v = root.Under("/v");
    Description d;
    d.volumes = {{v + "1", kInternalVolume, 0, 0, "ext4", "", TheImages().ext4},
                 {v + "2", kInternalVolume, 0, 0, "btrfs", "", TheImages().btrfs},
                 {v + "3", kInternalVolume, 0, 0, "btrfs", "", ""},
                 {v + "4", kInternalVolume, 0, 0, "btrfs", "", TheImages().ext4},
                 {v + "5", kInternalVolume, 0, 0, "tmpfs", "", ""}};
    ASSERT_EQ(0, d.Save());
    FakeFs fs;
    // The fake lists the mount points and nothing below them. Volume 4 is called btrfs here while
    // its device holds ext4, which takes the search as far as the btrfs reader before it fails.
    fs.magics = {{v + "1", EXT4_SUPER_MAGIC}, {v + "2", BTRFS_SUPER_MAGIC}, {v + "3", BTRFS_SUPER_MAGIC},
                 {v + "4", BTRFS_SUPER_MAGIC}, {v + "5", TMPFS_MAGIC}};
    UseFake use(fs);
    const struct {
        const char* volume;
        int result;
        std::string uuid;
        std::string line;
    } cases[] = {
        {"1", 0, ext4_uuid, ""},
        {"2", 0, btrfs_uuid, ""},
        {"3", -1, "kept", "Fail to conver volume '" + v + "3' to dev path\n"},
        {"4", -1, "kept", "Fail to get uuid from device '" + TheImages().ext4 + "'\n"},
        {"5", -1, "kept", "Unknow file system '" + v + "5'\n"},
        {"6", -1, "kept", "Fail to statfs volume ''\n"}, // no such volume
    };
    for (const auto& c : cases) {
        std::string uuid = "kept";
        // The path lies two levels below the mount point, so the volume has to be found before its
        // kind and device can be asked for.
        EXPECT_EQ(c.result, SDK::GetVolumeUuid(v + c.volume + "/share/a", uuid, FakeStatfs)) << c.volume;
        EXPECT_EQ(c.uuid, uuid) << c.volume;
    }
    std::string text = log.Text();
    for (const auto& c : cases)
        EXPECT_NE(std::string::npos, text.find(c.line)) << c.line << "\n" << text;
    // Volume 4 leaves two lines, one naming the device and this one naming the volume. Log texts
    // are matched letter for letter, so a changed wording has to be changed here too.
    EXPECT_NE(std::string::npos, text.find("Faile to get uuid for Btrfs volume '" + v + "4'\n"));
    EXPECT_EQ(0u, SDK::sdk_mutex.Depth());
}
