// A file of this program's own at a fixed name in a folder that every user
// may write (/tmp): a lock file, a key file. Whoever comes first may have
// put something at the name: a link aimed at a file root must not make, a
// file of her own that she holds a flock on, a FIFO, a folder.
//
// OpenPrivateFile opens what is at the name only when it is a regular file
// owned by the effective user, with one link and no group or other access,
// and never through a link. Anything else there is replaced: a file, link
// or empty folder is removed, a folder with entries is moved aside to
// "<name>.<8 random characters>" beside it (its content is hers, not ours
// to remove); then the file is made with O_CREAT|O_EXCL|O_NOFOLLOW and given
// mode 0600 by fchmod, whatever the umask. No other user can open the file
// the caller gets, so none can hold a lock on it or write into it.
//
// Meant for a folder with the sticky bit: once the file is ours no other
// user can remove or rename it. Two processes of ours that find the same
// planted object at once both replace it; the one that comes second
// removes only an object that is still the one it judged, but between that
// look and its unlink the first one's new file can take the name, and the
// two then hold different files for as long as they keep them open.
//
// A file of the same kind whose life is its caller's (made only with its
// content, removed when done) uses the parts below: the same judge, the
// same look that never opens anything else, the same replacement.
#pragma once

#include <sys/stat.h>

#include <string>

// The descriptor (close-on-exec, `flags` O_RDONLY, O_WRONLY or O_RDWR), or
// -1 with errno when nothing usable could be put at the name (a folder
// above missing, no right to replace what is there).
int OpenPrivateFile(const std::string& path, int flags);

// The judge: a regular file owned by the effective user, with one link
// and no group or other access.
bool IsPrivateFile(const struct stat& st);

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
PrivateFileLook OpenFoundPrivateFile(int dir, const std::string& name, int flags, int& fd, struct stat& seen);

// Clears `name` in `dir` of `seen`, an object judged not private there: a
// file, link or empty folder is removed, a folder with entries moved aside
// (see above); nothing is removed that is not still that object. 0 when
// the name no longer holds it (also when another process cleared it
// first), -1 with errno when it cannot be cleared.
int ClearForeignObject(int dir, const std::string& name, const struct stat& seen);
