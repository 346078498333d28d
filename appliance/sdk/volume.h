// Volumes from the description: which volume holds a path.
#pragma once

#include "appliance/sdk/description.h"

#include <memory>

struct VOLUMEINFO {
    char path[256]; // the volume's root folder
    int type;       // 1 internal, 4 USB, 8 eSATA, 64 gluster
    int number;
    char fs[16];    // file-system name, e.g. "ext4", "btrfs"
};

// The volume that holds `path` (by whole components); 0 / -1
// (VLIB_ERR_NO_SUCH_VOLUME).
int VolumePathParseEx(const char* path, VOLUMEINFO* out);

// The number of the volume that holds `path`: 1 with *number set, or -1.
int VolumePathParse(const char* path, int* number);

namespace appliance {

// The description for a call of SDK function `function` and the volume
// that holds `path`; null (error word set) on any failure, including a
// null `path` or `out`.
std::shared_ptr<const Description> VolumeHolding(const char* function, const char* path, const void* out,
                                                 const Volume** volume);

} // namespace appliance
