// Files that root's programs leave at fixed names in a folder every user
// may write (/tmp): a marker whose mere presence means something, a list
// the package reads and later removes. A user may have made the name
// first, as a file, a link, a FIFO or a folder of her own; none of those
// may mean anything to root, be read by it or be removed by it.
//
// A file is trusted when, found without following a link, it is a regular
// file owned by root or by the effective user, not writable by group or
// others, with exactly one link (a second one may be hers, to pass another
// file of root's off as this one). Nothing else at the name is opened, used
// or removed.
//
// Meant for a folder with the sticky bit: a trusted file found there cannot
// be swapped by another user before it is opened or removed.
#pragma once

#include <sys/types.h>

#include <string>

enum class TrustedFileState {
    kMissing,    // nothing at the name
    kTrusted,    // a trusted file
    kUntrusted,  // something else (left as it is)
};

// What is at `path` (lstat). A failing lstat other than a missing name is
// kUntrusted.
TrustedFileState CheckTrustedFile(const std::string& path);

// Opens the trusted file at `path` with `flags` (close-on-exec, never
// through a link). With O_CREAT in flags a missing file is made
// (O_EXCL|O_NOFOLLOW) and given `create_mode` by fchmod, whatever the
// umask. The descriptor; -1 with errno ENOENT when nothing is there
// (without O_CREAT), EPERM when something untrusted is there, or the
// failing call's.
int OpenTrustedFile(const std::string& path, int flags, mode_t create_mode = 0);

// Removes the file at `path` only when it is trusted. What was found there:
// kTrusted means removed (or gone meanwhile); kUntrusted means left.
TrustedFileState RemoveTrustedFile(const std::string& path);
