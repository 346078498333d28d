/*
 * Finds the UUID of the file system behind a path. GetVolumeUuid turns the path into its volume,
 * asks statfs for the kind of file system, then branches: btrfs goes through the device path to
 * the device's UUID, ext4 through the platform call. A failing branch logs its own step first and
 * then the volume, so one failure can leave two lines in the log.
 */
#include "platform/volume_uuid.h"

#include "appliance/sdk/file_system.h"
#include "foundation/logger.h"
#include "platform/btrfs_uuid.h"
#include "platform/sdk_mutex.h"
#include "platform/sdk_paths.h"

#include <linux/magic.h>

namespace SDK {
namespace {

const char* const kComponent = "default_component";
// The platform's buffers: the UUID text, the device path.
constexpr int kExt4UuidBuffer = 4096;
constexpr int kDevicePathBuffer = 64;

int BtrfsVolumeUuid(const std::string& volume, std::string& uuid)
{
    char device[kDevicePathBuffer] = {};
    if (QOVAVolPathToDevPath(volume.c_str(), device, sizeof device) == -1) {
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): Fail to conver volume '%s' to dev path\n", __LINE__,
                    volume.c_str());
    } else if (GetBtrfsDeviceUuid(device, uuid) < 0) {
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): Fail to get uuid from device '%s'\n", __LINE__, device);
    } else {
        return 0;
    }
    Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): Faile to get uuid for Btrfs volume '%s'\n", __LINE__,
                volume.c_str());
    return -1;
}

} // namespace

int GetExt4VolumeId(const std::string& volume, std::string& id)
{
    SdkLock lock;
    // The platform writes here and not into id, which is how id stays unchanged on failure.
    std::string buffer(kExt4UuidBuffer, '\0');
    if (QOVAFSGetExt4Uuid(volume.c_str(), buffer.data(), kExt4UuidBuffer) < 0) {
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): Failed to get volume id from '%s'\n", __LINE__,
                    volume.c_str());
        return -1;
    }
    // Copies up to the first NUL; assigning the whole buffer would give a string of 4096
    // characters.
    id = buffer.c_str();
    return 0;
}

int GetVolumeUuid(const std::string& path, std::string& uuid, StatfsCall statfs_call)
{
    const std::string volume = GetVolumePath(path);
    struct statfs st;
    if (statfs_call(volume.c_str(), &st) != 0) {
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): Fail to statfs volume '%s'\n", __LINE__, volume.c_str());
        return -1;
    }
    // Held across either branch. GetExt4VolumeId takes SdkLock again on this same thread, so the
    // lock has to allow nesting.
    SdkLock lock;
    if (st.f_type == BTRFS_SUPER_MAGIC)
        return BtrfsVolumeUuid(volume, uuid);
    // ext2 and ext3 carry the same magic number, so they take this branch too.
    if (st.f_type == EXT4_SUPER_MAGIC) {
        if (GetExt4VolumeId(volume, uuid) == 0)
            return 0;
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): Fail to get uuid for ext4 volume '%s'\n", __LINE__,
                    volume.c_str());
        return -1;
    }
    Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): Unknow file system '%s'\n", __LINE__, volume.c_str());
    return -1;
}

} // namespace SDK
