// The nodes a request names: view paths taken from form fields or bodies,
// and the node an action acts on when a request names it by id.
//
// A node path is the path of a node within its view: "/" for the root, else
// "/" followed by names joined by single "/". No name is empty, "." or "..",
// and no byte of it is a control character (below 0x20, or 0x7F; NUL
// included). Only such paths reach a disk path (the view's folder on disk
// + the node path) or a path check.
#pragma once

#include <cstdint>
#include <string>

#include "pkgctl/db/records.h"
#include "pkgctl/db/view_db.h"

// The request's path text with repeated and trailing slashes removed and a
// missing leading "/" put in front: "a//b/" -> "/a/b", "/" -> "/". An empty
// text stays "" (it never becomes the root). Nothing else is changed:
// "." and ".." stay, for IsNodePath to refuse.
std::string GetNodePath(const std::string& path);

// True for a node path (above); false for "" and for anything else.
bool IsNodePath(const std::string& path);

// ResolveRequestedNode: the id names a node of another path.
inline constexpr int kNodePathMismatch = -100;

// The node a request names by its path and, when `node_id` is not 0, by its
// id as well. With an id, that node is looked up and must have exactly
// `path` (a path may be held by one live node and any number of removed
// ones, so the id chooses among them); without one, the node of `path`
// (the live one, else the removed one added last). So an action acts on
// the node whose path it checked.
// 0 with `node` filled; kErrInvalidArgument when `path` is not a node path
// (nothing looked up); kErrNoEntry for no such node; kNodePathMismatch when
// the id's node has another path; another negative code when the store
// fails. `node` is written only on success.
int ResolveRequestedNode(db::ViewDBInterface& view, const std::string& path, uint64_t node_id,
                         db::Node& node);
