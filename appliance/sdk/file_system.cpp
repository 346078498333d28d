/*
 * Answers questions about a volume by first finding the described volume that holds the given
 * path. Each function gets a description handle together with a pointer to the volume inside it,
 * and must hold the handle for as long as it uses that pointer. Most facts are then copied from
 * the description; the UUID alone is read from the block device itself. Two of the functions also
 * insist that the path is the volume's root.
 */
#include "appliance/sdk/file_system.h"

#include "appliance/sdk/buffers.h"
#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"
#include "appliance/sdk/volume.h"
#include "foundation/fd_io.h"
#include "foundation/uuid_text.h"
#include "foundation/volume_info.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The ext2/3/4 superblock: 1024 bytes in, little-endian magic at 0x38,
// the UUID at 0x68.
constexpr off_t kExtSuperblockOffset = 1024;
// Reading 0x78 bytes is just enough: the UUID starts at 0x68 and is 16 bytes long.
constexpr size_t kExtSuperblockRead = 0x78;
constexpr size_t kExtMagicOffset = 0x38;
constexpr uint16_t kExtMagic = 0xEF53;
constexpr size_t kExtUuidOffset = 0x68;

} // namespace

int FSInfoGet(const char* path, PFSINFO* out)
{
    const appliance::Volume* volume = nullptr;
    auto d = appliance::VolumeHolding("FSInfoGet", path, out, &volume);
    if (!d)
        return -1;
    // Allocated with calloc because FSInfoFree releases the record with free; the two must stay a
    // pair.
    auto* info = static_cast<FSINFO*>(calloc(1, sizeof(FSINFO)));
    if (!info) {
        APPLIANCE_FAIL(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    // The record is still private at this point, so a failed copy frees it and leaves *out
    // untouched.
    if (appliance::CopyOut(volume->path, info->path, sizeof info->path) < 0 ||
        appliance::CopyOut(volume->device, info->device, sizeof info->device) < 0) {
        free(info);
        return -1;
    }
    info->value = volume->free_bytes;
    *out = info;
    // Success is 1 here, unlike the 0 of most functions in this file.
    return 1;
}

void FSInfoFree(PFSINFO info)
{
    free(info);
}

int QOVAGetFSType(const char* path, int)
{
    const appliance::Volume* volume = nullptr;
    // `d` keeps `volume` alive.
    auto d = appliance::VolumeHolding("QOVAGetFSType", path, path, &volume);
    if (!d)
        return -1;
    return FsTypeCode(volume->fs);
}

int QOVAVolPathToDevPath(const char* volume_path, char* buffer, int size)
{
    const appliance::Volume* volume = nullptr;
    // `d` keeps `volume` alive.
    auto d = appliance::VolumeHolding("QOVAVolPathToDevPath", volume_path, buffer, &volume);
    if (!d)
        return -1;
    // The lookup also accepts a path inside a volume, so the exact comparison is what rejects a
    // subfolder such as "/v1/docs" when the root is "/v1". A volume without a known device gives
    // the same error.
    if (volume->path != volume_path || volume->device.empty()) {
        APPLIANCE_FAIL(VLIB_ERR_NO_SUCH_VOLUME);
        return -1;
    }
    return appliance::CopyOut(volume->device, buffer, size);
}

int QOVAFSGetExt4Uuid(const char* volume_path, char* buffer, int size)
{
    const appliance::Volume* volume = nullptr;
    // `d` keeps `volume` alive.
    auto d = appliance::VolumeHolding("QOVAFSGetExt4Uuid", volume_path, buffer, &volume);
    if (!d)
        return -1;
    ScopedFd fd(open(volume->device.c_str(), O_RDONLY | O_CLOEXEC));
    uint8_t block[kExtSuperblockRead];
    if (fd.get() < 0 || lseek(fd.get(), kExtSuperblockOffset, SEEK_SET) != kExtSuperblockOffset ||
        ReadFully(fd.get(), block, sizeof block) != sizeof block) {
        APPLIANCE_FAIL(appliance::ErrorOfErrno(errno));
        return -1;
    }
    // Joins the two bytes low one first, whatever the host's byte order: 0x53 at 0x38 and 0xEF at
    // 0x39 give 0xEF53. Without this check, bytes from some other file system would be returned as
    // a UUID.
    if ((block[kExtMagicOffset] | block[kExtMagicOffset + 1] << 8) != kExtMagic) {
        APPLIANCE_FAIL(VLIB_ERR_NOT_SUPPORTED);
        return -1;
    }
    return appliance::CopyOut(UuidText(block + kExtUuidOffset), buffer, size);
}

int QOVAMountVolInfoGet(const char* volume_path, QOVA_MOUNT_VOL_INFO* info)
{
    const appliance::Volume* volume = nullptr;
    // `d` keeps `volume` alive.
    auto d = appliance::VolumeHolding("QOVAMountVolInfoGet", volume_path, info, &volume);
    if (!d)
        return -1;
    // A folder inside the volume is refused, so that its facts are not mistaken for those of a
    // mount of its own.
    if (volume->path != volume_path) {
        APPLIANCE_FAIL(VLIB_ERR_NO_SUCH_VOLUME);
        return -1;
    }
    info->mounted = volume->mounted ? 1 : 0;
    info->type = volume->type;
    info->writable = volume->writable ? 1 : 0;
    info->free_bytes = volume->free_bytes;
    return 0;
}
