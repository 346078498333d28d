/*
 * Resolves the node objects of a request against the store and rebuilds them, one after another,
 * in a folder held open by descriptor. PrepareNodes passes each object through ResolveListedNode,
 * which wraps ResolveNodeObject, then creates the file or folder and, for a folder, descends into
 * it. The same progress record is handed down to the sub-tree step. The occupant check and the
 * item count stand apart from that path and write nothing to disk.
 */
#include "adminapi/prepare_nodes.h"

#include "adminapi/handler_log.h"
#include "adminapi/json_access.h"
#include "adminapi/request_nodes.h"
#include "content/conflict_names.h"
#include "content/restore_path_check.h"
#include "content/version_restore.h"
#include "content/subtree_restore.h"
#include "foundation/fd_io.h"
#include "pkgctl/db/errors.h"
#include "pkgctl/db/filters.h"

namespace {

// A name to create in a folder: exactly one component the restore accepts.
bool IsOneValidName(const std::string& name)
{
    return !name.empty() && name.find('/') == std::string::npos && IsValidPathName(name);
}

}  // namespace

int ResolveNodeObject(db::ViewDBInterface& view, const Json::Value& object, db::Node& node)
{
    if (!IsOneValidName(JsonText(object, "name")))
        return kBadNodeObject;
    uint64_t id = 0;
    const bool by_id = !JsonNullOrAbsent(object, "node_id");
    // Zero is refused as an id because, in the lookup by path below, id 0 stands for none given.
    if (by_id && (!JsonU64(object, "node_id", id) || id == 0))
        return kBadNodeObject;
    // Parsed only to refuse malformed text before any lookup; the value is dropped here and
    // PrepareNodes reads it again.
    uint64_t version = 0;
    if (!JsonNullOrAbsent(object, "sync_id") && !JsonU64(object, "sync_id", version))
        return kBadNodeObject;
    const std::string path = GetNodePath(JsonText(object, "path"));
    if (!path.empty()) {
        // With both given, the id goes along with the path, so a disagreement comes back as
        // kNodePathMismatch.
        const int rc = ResolveRequestedNode(view, path, id, node);
        return rc == db::kErrInvalidArgument ? kBadNodeObject : rc;
    }
    if (!by_id)
        return kBadNodeObject;
    return view.QueryNode(id, node, 1);
}

int ResolveListedNode(db::ViewDBInterface& view, const Json::Value& object, db::Node& node)
{
    const int rc = ResolveNodeObject(view, object, node);
    if (rc == kBadNodeObject || rc == kNodePathMismatch) {
        HandlerSyslog(3141, "PrepareNodes: Invalid parameter.\n");
        return -1;
    }
    if (rc != 0) {
        HandlerSyslog(3135, "PrepareNodes: QueryNode(%s) failed", JsonText(object, "path").c_str());
        return -1;
    }
    return 0;
}

int PrepareNodes(db::ViewDBInterface& view, const HeldFolder& dest, const Json::Value& nodes, int flags,
                 RestoreProgress* progress, const ChildFilter& admit)
{
    if (!nodes.isArray())
        return -1;
    // All names are reserved before the first is taken. For "a.txt", "A.txt", "a (1).txt", the
    // second clashes with the first but cannot become "a (1).txt", since the third object asks for
    // that.
    ConflictNames names;
    for (const Json::Value& object : nodes)
        names.Reserve(JsonText(object, "name"));
    for (const Json::Value& object : nodes) {
        db::Node node;
        if (ResolveListedNode(view, object, node) < 0)
            return -1;
        uint64_t version = 0;  // null or absent: the newest
        // The result needs no check: ResolveListedNode has already refused a "sync_id" that does
        // not parse.
        JsonU64(object, "sync_id", version);
        const std::string name = names.Take(JsonText(object, "name"));
        const unsigned long long id = node.id;
        const bool is_dir = JsonBool(object, "is_dir", false);
        if (is_dir && PrepareDirNode(view, node.id, version, dest, name, flags) < 0) {
            HandlerSyslog(3175, "PrepareNodes: Failed to PrepareFileNode '%llu'.\n", id);
            return -1;
        }
        if (!is_dir && PrepareFileNode(view, node.id, version, dest, name, flags) < 0) {
            HandlerSyslog(3162, "PrepareNodes: Failed to PrepareFileNode '%llu'.\n", id);
            return -1;
        }
        // Counts the named item alone, before its sub-tree is rebuilt.
        if (progress) {
            progress->current += 1;
            WriteProgress(RestoreProgressPath(), *progress);
        }
        if (!is_dir)
            continue;
        // The folder must exist by now, so this follows PrepareDirNode. Opening it relative to
        // dest.fd keeps the descent inside the held folder, and the descriptor is closed when this
        // iteration ends.
        const ScopedFd folder(OpenFolderAt(dest.fd, name));
        if (folder.get() < 0 ||
            PrepareSubDirNodes(view, node.id, {folder.get(), dest.path + "/" + name}, flags, progress, admit) < 0) {
            HandlerSyslog(3185, "PrepareNodes: Failed to PrepareSubDirNodes '%llu'.\n", id);
            return -1;
        }
    }
    return 0;
}

int ResotrEnvCheck(const db::Node& node, const struct stat* occupant, const std::string& local)
{
    if (!occupant)
        return 0;
    if (node.flags & db::kNodeDirectory) {
        HandlerSyslog(3225, "Restore a dir but local syncfolder has same file name '%s', abort.\n",
                      local.c_str());
        return -1;
    }
    // Reached only for file nodes.
    if (S_ISREG(occupant->st_mode))
        return 0;
    HandlerSyslog(3232, "Restore a file but local is dir '%s', abort.\n", local.c_str());
    return -1;
}

int GetRestoreNodeCount(db::ViewDBInterface& view, uint64_t node_id, unsigned& count)
{
    db::SearchNodeFilter filter;
    filter.node_id = node_id;
    filter.recursive = true;
    filter.kind_mask = db::kKindAll;
    filter.state_mask = db::kStateAll;
    filter.limit = 0;
    filter.offset = 0;
    unsigned below = 0;
    if (view.CountNode(filter, below) < 0) {
        HandlerSyslog(3259, "Fail to get list node count for node: %llu.",
                      static_cast<unsigned long long>(node_id));
        return -1;
    }
    // The count covers only what lies below the node, so the node itself is added: 4 below give 5,
    // and a plain file gives 1.
    count = below + 1;
    return 0;
}
