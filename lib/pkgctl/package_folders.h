// The package data folder on every volume, the repository folder of a sync
// account, and the tests made before a shared folder is offered for sync
// (no mount point below it, not on a remote or image volume). Logs under
// "service_ctrl_debug" or, where stated, to the system log.
#pragma once

#include <list>
#include <string>

// Removes "<share-bin folder>/@tarnwell" from every volume the platform
// lists (a volume without a share-bin folder is passed over). A symbolic
// link in its place is removed, never followed; a share-bin folder that
// resolves outside its volume is left alone. 0 when every such folder is
// gone; -2 when one could not be removed or lay outside its volume (each
// logged; the other volumes are still done); -1 with the system-log line
// "Fail to get volume info" when the volume list cannot be had.
int RemoveConfFolders();

// path = the package data folder followed by "/@pelq-share/" and the name
// for a shared folder ("@" + folder name, kept whole) or "/@sync-client/"
// and the name for any other account. 0; -1 (path unspecified) for an
// empty name or an unknown package data folder.
int GetUserRepoPath(const std::string& user_name, std::string& path);

// 1 when some mount point of the mount table is `path` itself or lies below
// it (the next character after `path` is "/"), and holds none of
// `exclusions`; 0 otherwise, also for an empty path and an unreadable
// mount table.
int HasMountPointUnder(const std::string& path, const std::list<std::string>& exclusions);

// The exclusions every shared-folder check passes: the appliance mounts a
// folder's snapshots below it ("#snapshot"), and those do not count.
const std::list<std::string>& SnapshotMountExclusions();

// True when some element of `parts` occurs in `text` (the empty element
// occurs in every text); false for an empty list.
bool ContainsAny(const std::string& text, const std::list<std::string>& parts);

// 1 when the volume holding `path` (the longest volume path that is a
// byte-wise prefix of it, the first of equal lengths) is mounted from a
// network or as an image file system; 0 otherwise, also for an empty path,
// no such volume, a volume of length 1 ("/") and a volume list that cannot
// be had.
int IsRemoteOrImageVolumePath(const std::string& path);
