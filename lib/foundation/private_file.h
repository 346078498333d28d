// A file of this program's own at a fixed name in a folder that every user
// may write (/tmp): a lock file, a key file, a small record. Whoever comes
// first may have put something at the name: a link aimed at a file root
// must not make, a file of her own that she holds a flock on, a FIFO, a
// folder; and she may put it back each time it goes.
//
// OpenPrivateFile opens what is at the name only when it is the effective
// user's own private file (IsPrivateFile), never through a link. Anything
// else there is replaced in one step that she cannot make fail: the file is
// made (mode 0600 by fchmod, whatever the umask) in a staging folder of
// ours beside the name (mode 0700, a fresh random name, so no one else can
// reach the file before it is in place) and moved to the name without
// replacing, or, where something is at the name, exchanged with it
// (renameat2 RENAME_EXCHANGE); what came out is removed, that very object
// only (a folder with entries is moved aside to "<name>.<8 random
// characters>" beside the name: its content is hers, not ours to remove).
// No other user can open the file the caller gets, so none can hold a lock
// on it or write into it.
//
// Meant for a folder with the sticky bit: once the file is ours no other
// user can remove or rename it, and OpenPrivateFile never replaces a
// private file of ours that is there, so every process of ours that opens
// the name gets the same file. Our processes that replace an object at a
// name take turns on a lock in a folder only root may write
// (SystemPath("/var/run")), so two of them never both put a file there.
#pragma once

#include <sys/stat.h>

#include <string>

// What the file is for, which decides how strictly it is judged.
enum class PrivateUse {
    // Its content is read or written: exactly one link, so that it can be
    // no other file of ours that someone linked to the name.
    kContent,
    // Only flocked (or its inode used as a key): any number of links. A
    // link to it gives no one access, and a lock file of ours replaced
    // because someone linked it elsewhere would let two processes hold
    // different files.
    kLockOnly,
};

// The descriptor (close-on-exec, `flags` O_RDONLY, O_WRONLY or O_RDWR), or
// -1 with errno when nothing usable could be put at the name (a folder
// above missing, no right to replace what is there, the turn lock not to
// be had).
int OpenPrivateFile(const std::string& path, int flags, PrivateUse use = PrivateUse::kContent);

// Puts a new private file holding `content` at `name` in the folder `dir`
// in the one step described above, whatever is at the name, a private file
// of ours included (for a record whose life is its caller's, who alone
// writes it). The new file's descriptor (O_RDWR, close-on-exec), or -1
// with errno; then the name is as it was.
int PutPrivateFile(int dir, const std::string& name, const std::string& content);

// The judge: a regular file owned by the effective user, with no group or
// other access, and (kContent) exactly one link.
bool IsPrivateFile(const struct stat& st, PrivateUse use = PrivateUse::kContent);

// What one look at `name` in the folder `dir` found (never through a link).
enum class PrivateFileLook {
    kOpened,   // a private file, opened (fd; close-on-exec, `flags`' access mode)
    kMissing,  // nothing at the name
    kForeign,  // something else, described by `seen`; not opened
    kChanged,  // the name changed between the look and the open: look again
    kFailed,   // errno set; nothing opened
};
// fd is set only with kOpened, `seen` (lstat) with kOpened and kForeign.
// A FIFO put at the name after the look cannot block the open.
PrivateFileLook OpenFoundPrivateFile(int dir, const std::string& name, int flags, int& fd, struct stat& seen,
                                     PrivateUse use = PrivateUse::kContent);

// Clears `name` in `dir` of `seen`, an object judged not private there: a
// file, link or empty folder is removed, a folder with entries moved aside
// (see above); nothing is removed that is not still that object. 0 when
// the name no longer holds it (also when another process cleared it
// first), -1 with errno when it cannot be cleared. The name is then free
// for anyone: to put a file of ours there, use OpenPrivateFile or
// PutPrivateFile instead.
int ClearForeignObject(int dir, const std::string& name, const struct stat& seen);
