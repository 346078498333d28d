// File systems mounted inside a folder, from the mount table.
#pragma once

// 1 when a file system is mounted at `path` or anywhere below it (the
// mount table SystemPath("/proc/mounts"), compared by whole path
// components), 0 when none is; -1 (error word set) for a null path.
int QOVAFSHasMountPoint(const char* path);
