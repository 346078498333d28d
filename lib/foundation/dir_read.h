// Listing a folder one entry at a time. "." and ".." are returned like any
// other entry. Failures are logged under "file_op_debug".
#pragma once

#include <dirent.h>

#include <cstdint>

#include "foundation/ustring.h"

// Bit of FSDirHandle::flags: also fetch size and modification time of
// every entry (one FSGetInfo per entry).
constexpr int FS_DIR_WITH_INFO = 1;

struct FSDirHandle {
    ustring path;
    int flags = 0;
    DIR* dir = nullptr;
};

struct FSDirEntry {
    ustring name;   // bare entry name
    int type = 0;   // FileInfo type code; kinds readdir leaves open are lstat'ed
    int64_t mtime = 0;  // 0 unless FS_DIR_WITH_INFO
    uint64_t size = 0;  // 0 unless FS_DIR_WITH_INFO
};

// Opens path for listing. 0 / -1 (logged).
int FSOpenDir(const ustring& path, int flags, FSDirHandle& handle);

// Reads the next entry: 1 one read, 0 the end, -1 an error (logged).
int FSReadDir(FSDirHandle& handle, FSDirEntry& entry);

// Closes the listing and clears the handle (safe to call twice).
void FSCloseDir(FSDirHandle& handle);
