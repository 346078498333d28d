// The kind of a directory entry, for code that walks folders by
// descriptor. The kind reported by readdir is used when there is one; an
// entry whose kind the file system does not report (DT_UNKNOWN) is
// classified with lstat (fstatat without following links).
#pragma once

#include <dirent.h>

// true when `name` inside the open folder dir_fd is a folder (never a link
// to one). Also false when it cannot be examined.
bool EntryIsDirectory(int dir_fd, const struct dirent* entry);

// The FileInfo type code (FS_TYPE_*) of the entry; FS_TYPE_UNKNOWN when it
// cannot be examined.
int EntryFileType(int dir_fd, const struct dirent* entry);
