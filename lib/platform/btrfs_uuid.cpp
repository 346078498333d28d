/*
 * Reads one 4096-byte block at a fixed offset of the device, checks the magic number in it and
 * turns the device UUID field into text. ReadBigEndian serves the magic check, and the caller's
 * string is written only once that check has passed.
 */
#include "platform/btrfs_uuid.h"

#include "foundation/fd_io.h"
#include "foundation/logger.h"
#include "foundation/uuid_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

const char* const kComponent = "default_component";

constexpr off_t kSuperblockOffset = 0x10000; // the primary superblock
constexpr size_t kSuperblockSize = 4096;
constexpr size_t kMagicOffset = 0x40;
constexpr uint64_t kBtrfsMagic = 0x5F42485266535F4D; // "_BHRfS_M" in byte order
// 201 + 66 = 267 = 0x10B, the UUID lying 66 bytes into the device item. It differs for each device
// of a file system that spans several, unlike the file system's own UUID.
constexpr size_t kDeviceUuidOffset = 0x10B; // UUID field of the device item at 201

} // namespace

uint32_t ReadBigEndian(const uint8_t* bytes, int n)
{
    if (!bytes || n < 1)
        return 0;
    uint32_t value = 0;
    // Bytes 5F 42 48 52 give 0x5F424852 whatever the byte order of the machine.
    for (int i = 0; i < n; ++i)
        value = value << 8 | bytes[i];
    return value;
}

int GetBtrfsDeviceUuid(const std::string& device, std::string& uuid)
{
    int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Logger::Log(3, kComponent, "[ERROR] btrfs(%d): Fail to open device path '%s': %s\n", __LINE__,
                    device.c_str(), strerror(errno));
        return -1;
    }
    int result = -1;
    uint8_t block[kSuperblockSize];
    // Seeking beyond the end of a short image file can succeed, so it is the full-length read
    // below that catches such a file.
    if (lseek(fd, kSuperblockOffset, SEEK_SET) != kSuperblockOffset) {
        Logger::Log(3, kComponent, "[ERROR] btrfs(%d): Fail to set the offset for btrfs volume '%s': %s\n",
                    __LINE__, device.c_str(), strerror(errno));
    } else if (ReadFully(fd, block, sizeof block) != sizeof block) {
        Logger::Log(3, kComponent, "[ERROR] btrfs(%d): Fail to read btrfs superblock '%s': %s\n",
                    __LINE__, device.c_str(), strerror(errno));
    } else {
        const uint8_t* magic = block + kMagicOffset;
        // The helper returns 32 bits, so the eight bytes are read as two halves. The upper half
        // must be widened before the shift, or its bits would be lost.
        uint64_t found = static_cast<uint64_t>(ReadBigEndian(magic, 4)) << 32 | ReadBigEndian(magic + 4, 4);
        if (found != kBtrfsMagic) {
            Logger::Log(3, kComponent, "[ERROR] btrfs(%d): Magic mismatch %llX:%llX\n", __LINE__,
                        static_cast<unsigned long long>(found),
                        static_cast<unsigned long long>(kBtrfsMagic));
        } else {
            uuid = UuidText(block + kDeviceUuidOffset);
            result = 0;
        }
    }
    close(fd);
    return result;
}
