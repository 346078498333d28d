// Restore of whole folders of a view, and moving a restored item into its
// final place with its sidecar files.
//
// A restore runs in this order (the restore action of the web API):
//   1. ClaimProgress (restore_progress.h): one restore per appliance;
//   2. OpenWatchFolder, RemoveAbandonedWorkFolders, then
//      MakeRestoreWorkFolder (restore_work_folder.h): the synced folder
//      opened once, and a working folder held open on its volume;
//   3. PrepareDirNode / PrepareFileNode (version_restore.h) for the chosen
//      node, and PrepareSubDirNodes for everything below a folder, all
//      inside the working folder (by descriptor), counting into the
//      progress file;
//   4. RestoreDestination::MoveIn (restore_destination.h), or
//      MoveRestoredItem for a destination folder that exists: the one step
//      that touches the synced folder, never replacing what is there;
//   5. ScratchFolder::Remove of the working folder, ReleaseProgress.
// A failure (or a kill) before step 4 leaves the synced folder as it was.
//
// Messages go to the system log as "ui-util:<line> <message>".
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "content/restore_progress.h"
#include "foundation/anchored_folder.h"
#include "pkgctl/db/view_db.h"

// Which children a walk takes: true restores the child (and, for a folder,
// what lies below it); false leaves it out, its versions and content never
// read. Empty: every child.
using ChildFilter = std::function<bool(const db::Node& child)>;

// Restores every node below node_id that `admit` takes into dir, the
// already restored folder of node_id (held; each child folder is entered
// by descriptor), at every depth; each child in its newest
// version that is not a deletion record, with `flags` (version_restore.h).
// The walk keeps its own stack (depth costs heap, not the call stack) and
// holds at most kHeldWalkLevels descriptors of its own, so a tree whose
// paths pass PATH_MAX is rebuilt like any other.
// A child left out takes no name: the others are named as if it were not
// there. Children are taken
// newest first; names that clash ignoring ASCII case get numbered forms
// (ConflictNames: never a name another child has or gets). After each
// restored child (file or folder) progress->current grows by 1 and the
// progress file is rewritten (its failures are ignored); progress may be
// null. Once dir's children are in place, dir gets back the times it had
// when the walk began (making children changed them).
// 0, or -1 at the first child that fails (listing, folder, sub-tree or
// file, or a folder above it that is no longer the one the walk left), at
// every level: what was restored before stays in dir.
int PrepareSubDirNodes(db::ViewDBInterface& view, uint64_t node_id, const HeldFolder& dir, int flags,
                       RestoreProgress* progress, const ChildFilter& admit = {});

// Moves src to dst together with its sidecar files: dst's sidecar folder is
// made first (CreateDirecotry, owner 0:0; also when src has no sidecar),
// then each sidecar src has is renamed to dst's, then the item itself (an
// item at dst is replaced), and last dst's old sidecars that src did not
// have are removed. 0, or -1 at the first failing step (logged): the item
// stays at src, possibly with some sidecars already at dst. A path-level
// move (links on the way are followed), for folders only root can change:
// no restore step uses it; the restore's own move into the synced folder
// is RestoreDestination::MoveIn (restore_destination.h).
int MoveFileWithEA(const std::string& src, const std::string& dst);

// The last step of a restore whose destination folder exists: moves
// `name` of the held working folder to dest_dir + "/" + name with its
// sidecars (RestoreDestination: dest_dir's folders opened from the held
// watch folder down without following links; nothing at the destination
// is replaced). 0
// moved; -1 (logged, nothing moved) when name is not one valid name,
// dest_dir is not a folder below watch_path reached without a link, or
// something is at the destination already.
int MoveRestoredItem(const HeldFolder& watch, const HeldFolder& work, const std::string& dest_dir,
                     const std::string& name);
