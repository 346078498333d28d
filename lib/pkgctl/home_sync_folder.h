// The home sync folder: the folder "Tarnwell" directly in a user's home,
// owned by the user (uid and primary gid), mode 0755, which the sync
// server watches for that user.
//
// The home is the user's own: the user may have put anything at
// "<home>/Tarnwell", a symbolic link included, and she may rename entries
// of her home while the folder is made. Only a folder this call made is
// handed to her: it is made, given its owner and mode through its
// descriptor in a root-only scratch folder beside the home (in the home's
// parent folder, so on the same file system; removed again at once), and
// then moved into the home with renameat2 RENAME_NOREPLACE. No link placed
// at the name leads root to make or chown another file, and no folder she
// renames to the name is ever given to her. An object already there is
// used only when it is a real folder owned by the user's uid (its mode is
// then left as it is); anything else (root's folder she renamed there,
// another user's, a link, a file) is refused and left as it is. A home that is not on its parent
// folder's file system cannot get its folder (the move fails: EXDEV).
//
// Failures are logged under "service_ctrl_debug".
#pragma once

#include <cstdint>
#include <string>

#include "platform/user_group_records.h"

// The user's home folder, asked of the platform by account kind: 8 LDAP
// (with uid and gid), 2 domain, anything else the local home service.
// The platform call's result (0 success; negative, and for the local home
// service any non-zero value, failure); `home` is set only on success.
int ReadHomePath(const std::string& name, int kind, uint32_t uid, uint32_t gid, std::string& home);

// The home sync folder of the cache daemon's record `user` (kinds 1, 2, 8;
// any other kind is refused). 0 when it exists as a folder or was made;
// -1 (logged) otherwise.
int CreatePELQFolderForRecord(const UserGroupCache::User& user);

// The same for the platform's user `name`, its home found by account kind
// (8 LDAP, 2 domain, anything else local). 0 / -1.
int CreatePELQFolder(const std::string& name, int kind);
