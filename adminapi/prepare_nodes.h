// Rebuilding the nodes a restore or download request names into a working
// folder, and the checks a restore runs before it touches the synced
// folder.
//
// A node object of a request: "node_id" (decimal text of the node's id) or,
// when that is null or absent, "path" (the node's view path) names the
// node; "sync_id" (decimal text; null or absent = the newest version) the
// version; "name" the name to give it; "is_dir" whether to rebuild it as a
// folder with its sub-tree. Failures go to the system log as
// "tarnwell:<line> <message>".
#pragma once

#include <sys/stat.h>

#include <json/value.h>
#include <string>

#include "content/restore_progress.h"
#include "content/subtree_restore.h"
#include "foundation/anchored_folder.h"
#include "pkgctl/db/records.h"
#include "pkgctl/db/view_db.h"

// ResolveNodeObject: the object names neither an id nor a path, its id or
// its "sync_id" is not decimal text, its path is not a node path
// (request_nodes.h), or its "name" is not one valid name (not empty, no
// '/', not "." or "..", none of the characters a restored name may not
// hold).
inline constexpr int kBadNodeObject = -101;

// The node `object` names, looked up in the view: by id when "node_id" is
// given (and then a given "path" must be exactly that node's path), else
// by "path". So the path that an access check judges is the path of the
// node that is rebuilt. 0 with `node` filled; kBadNodeObject (nothing
// looked up) or kNodePathMismatch (request_nodes.h); else the store's
// negative code (kErrNoEntry for no such node). `node` is written only on
// success.
int ResolveNodeObject(db::ViewDBInterface& view, const Json::Value& object, db::Node& node);

// ResolveNodeObject for one object of a PrepareNodes list, logged as
// PrepareNodes logs it: 0 with `node` filled, or -1 (logged).
int ResolveListedNode(db::ViewDBInterface& view, const Json::Value& object, db::Node& node);

// Rebuilds every node object of `nodes` (a JSON array) into the held folder
// dest, by descriptor, each as its "name" there: a folder with its whole sub-tree, a file in the
// chosen version. A name that clashes (ASCII case ignored) with one given
// earlier in this call gets a numbered form ("a (1).txt"), never one that
// another object asks for. flags: version_restore.h (kRestoreMacMetadata).
// With `progress`, current grows by one per rebuilt item and the progress
// file is rewritten. Below a folder only the nodes `admit` takes are
// rebuilt (PrepareSubDirNodes); the named nodes themselves are the
// caller's to judge. 0, or -1 (logged) at the first object that cannot be
// resolved (ResolveNodeObject) or rebuilt; what was rebuilt before stays
// in dest.
int PrepareNodes(db::ViewDBInterface& view, const HeldFolder& dest, const Json::Value& nodes, int flags,
                 RestoreProgress* progress, const ChildFilter& admit = {});

// Whether `node` may be restored to `local` (its place on disk), judged on
// what the destination's examination found there (`occupant`, null for
// nothing: RestoreDestination::Occupant; the path is not examined again):
// 0 when nothing is there, or when the node is a file and a regular file
// is there (it is replaced); -1 (logged) when the node is a folder and
// anything is there, or when the node is a file and something other than
// a regular file is there.
int ResotrEnvCheck(const db::Node& node, const struct stat* occupant, const std::string& local);

// The number of items a restore of the node creates: the node itself and
// every node below it, removed ones included. 0 with `count` set; -1
// (logged) when the store cannot count, `count` untouched.
int GetRestoreNodeCount(db::ViewDBInterface& view, uint64_t node_id, unsigned& count);
