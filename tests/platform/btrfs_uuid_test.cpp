/*
 * Tests reading a device UUID from a btrfs superblock. A real file system is compared with what
 * the btrfs tools report, and a hand-made block pins the byte order. Files with a wrong magic, too
 * few bytes or no existence must return -1, leave the output alone and log the reason.
 */
#include "platform/btrfs_uuid.h"

#include "support/command_output.h"
#include "support/log_capture.h"
#include "support/scratch_root.h"
#include "support/text_file.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The superblock starts at 64 KiB and is read as 4096 bytes, so a file one byte shorter than this
// must fail.
constexpr size_t kSuperblockEnd = 0x10000 + 4096;

// What an outside tool says about a file: the trimmed first line of `command`.
std::string Say(const std::string& command)
{
    std::string out = CommandOutput(command);
    // Output without a newline is returned whole, since substr accepts npos as a length.
    return out.substr(0, out.find('\n'));
}

} // namespace

TEST(BtrfsUuid, MatchesTheDeviceUuidOfARealFileSystem)
{
    ScratchRoot root;
    const std::string image = root.Under("/tmp/btrfs.img");
    // mkfs.btrfs wants about 114 MiB; the file stays sparse.
    Say("truncate -s 120M " + image + " && mkfs.btrfs -q -f " + image + " 2>&1");
    std::string expected =
        Say("btrfs inspect-internal dump-super " + image + " | awk '$1 == \"dev_item.uuid\" {print $2}'");
    ASSERT_EQ(36u, expected.size()) << "mkfs.btrfs or dump-super failed";

    std::string uuid;
    ASSERT_EQ(0, GetBtrfsDeviceUuid(image, uuid));
    EXPECT_EQ(expected, uuid);
}

TEST(BtrfsUuid, RefusesWhatIsNoBtrfsSuperblock)
{
    ScratchRoot root;
    LogCapture log(root, "default_component");
    const std::string ext4 = root.Under("/tmp/ext4.img");
    Say("truncate -s 4M " + ext4 + " && mkfs.ext4 -q -F " + ext4 + " 2>&1");
    const std::string small = root.Under("/tmp/small.img");
    WriteText(small, std::string(kSuperblockEnd - 1, '\0'));

    std::string uuid = "untouched";
    EXPECT_EQ(-1, GetBtrfsDeviceUuid(ext4, uuid));
    EXPECT_EQ(-1, GetBtrfsDeviceUuid(small, uuid));
    EXPECT_EQ(-1, GetBtrfsDeviceUuid(root.Under("/tmp/missing.img"), uuid));
    EXPECT_EQ("untouched", uuid);

    // The ext4 bytes where the magic would be, as od reads them.
    std::string found = Say("od -An -tx8 --endian=big -j65600 -N8 " + ext4 + " | tr -d ' ' | tr a-f A-F");
    // The log prints the number without leading zeros, so they are cut here; the min keeps one
    // digit when all are zero.
    found.erase(0, std::min(found.find_first_not_of('0'), found.size() - 1));
    std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find("Magic mismatch " + found + ":5F42485266535F4D\n")) << text;
    EXPECT_NE(std::string::npos, text.find("Fail to read btrfs superblock '" + small + "'"));
    EXPECT_NE(std::string::npos, text.find("Fail to open device path '" + root.Under("/tmp/missing.img") +
                                           "': No such file or directory"));
}

TEST(BtrfsUuid, PrintsTheUuidBytesInStoredOrder)
{
    ScratchRoot root;
    std::string block(kSuperblockEnd, '\0');
    // The magic lies 0x40 into the superblock, byte 65600 of the file, where od reads above.
    block.replace(0x10000 + 0x40, 8, "_BHRfS_M");
    // The bytes run 00, 11, 22 up to ff, all different, so any swap would show in the text.
    for (int i = 0; i < 16; ++i)
        block[0x10000 + 0x10B + i] = static_cast<char>(i * 0x11);
    const std::string device = root.Under("/tmp/crafted.img");
    WriteText(device, block);
    std::string uuid;
    ASSERT_EQ(0, GetBtrfsDeviceUuid(device, uuid));
    EXPECT_EQ("00112233-4455-6677-8899-aabbccddeeff", uuid);
}

TEST(BtrfsUuid, ReadBigEndian)
{
    const uint8_t bytes[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    EXPECT_EQ(0x01234567u, ReadBigEndian(bytes, 4));
    EXPECT_EQ(0x0123u, ReadBigEndian(bytes, 2));
    // The result has 32 bits, so of eight bytes the last four remain.
    EXPECT_EQ(0x89ABCDEFu, ReadBigEndian(bytes, 8)) << "the leading bytes shift out";
    EXPECT_EQ(0u, ReadBigEndian(bytes, 0));
    // A null pointer gives 0 even with a nonzero length.
    EXPECT_EQ(0u, ReadBigEndian(nullptr, 4));
}
