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
#pragma once

#include <string>

// The descriptor (close-on-exec, `flags` O_RDONLY, O_WRONLY or O_RDWR), or
// -1 with errno when nothing usable could be put at the name (a folder
// above missing, no right to replace what is there).
int OpenPrivateFile(const std::string& path, int flags);
