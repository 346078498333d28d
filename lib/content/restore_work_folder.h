// The working folder of a restore: "@xadir/@tmp/<scratch folder>" under the
// account's watch path, so that the rebuilt items lie on the same volume
// as their destination and move there by rename. Only root can enter it
// (mode 0700), and nothing in it ever becomes visible in the synced folder
// except by MoveRestoredItem (subtree_restore.h). Its name records the
// restoring process (foundation/scratch_folder.h), so a folder left by a
// killed restore is told from one in use.
//
// "@xadir" and "@tmp" lie in the synced folder, where users may put
// anything: neither is ever followed as a symbolic link, and a link (or a
// file) at either name is left as it is.
#pragma once

#include <string>

// watch_path + "/@xadir/@tmp": where the working folders live.
std::string RestoreWorkRoot(const std::string& watch_path);

// Makes a new working folder (its two parents with mode 0755 when missing)
// and sets work to it. 0, or -1 (logged, errno set) with work untouched:
// also when a link or a non-folder stands at "@xadir" or "@tmp" (ELOOP or
// ENOTDIR), and then nothing is made.
int MakeRestoreWorkFolder(const std::string& watch_path, std::string& work);

// Removes the working folders whose restore has ended (killed before its
// end): under watch_path and, when the user database is open, under the
// watch path of every sync account. Those of running restores, and
// anything this program did not make, stay. Safe to call at any time. The
// number removed.
int RemoveAbandonedWorkFolders(const std::string& watch_path);
