// The working folder of a restore: "@xadir/@tmp/Tarnwell.XXXXXX" under the
// account's watch path, so that the rebuilt items lie on the same volume
// as their destination and move there by rename. Only root can enter it
// (mode 0700), and nothing in it ever becomes visible in the synced folder
// except by MoveRestoredItem (subtree_restore.h).
#pragma once

#include <string>

// watch_path + "/@xadir/@tmp": where the working folders live.
std::string RestoreWorkRoot(const std::string& watch_path);

// Makes a new working folder (its two parents with mode 0755 when missing)
// and sets work to it. 0, or -1 (logged) with work untouched.
int MakeRestoreWorkFolder(const std::string& watch_path, std::string& work);

// Removes the working folders that restores killed before their end left
// under watch_path. Call it only while holding the progress file
// (ClaimProgress): then no restore of the appliance is using one.
// The number removed; folders that cannot be removed are logged and left.
int RemoveAbandonedWorkFolders(const std::string& watch_path);
