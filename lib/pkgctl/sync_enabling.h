// Enabling and disabling users and shared folders for sync. A user or
// shared folder syncs once the sync server lists it: these operations
// check that it may be enabled, make a user's home sync folder, and hand
// the change to the sync server and the client daemon (NotifyUserChange),
// which adds or disables the user-database row. They only read the user
// database, besides the renames.
//
// Shared folders are users of UserType 1 stored as "@" + share name;
// callers pass "@" names where they mean a shared folder.
//
// Failures are logged under "service_ctrl_debug".
#pragma once

#include <string>

// Results of the enable and disable operations.
enum SyncEnableResult : int {
    kSyncEnableDone = 0,
    kSyncEnableFailed = -1,        // refused or failed (type mismatch, database, folder, share)
    kSyncEnableServiceOff = -2,    // the home or directory service the user's type needs is off
    kSyncEnableNoDaemon = -3,      // the cache daemon does not know the user, or the notice failed
    kSyncEnableAlreadyThere = -4,  // already enabled (enable) or not enabled (disable)
};

// The user `name` of UserType `user_type` (0 local, 2 LDAP, 3 domain; a
// shared folder, 1, never passes): cache daemon record of a matching
// account kind, its home service (and directory service) on, not yet in
// the user database, home sync folder made, both daemons told. A home sync
// folder made stays when the notice then fails.
int EnableUserService(const std::string& name, int user_type);
// The user in the user database: both daemons told of its disabling (with
// its stored name and type). 0 / -1 / -3 / -4.
int DisableUserService(const std::string& name);
// The shared folder (from the cache daemon's record): its status must not
// be "other", nor "normal" with a file system mounted below it. 0 also
// when it is already in the user database (nothing sent); -1.
int EnableShareUserService(const std::string& share);
// 0 also when it is not in the user database (nothing sent); -1.
int DisableShareUserService(const std::string& share);

// The first character is "@" (false for "").
bool IsShareUserName(const std::string& name);
// `name` without its first character when that is "@", else `name`.
std::string StripShareUserPrefix(const std::string& name);
// A row for the name (a shared folder for an "@" name) whose attribute
// has bit 1 (disabled by the administrator) clear; other bits do not
// count. False for "", for no row and for a failed lookup.
bool IsUserEnabled(const std::string& name);
bool IsShareUserEnabled(const std::string& share);
// Renames the row of `old_name` (a shared folder when it begins with "@")
// to `new_name` (an "@" on either is dropped). -1 when either is empty,
// the old row is missing or the rename fails; 0.
int RenameSyncUser(const std::string& old_name, const std::string& new_name);
int RenameShareSyncUser(const std::string& old_share, const std::string& new_share);

// Writes {"user": [{"type", "session_count"} per row], "version": 3497}
// to standard output. 0; -1 (logged, nothing written) when the user
// database cannot be read.
int PrintUserStatistics();
