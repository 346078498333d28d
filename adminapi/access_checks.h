// Who may act on a synced tree. The tree and log actions name a target: "@"
// followed by a share name for a shared folder offered for sync; any other
// text (the empty one included) for the caller's own account. The checks
// themselves are members of TarnwellHandler (access_checks.cpp,
// path_privilege.cpp):
//
//   CheckUserAccess(target, out, result, allow_non_admin): 0 with `out` =
//     the target's account; -1 with "errinfo" {"warning", key, msg} set:
//     "err_admin_only" (a share named by a non-administrator who is not
//     allowed), "err_nq_service_disabled" (the account cannot be read or
//     is not a sync account), "error_privilege_not_enough" (a share named
//     by a non-administrator who has no right on it).
//   CheckLoginUserAccess(target, view_id, result, allow_non_admin): the
//     same; on 0 view_id := the account's view, else untouched.
//   CheckPrivilege / CheckNodeAccess: path_privilege.cpp.
#pragma once

#include <string>

// The target names a shared folder ("@" + its name).
bool IsShareTarget(const std::string& target);

// `user` may read the shared folder `share` (the platform's right code 1
// read-only or 2 read-write); false for no right and for every failure.
bool HasShareReadRight(const std::string& share, const std::string& user);

// The view is there to be read: true for a user's view (a target not
// beginning with "@"); for a share, true when it opens from the cache
// daemon's record and is not encrypted or is mounted. false for an empty
// target and for a share that cannot be opened.
bool IsShareMounted(const std::string& target);
