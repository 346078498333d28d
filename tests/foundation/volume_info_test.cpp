/*
 * Checks how the mount table is parsed and how a mount point becomes a volume with a kind, a
 * device and derived paths. Most of it runs on a table written below a scratch root, with a probe
 * standing in for statfs where the filesystem magic matters; other checks take stat or awk on the
 * running system as the judge. The ScratchRoot must be created before the table is written or a
 * volume initialised, and until a table is written under it the mount list is empty.
 */
#include "foundation/mount_table.h"
#include "foundation/volume_info.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/command_output.h"
#include "support/mount_fixture.h"
#include "support/scratch_root.h"
#include "support/text_file.h"

namespace {

// This value does not fit a signed 32-bit integer and would turn negative there; 64 bits keep it
// positive for comparison.
constexpr int64_t kBtrfs = 0x9123683E;
constexpr int64_t kExt4 = 0xEF53;

// statfs magics by path; a path not listed cannot be statfs'ed.
VolumeInfo::FsMagicProbe Magics(std::map<std::string, int64_t> magics)
{
    // The map is captured by copy, so the probe stays usable after Magics returns. A miss returns
    // -1 and leaves magic as it was.
    return [magics](const std::string& path, int64_t& magic) {
        auto it = magics.find(path);
        if (it == magics.end())
            return -1;
        magic = it->second;
        return 0;
    };
}

// ReadMountTable reaches this file through the scratch root, so the root has to stay alive for as
// long as the table is read.
void WriteMountTable(const ScratchRoot& root, const std::string& text)
{
    WriteText(root.Under("/proc/mounts"), text);
}

} // namespace

TEST(MountTable, OctalUnescape)
{
    // Three octal digits make one byte: \040 is 4 * 8 = 32, a space. Codes above 255 keep their
    // low 8 bits, so \541 is 353 - 256 = 97, an 'a', and \400 becomes NUL. That expected text
    // needs its length of 5 spelled out, or it would end at the NUL.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"/volumeUSB1/usb\\040share", "/volumeUSB1/usb share"},
        {"a\\011b\\012c\\134d", "a\tb\nc\\d"},
        {"\\377", "\xff"},
        {"a\\9b", "a"},        // not an escape: the text stops there
        {"tail\\", "tail"},
        {"short\\04", "short"},
        {"big\\400x", std::string("big\0x", 5)},  // the low 8 bits of the code
        {"/mnt/big\\541\\777", "/mnt/biga\xff"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(OctalUnescape(in), out) << in;
}

TEST(MountTable, ReadsFixtureTableLineByLine)
{
    ScratchRoot root;
    // A root with no table gives an empty list, not an error.
    std::list<MountEntry> none = ReadMountTable();
    EXPECT_TRUE(none.empty());

    // A line needs three fields, so "short line" and the blank one are skipped. Tabs separate
    // fields as spaces do: "\text4" is a tab followed by ext4, and that line is accepted without
    // its trailing numbers. /volume1 appears twice on purpose, for the lookup below.
    WriteMountTable(root, "/dev/md0 / ext4 rw 0 0\n"
                          "short line\n"
                          "\n"
                          "/dev/sdq1 /volumeUSB1/usb\\040share vfat rw 0 0\n"
                          "/dev/md0\t/volume1\text4 rw\n"
                          "/dev/md9 /volume1 btrfs rw 0 0\n");
    std::vector<std::string> seen;
    for (const MountEntry& e : ReadMountTable())
        seen.push_back(e.device + "|" + e.mount_point + "|" + e.type);
    EXPECT_EQ(seen, (std::vector<std::string>{"/dev/md0|/|ext4",
                                              "/dev/sdq1|/volumeUSB1/usb share|vfat",
                                              "/dev/md0|/volume1|ext4", "/dev/md9|/volume1|btrfs"}));

    MountEntry entry;
    ASSERT_EQ(FindMountEntry("/volume1", entry), 0);
    EXPECT_EQ(entry.type, "ext4"); // the first line wins
    ASSERT_EQ(FindMountEntry("/volumeUSB1/usb share", entry), 0);
    EXPECT_EQ(entry.device, "/dev/sdq1");
    // Mount points are compared exactly, so a trailing slash finds nothing. The entry then still
    // holds the result of the lookup before it.
    EXPECT_EQ(FindMountEntry("/volume1/", entry), -1);
    EXPECT_EQ(entry.device, "/dev/sdq1");
}

TEST(MountTable, WithoutRootReadsTheKernelTable)
{
    // The value is copied because the pointer from getenv may not survive unsetenv.
    std::string saved = getenv("TARNWELL_ROOT") ? getenv("TARNWELL_ROOT") : "";
    unsetenv("TARNWELL_ROOT");
    // Nothing between clearing and restoring the variable may leave the test early, or later tests
    // would run without their root.
    size_t entries = ReadMountTable().size();
    int root_found = 0;
    for (const MountEntry& e : ReadMountTable())
        root_found += e.mount_point == "/";
    if (!saved.empty())
        setenv("TARNWELL_ROOT", saved.c_str(), 1);
    // The awk filter applies the same three-field rule to the kernel's table; the added newline
    // matches the one wc prints.
    EXPECT_EQ(std::to_string(entries) + "\n",
              CommandOutput("awk 'NF >= 3' /proc/mounts | wc -l"));
    EXPECT_GE(root_found, 1);
}

TEST(VolumeInfo, KindsFromTheMountTableAndMagics)
{
    ScratchRoot root;
    // /volume1 and /volume6 have no line of their own, so their kind can come from the probe
    // alone. /volume3 is the reverse: it has a line but no magic, and is still accepted.
    WriteMountTable(root, "/dev/md2 /volume2 ext4 rw 0 0\n"
                          "/dev/md3 /volume3 ext3 rw 0 0\n"
                          "/dev/sdq1 /volumeUSB1/usbshare vfat rw 0 0\n"
                          "/dev/sdq2 /volumeUSB2/usb\\040share ext4 rw 0 0\n"
                          "/volume1/@crypt@ /volume1/crypt ecryptfs rw 0 0\n"
                          "/volume1/@a@ /volume1/a/b ecryptfs rw 0 0\n"
                          "/volume2/@crypt@ /volume2/crypt ecryptfs rw 0 0\n"
                          "/volume4/@crypt@ /volume4/crypt ecryptfs rw 0 0\n"
                          "/dev/md5 /volume5 btrfs rw 0 0\n"
                          "/dev/md8 /volume8/a xfs rw 0 0\n");
    auto probe = Magics({{"/volume1/photo", kBtrfs}, {"/volume1", kBtrfs}, {"/volume1/a", kBtrfs},
                         {"/volume2", kExt4}, {"/volume6", kExt4}, {"/volume4", kExt4}});

    struct Case {
        std::string mp;
        // In the rows below 0 is vfat, 1 ext4, 2 btrfs, 3 ecryptfs and 4 ext3.
        int fs_type;
        bool internal, subvolume, no_quota, on_btrfs;
        std::string tmp, root_path, share_bin, device;
    };
    // USB volumes are external and without quota, report no device although the table names one,
    // and keep the share bin inside themselves. For ecryptfs the share bin is the parent folder,
    // and the temporary folder moves below @xadir. The device depends on what lies beneath:
    // /volume2/crypt reports /dev/md2 of the ext4 volume, /volume1/crypt on btrfs its own source
    // from the table.
    const std::vector<Case> cases = {
        {"/volume1/photo", 2, true, true, false, false, "/volume1/@tmp", "/volume1", "/volume1", ""},
        {"/volume2", 1, true, false, false, false, "/volume2/@tmp", "/volume2", "/volume2", "/dev/md2"},
        {"/volume3", 4, true, false, false, false, "/volume3/@tmp", "/volume3", "/volume3", "/dev/md3"},
        {"/volumeUSB1/usbshare", 0, false, false, true, false, "/volumeUSB1/usbshare/@tmp",
         "/volumeUSB1/usbshare", "/volumeUSB1/usbshare/@sharetrash", ""},
        {"/volumeUSB2/usb share", 1, false, false, true, false, "/volumeUSB2/usb share/@tmp",
         "/volumeUSB2/usb share", "/volumeUSB2/usb share/@sharetrash", ""},
        {"/volume1/crypt", 3, true, false, false, true, "/volume1/crypt/@xadir/@tmp", "/volume1/crypt",
         "/volume1", "/volume1/@crypt@"},
        {"/volume1/a/b", 3, true, false, false, true, "/volume1/a/b/@xadir/@tmp", "/volume1/a/b",
         "/volume1/a", ""},
        {"/volume2/crypt", 3, true, false, false, false, "/volume2/crypt/@xadir/@tmp", "/volume2/crypt",
         "/volume2", "/dev/md2"},
    };
    for (const Case& c : cases) {
        VolumeInfo v;
        ASSERT_EQ(v.InitAtMountPoint(c.mp, probe), 0) << c.mp;
        EXPECT_EQ(v.GetFsType(), c.fs_type) << c.mp;
        EXPECT_EQ(v.IsInternal(), c.internal) << c.mp;
        EXPECT_EQ(v.IsSubvolume(), c.subvolume) << c.mp;
        EXPECT_EQ(v.IsNoQuota(), c.no_quota) << c.mp;
        EXPECT_EQ(v.IsEcryptfsOnBtrfs(), c.on_btrfs) << c.mp;
        EXPECT_EQ(v.IsEcryptfs(), c.fs_type == 3) << c.mp;
        EXPECT_EQ(v.GetTmpPath(), c.tmp) << c.mp;
        EXPECT_EQ(v.GetRootPath(), c.root_path) << c.mp;
        EXPECT_EQ(v.GetShareBinPath(), c.share_bin) << c.mp;
        EXPECT_EQ(v.GetVolumePath(), c.mp) << c.mp;
        EXPECT_EQ(v.GetDevice(), c.device) << c.mp;
    }

    // Refused: a btrfs volume with its own line, no line and no btrfs, no
    // magic at all, an unknown type, ecryptfs whose lower volume is unknown.
    for (const char* mp : {"/volume5", "/volume6", "/volume7", "/volume8/a", "/volume4/crypt"}) {
        VolumeInfo v;
        // A successful call comes first, so that the object holds values which the refused call
        // could damage.
        ASSERT_EQ(v.InitAtMountPoint("/volume2", probe), 0);
        EXPECT_EQ(v.InitAtMountPoint(mp, probe), -1) << mp;
        EXPECT_EQ(v.GetVolumePath(), "/volume2") << mp; // untouched
    }
}

TEST(VolumeInfo, InitFindsTheHighestFolderOnThePathsDevice)
{
    ScratchRoot root;
    std::string dir = root.Under("/data/share");
    // The link is relative and points to its sibling share, so resolving it must lead to dir.
    ASSERT_EQ(system(("mkdir -p '" + dir + "' && ln -s share '" + root.Under("/data/link") + "'").c_str()), 0);

    VolumeInfo v;
    // An empty, a relative and a missing path are refused with and without link resolution.
    for (const std::string& bad : {std::string(""), std::string("data/share"), root.Under("/missing")}) {
        EXPECT_EQ(v.Init(bad, true), -1) << bad;
        EXPECT_EQ(v.Init(bad, false), -1) << bad;
    }

    // Every folder above the scratch root listed as ext4, each with its own
    // device name, so the device field tells which one was taken.
    WriteScratchMountTable(root);

    // The link and the trailing slash must both be resolved before the search for the mount point
    // begins.
    ASSERT_EQ(v.Init(root.Under("/data/link/"), true), 0);
    std::string mp = v.GetVolumePath();
    // The fixture names each device after its folder, so /tmp would be /dev/fixture/tmp; the root
    // folder gets the suffix -root instead.
    EXPECT_EQ(v.GetDevice(), "/dev/fixture" + (mp == "/" ? std::string("-root") : mp));
    EXPECT_EQ(v.GetTmpPath(), mp + "/@tmp");
    // The outside judge: mp holds the folder, is on its device, and its
    // parent (unless mp is "/") is not.
    auto device_of = [](const std::string& p) { return CommandOutput("stat -c %d '" + p + "'"); };
    EXPECT_EQ(dir.compare(0, mp.size(), mp), 0);
    EXPECT_EQ(device_of(mp), device_of(dir));
    if (mp != "/") {
        // For a mount point directly below the root, such as /tmp, rfind gives 0; taking at least
        // one character makes the parent "/" instead of an empty path.
        EXPECT_NE(device_of(mp.substr(0, std::max<size_t>(1, mp.rfind('/')))), device_of(dir));
    }

    VolumeInfo unresolved;
    ASSERT_EQ(unresolved.Init(dir + "//", false), 0);
    EXPECT_EQ(unresolved.GetVolumePath(), mp);
}

TEST(VolumeInfo, UsageReportsFreeSpaceAndNeverGarbageForQuotas)
{
    ScratchRoot root;
    std::string dir = root.path();
    VolumeUsage usage;
    // A value other than 0 shows later that the successful call really wrote the field.
    usage.used_kb = 77;

    // Not initialised: nothing to ask.
    EXPECT_EQ(VolumeInfo().GetUsage(1025, usage), -1);

    // Taken as a btrfs subvolume: this kernel has no such quota requests,
    // so the figures stay 0 and only the free space is real.
    VolumeInfo subvolume;
    // With no table line and a btrfs magic from the probe, the folder counts as a subvolume.
    ASSERT_EQ(subvolume.InitAtMountPoint(dir, Magics({{dir, kBtrfs}})), 0);
    ASSERT_EQ(subvolume.GetUsage(1025, usage), 0);
    EXPECT_EQ(usage.used_kb, 0u);
    EXPECT_EQ(usage.limit_kb, 0u);
    EXPECT_EQ(usage.subvolume_figure_a_kb, 0u);
    EXPECT_EQ(usage.subvolume_figure_b_kb, 0u);
    unsigned long long available = 0, block = 0;
    // %a is the number of free blocks open to ordinary users and %S the size of the blocks it
    // counts, so 1000 blocks of 4096 bytes are 4000 KB.
    ASSERT_EQ(sscanf(CommandOutput("stat -f -c '%a %S' '" + dir + "'").c_str(), "%llu %llu", &available,
                     &block), 2);
    double df_kb = static_cast<double>(available) * static_cast<double>(block) / 1024;
    // The tolerance is in KB and comes to 256 MB.
    EXPECT_NEAR(static_cast<double>(usage.free_kb), df_kb, 256.0 * 1024); // others write meanwhile

    // ext4 on a device that does not exist: the quota query fails.
    WriteMountTable(root, "/dev/tw-no-such-device " + dir + " ext4 rw 0 0\n");
    VolumeInfo ext4;
    // No probe is passed here; the table line supplies the type and the device.
    ASSERT_EQ(ext4.InitAtMountPoint(dir), 0);
    VolumeUsage untouched;
    untouched.used_kb = 5;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ext4.GetUsage(1025, untouched), -1);
    std::string said = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
    // The system's error text after it is left out of the comparison.
    EXPECT_EQ(said.rfind("quotactl(/dev/tw-no-such-device, 1025): -1, ", 0), 0u) << said;
    // A failed query leaves the caller's figures as they were.
    EXPECT_EQ(untouched.used_kb, 5u);
}

TEST(VolumeInfo, CountMountLevels)
{
    ScratchRoot root;
    WriteText(root.Under("/file"), "x");
    // How many mounts lie above the scratch root depends on the machine, so only a lower bound is
    // checked and the value is kept for comparison.
    int here = CountMountLevels(root.path());
    EXPECT_GE(here, 1);
    EXPECT_EQ(CountMountLevels("/"), 1);
    // The root counts as one level and the proc mount adds the second. Missing parts below add
    // nothing, because the count is that of the nearest existing folder.
    EXPECT_EQ(CountMountLevels("/proc"), 2);
    EXPECT_EQ(CountMountLevels("/proc/no/such/thing"), 2);
    EXPECT_EQ(CountMountLevels(root.Under("/missing/deeper")), here);
    // A regular file in the middle of the path is an error, unlike a part that does not exist.
    EXPECT_EQ(CountMountLevels(root.Under("/file/below")), -1); // not a folder
}
