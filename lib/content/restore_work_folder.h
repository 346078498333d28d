// The synced folder a restore works in, and the working folder of a
// restore: "@xadir/@tmp/<scratch folder>" under the account's watch path,
// so that the rebuilt items lie on the same volume as their destination
// and move there by rename.
//
// The watch path is resolved once per request (OpenWatchFolder) and that
// descriptor serves everything after. The working folder is a held scratch
// folder (foundation/scratch_folder.h): made by root, opened at once
// without following a link, root's with mode 0700, so no one else can
// enter it; nothing in it ever becomes visible in the synced folder except
// by the final move (restore_destination.h). Its name records the
// restoring process, so a folder left by a killed restore is told from one
// in use.
//
// "@xadir" and "@tmp" lie in the synced folder, where users may put
// anything: neither is ever followed as a symbolic link, and either is
// adopted only when it is root's and no one else may write it (or only
// with the sticky bit, as the platform's own temporary folder of an
// encrypted shared folder is). Made here, they get mode 0755 by fchmod.
#pragma once

#include <string>

#include "foundation/anchored_folder.h"
#include "foundation/scratch_folder.h"

// watch_path + "/@xadir/@tmp": where the working folders live.
std::string RestoreWorkRoot(const std::string& watch_path);

// Opens the watch path from its volume's root (the platform's volume of
// the path) down without following a link at any component below the
// volume. The descriptor, or -1 (logged, errno set: ELOOP or ENOTDIR when
// the watch path is, or passes through, a link or non-folder; ENOENT when
// it is missing or lies on no known volume).
int OpenWatchFolder(const std::string& watch_path);

// Makes a new working folder in the held watch folder and holds it in
// `work`. 0, or -1 (logged, naming the folder; errno set) with nothing
// held: EPERM when "@xadir" or "@tmp" exists but is not root's or may be
// written by others without the sticky bit, ELOOP or ENOTDIR for a link or
// a non-folder at either name; then nothing is changed.
int MakeRestoreWorkFolder(const HeldFolder& watch, ScratchFolder& work);

// Removes the working folders whose restore has ended (killed before its
// end): in the held watch folder and, when the user database is open, in
// the watch path of every sync account (each opened by OpenWatchFolder).
// Those of running restores, anything this program did not make, and
// anything below an "@xadir" or "@tmp" that is not root's stay. Safe to
// call at any time. The number removed.
int RemoveAbandonedWorkFolders(const HeldFolder& watch);
