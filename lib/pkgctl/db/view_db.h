// ViewDBInterface: a handle on the node and version store of one view,
// bound by Manager::GetViewDB and released by Return() or when the handle
// goes out of scope. A handle that is not bound (or that Manager::Destroy
// released) answers every call with kErrInvalidArgument.
//
// Results: 0 (or a non-negative count) on success, a negative code of
// errors.h on failure. Rules the callers rely on (README.md has them all):
// - QueryNode finds removed nodes too; by path it prefers the live node,
//   else the most recently added removed node of that path.
// - SearchNode/CountNode: see SearchNodeFilter; CountNode ignores limit and
//   offset. An unknown folder id gives an empty list.
// - ListVersion gives the versions oldest first (ascending sync id).
// - DeleteNode removes a removed node, everything below it and their
//   versions; an unknown id succeeds; a live node is refused.
// - DeleteNodes removes only removed nodes (and what lies below them).
// - RotateNode drops the versions beyond the view's rotation count; a
//   repeat finds nothing more to drop and returns 0.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pkgctl/db/filters.h"
#include "pkgctl/db/records.h"

namespace db {

namespace internal {
struct ViewStore;
}

class ViewDBInterface {
public:
    ViewDBInterface();
    ~ViewDBInterface();
    ViewDBInterface(const ViewDBInterface&) = delete;
    ViewDBInterface& operator=(const ViewDBInterface&) = delete;

    // `mode` is accepted for the callers' sake and does not change the
    // lookup. 0 found, kErrNoEntry (-3) no such node, other negative failure.
    int QueryNode(uint64_t id, Node& out, int mode);
    int QueryNode(const std::string& path, Node& out, int mode);

    // out is replaced on success. 0 or a negative code.
    int SearchNode(const SearchNodeFilter& filter, std::vector<Node>& out);
    int CountNode(const SearchNodeFilter& filter, unsigned& count);
    // The folders from the root down to the node itself (root first).
    // kErrNoEntry for an unknown node.
    int QueryParentNodes(uint64_t id, std::vector<Node>& out);

    // Every version of the node, oldest first (out replaced); an unknown
    // node gives an empty list. `mode` does not change the result.
    int ListVersion(uint64_t node_id, std::vector<Version>& out, int mode);
    // The version with that sync id; kErrNoEntry when there is none.
    int OpenVersion(uint64_t node_id, uint64_t sync_id, Version& out);

    // 0 (also for an unknown id); kErrInvalidArgument for a live node.
    int DeleteNode(uint64_t id);
    // Number of matching removed nodes deleted (0 for an empty pattern).
    int DeleteNodes(const DeleteNodeFilter& filter);

    // Versions to keep per file from now on; any int is stored, below 1
    // means 1 (README.md). 0 or a negative code.
    int SetRotateCount(int count);
    // The view's own count, or the package default when it has none.
    int GetRotateCount(int& count);
    // Drops old versions of one node (rule in README.md). With
    // rotate_removed false a removed node is left alone. Number of versions
    // dropped (0 = nothing to do, also for an unknown node) or a negative code.
    int RotateNode(uint64_t node_id, bool rotate_removed);

    uint64_t getRootNodeId() const;  // 0 when not bound
    uint64_t getViewId() const;      // 0 when not bound

    bool IsBound() const;
    // Releases the handle; 0 (also when it was not bound).
    int Return();

private:
    friend class Manager;
    internal::ViewStore* Store() const;

    std::shared_ptr<internal::ViewStore> store_;
    uint64_t generation_ = 0;
};

}  // namespace db
