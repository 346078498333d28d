// Temporary files and names inside a given folder.
//
// Decrypted content passes through temporary files, so every file made
// here is created with mode 0600, exclusively (O_EXCL) and never through a
// symbolic link (O_NOFOLLOW). Code that writes to a name from
// FSCreateTempPath should open it with FSOpenNewFile and draw a new name
// when that fails with EEXIST, or use FSCreateTempFile, which does both.
#pragma once

#include <sys/types.h>

#include <string>

#include "foundation/ustring.h"

// Mode of the files made here unless a caller asks for another (the umask
// applies to either).
constexpr mode_t kTempFileMode = 0600;

// Creates a new empty file dir + "/XXXXXX" (six random characters, mode
// 0600), syncs and closes it and sets path to it. 0 / -1 (logged).
int FSMktemp(const ustring& dir, ustring& path);

// path = dir + "/" + 8 random characters (TmpNameGen). Nothing is created
// or examined. 0, or -1 when no name could be made.
int FSCreateTempPath(const ustring& dir, ustring& path);

// Opens a new file at path for writing: O_CREAT | O_EXCL | O_NOFOLLOW,
// `mode`, close-on-exec. The descriptor, or -1 with errno (EEXIST when
// something, a link included, is already there). A file that is to take
// the place of a shared one (renamed over it) may ask for 0666.
int FSOpenNewFile(const ustring& path, mode_t mode = kTempFileMode);

// Draws names in dir until FSOpenNewFile succeeds (a bounded number of
// tries); path receives the name. The open descriptor, or -1 (logged).
int FSCreateTempFile(const ustring& dir, ustring& path, mode_t mode = kTempFileMode);

// FSCreateTempFile inside the open folder dir_fd: openat with O_CREAT |
// O_EXCL | O_NOFOLLOW, `mode`, close-on-exec; name receives the new name in
// dir_fd. The open descriptor (read and write), or -1 (logged; `hint`
// names the folder in the message).
int FSCreateTempFileAt(int dir_fd, const std::string& hint, std::string& name, mode_t mode = kTempFileMode);
