// Volume lists and file-system kinds: the description's volumes, and the
// kind of file system mounted at a path as the mount table names it.
#pragma once

#include <json/value.h>

#include "appliance/sdk/szlist.h"

// Kinds QOVAFSIsInMountTable reports, by the mount table's type name.
enum QovaFsKind : int {
    QOVA_FS_NONE = 0,    // no mount-table line at that path
    QOVA_FS_LOCAL = 1,   // any type not named below
    QOVA_FS_NFS = 2,     // "nfs", "nfs4"
    QOVA_FS_CIFS = 3,    // "cifs", "smb3"
    QOVA_FS_ISO = 4,     // "iso9660"
    QOVA_FS_UDF = 5,     // "udf"
};

// Replaces the list's items by the description's volume paths, in order:
// their number, or -1. `flags` is unused.
int FSPathEnum(int flags, PVLIBSZLIST* list);

// The kind of the file system whose mount point is exactly `path` in the
// mount table (SystemPath("/proc/mounts")); QOVA_FS_NONE when none is.
int QOVAFSIsInMountTable(const char* path);
// Non-zero for a network file system kind / an image file system kind.
int QOVAFSIsRemoteFS(int kind);
int QOVAFSIsImageFS(int kind);

// The platform's volume class.
class Volume {
public:
    // `out` = {"volume_list": [{"mount_point": path, "fs": type}, ...]} in
    // description order: true; false (out untouched) when the description
    // cannot be had. `with_usage` is unused.
    static bool VolumeListGet(Json::Value& out, bool with_usage);
};
