// The UUID of the file system of a volume, from the platform (ext4) or from
// the btrfs superblock of the volume's device. Failures are logged under
// "default_component".
#pragma once

#include <string>

#include "platform/file_system_info.h"

namespace SDK {

// 0 with `id` = the UUID of the ext4 file system of the volume whose root
// is `volume`; -1 (logged) with `id` unchanged.
int GetExt4VolumeId(const std::string& volume, std::string& id);

// 0 with `uuid` = the UUID of the file system of the volume that holds
// `path`: for btrfs the device UUID of the volume's device, for ext2/3/4
// the file system's UUID. -1 (logged) with `uuid` unchanged when the
// volume cannot be found or asked, or its file system is another kind.
// `statfs_call` tells the kind of file system (tests pass a fake).
int GetVolumeUuid(const std::string& path, std::string& uuid, StatfsCall statfs_call = statfs);

} // namespace SDK
