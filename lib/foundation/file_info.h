// Status of a path (FileInfo) and simple facts about paths. Paths are
// ustrings; results are 0 or a negative code, nothing throws. Failures are
// logged under "file_op_debug".
#pragma once

#include <cstdint>

#include "foundation/ustring.h"

// FileInfo::type codes (4 is not used).
enum FSFileType : int {
    FS_TYPE_UNKNOWN = 0,  // only in FSDirEntry: kind not reported
    FS_TYPE_FILE = 1,
    FS_TYPE_DIR = 2,
    FS_TYPE_LINK = 3,
    FS_TYPE_DEVICE = 5,  // character or block device
    FS_TYPE_FIFO = 6,
    FS_TYPE_SOCKET = 7,
};

struct FileInfo {
    ustring path;         // as asked; the real path when the object exists
    ustring second_name;  // never filled by the FS functions
    int type = FS_TYPE_FILE;
    int64_t mtime = 0;
    uint64_t size = 0;
    bool exists = false;
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint32_t mode = 0;  // full st_mode

    // Compares exists, size, mtime, type, path and second_name (not the
    // owner or mode).
    bool operator==(const FileInfo& other) const;
    bool operator!=(const FileInfo& other) const { return !(*this == other); }
};

// false for ""; else whether access(path, F_OK) succeeds. `flag` is unused.
bool FSExist(const ustring& path, int flag = 0);

// lstat of path (links are not followed) into out. A missing path is no
// error: 0 with exists false, type FS_TYPE_FILE, size 0 and mtime = now.
// For an existing object path becomes its real path when it resolves (a
// link: its target's; a dangling link keeps the given path).
// -1 for any other lstat failure or an unknown kind of object.
int FSStat(const ustring& path, FileInfo& out);

// FSStat with checks: -1 for "", -2 when FSStat fails, else 0.
int FSGetInfo(const ustring& path, FileInfo& out, int flag = 0);

// Replaces path by its realpath; -1 (path unchanged) when that fails.
int FSGetFullPath(ustring& path);

// true only when access(path, mode) fails with EACCES or EPERM.
bool FSIsPermissionDenied(const ustring& path, int mode);

// true when path lies on CIFS or NFS (false, logged, when statfs fails).
bool isMountPoint(const ustring& path);

// 1 when path lies on an MSDOS file system (which cannot hold large
// files), else 0 (also when statfs fails, logged).
int IsSupportLargeFile(const ustring& path);
