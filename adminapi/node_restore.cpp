// "restore_node": one node (a file at a chosen version, or a folder with its
// sub-tree) rebuilt and put back into the synced folder. One restore at a
// time on the whole appliance: the progress file is the lock, and its
// record is what "restore_polling" shows.
//
// Until the final move the synced folder is not touched: the node (with
// any of its folders that are gone from disk) is rebuilt in a working
// folder beside it (same volume) and moved into place in one step that
// never replaces what it finds (restore_destination.h), so every earlier
// failure leaves the synced folder as it was and nothing there is removed.
// The destination's folders are held from the access check to the move.
// A non-administrator's folder restore rebuilds only what she may read.
#include <cerrno>
#include <cstring>

#include "adminapi/access_checks.h"
#include "adminapi/handler_log.h"
#include "adminapi/json_access.h"
#include "adminapi/prepare_nodes.h"
#include "adminapi/request_nodes.h"
#include "adminapi/tarnwell_handler.h"
#include "content/index_notice.h"
#include "content/restore_destination.h"
#include "content/restore_progress.h"
#include "content/restore_work_folder.h"
#include "content/version_restore.h"
#include "foundation/fd_io.h"
#include "foundation/scratch_folder.h"
#include "foundation/logger.h"
#include "foundation/path.h"
#include "pkgctl/db/manager.h"

namespace {

constexpr int kLogTypeNodeRestored = 4;

}  // namespace

void TarnwellHandler::RestoreNode(const Json::Value& body)
{
    Json::Value result(Json::objectValue);
    std::vector<db::Log> records;
    const std::string progress_path = RestoreProgressPath();
    RestoreProgress progress;
    progress.status = 1;
    const int claim = ClaimProgress(progress_path, progress);
    if (claim != 0) {
        if (claim > 0) {
            HandlerSyslog(3292, "Another restore task processing\n");
            SetError(result, "warning", "restore_single_task");
        } else {
            SetError(result, "warning", "err_sys");
        }
        // Another restore's file (or none we could make): left as it is.
        ReplyAfterAudit(result, false, records);
        return;
    }
    ScratchFolder work;
    const bool success = RestoreClaimedNode(body, result, progress, work, records);
    WriteAuditLogs(records);
    work.Remove();  // by descriptor, only the folder this request made
    ReleaseProgress(progress_path);
    SetSuccess(result, success);
    WriteResponse(result, kJsonContentType);
}

bool TarnwellHandler::RestoreClaimedNode(const Json::Value& body, Json::Value& result,
                                         RestoreProgress& progress, ScratchFolder& work,
                                         std::vector<db::Log>& records)
{
    const std::string login = m_web.GetLoginUserName();
    const std::string target = JsonText(body, "target");
    const Json::Value* nodes = JsonMember(body, "nodes");
    if (!nodes || !nodes->isArray() || nodes->size() != 1) {
        HandlerSyslog(3303, "Invaild node count\n");
        return false;
    }
    const Json::Value& object = (*nodes)[0];
    if (!CheckServiceEnabled(result, login)) {
        HandlerSyslog(3308, "Can not be apply.");
        return false;
    }
    if (!IsShareMounted(target)) {
        HandlerSyslog(3313, "Share is not mounted");
        SetError(result, "warning", "error_not_mounted");
        return false;
    }
    UserInfo account;
    if (CheckUserAccess(target, account, result, true) < 0) {
        HandlerSyslog(3319, "Fail to get Tarnwell info: Retreiving target '%s', login as '%s'", target.c_str(),
                      login.c_str());
        return false;
    }
    db::ViewDBInterface view;
    if (db::Manager::GetViewDB(account.view_id, view) < 0) {
        Logger::Log(3, "default_component", "[ERROR] tarnwell(%d): Failed to open view db with view_id %llu\n",
                    3326, static_cast<unsigned long long>(account.view_id));
        return false;
    }

    // The node is looked up first, so the access check judges the path of
    // the node that is rebuilt, not a path the request merely states.
    db::Node node;
    const int found = ResolveNodeObject(view, object, node);
    if (found == kBadNodeObject || found == kNodePathMismatch) {
        HandlerSyslog(3359, "Invaild parameters.\n");
        return false;
    }
    if (found != 0) {
        uint64_t id = 0;
        if (JsonU64(object, "node_id", id))
            HandlerSyslog(3348, "Failed to QueryNode '%llu'\n", static_cast<unsigned long long>(id));
        else
            HandlerSyslog(3355, "QueryNode(%s) failed\n", JsonText(object, "path").c_str());
        return false;
    }
    // The item goes into the node's own folder under the request's name
    // (one plain name, ResolveNodeObject checked it): the caller needs the
    // write right on the node and on what that name replaces or creates.
    const std::string name = JsonText(object, "name");
    const std::string dest_path = (DirName(node.path) == "/" ? "" : DirName(node.path)) + "/" + name;
    // The destination's folders are opened (from the synced folder, itself
    // opened once from its volume down, without following a link) and held
    // before the access check judges them; after the check, and again at
    // the move, every name on the way must still hold the folder opened
    // there, so the check and the move meet the same folders.
    const std::string view_dir = DirName(node.path);
    const std::string dest_dir = NormalizePath(account.watch_path + view_dir);
    const std::string local = dest_dir + "/" + name;
    const ScopedFd watch_fd(OpenWatchFolder(account.watch_path));
    const HeldFolder watch{watch_fd.get(), account.watch_path};
    RestoreDestination destination;
    const bool examined = watch_fd.get() >= 0 && destination.Examine(watch, dest_dir, name) == 0;
    if (!m_web.IsAdmin() && !CheckNodeAccess(view, account, {node}, {dest_path}, result, true)) {
        SetError(result, "warning", "error_privilege_not_enough");
        return false;
    }

    uint64_t sync_id = 0;
    if (JsonU64(object, "sync_id", sync_id) && !(node.flags & db::kNodeRemoved) && sync_id == node.sync_id &&
        dest_path == node.path)
        return true;  // that version is what the synced folder holds already

    if (!examined) {
        HandlerSyslog(__LINE__, "Restore destination '%s' is not in the synced folder\n", dest_dir.c_str());
        SetError(result, "warning", "err_sys");
        return false;
    }
    if (!destination.StillInPlace()) {
        HandlerSyslog(__LINE__, "Restore destination '%s' changed while it was checked\n", dest_dir.c_str());
        SetError(result, "warning", "restore_conflict");
        return false;
    }
    if (ResotrEnvCheck(node, destination.Occupant(), local) < 0) {
        HandlerSyslog(3377, "Fail to pass ResotrEnvCheck\n");
        SetError(result, "warning", "restore_conflict");
        return false;
    }
    // A folder restore by a non-administrator rebuilds only the children
    // she may read, as her download of it would.
    UserInfo caller;
    ChildFilter readable;
    if (!ReadableChildren(view, account, caller, result, "restore_node", readable))
        return false;
    const bool is_dir = node.flags & db::kNodeDirectory;
    // A file version takes the place of the file that is there now; a
    // folder never replaces anything.
    if (!is_dir)
        destination.AllowReplacingFile();

    // This request owns the progress file, so no other restore is using a
    // working folder: those left by killed restores can go.
    RemoveAbandonedWorkFolders(watch);
    if (MakeRestoreWorkFolder(watch, work) < 0) {
        const int error = errno;
        Logger::Log(3, "default_component", "[ERROR] tarnwell(%d): mkdir(%s): %s (%d)\n", 333,
                    RestoreWorkRoot(account.watch_path).c_str(), strerror(error), error);
        HandlerSyslog(3383, "Fail to CreateDownloadFolder\n");
        SetError(result, "warning", "err_sys");
        return false;
    }

    unsigned count = 0;
    if (GetRestoreNodeCount(view, node.id, count) < 0) {
        HandlerSyslog(3392, "Fail to get RestoreNodeCount\n");
        SetError(result, "warning", "err_sys");
        return false;
    }
    progress.total = count;
    WriteProgress(RestoreProgressPath(), progress);

    // Folders of the destination that are gone are rebuilt with the item.
    HeldFolder build;
    if (destination.PrepareMissingFolders(view, view_dir, work.held(), kRestoreMacMetadata, build) < 0 ||
        PrepareNodes(view, build, *nodes, kRestoreMacMetadata, &progress, readable) < 0) {
        HandlerSyslog(3403, "Fail to PrepareNodes\n");
        SetError(result, "warning", "err_sys");
        return false;
    }
    const int moved = destination.MoveIn(work.held());
    if (moved == kDestinationTaken) {
        HandlerSyslog(__LINE__, "Restore destination '%s' was taken while the restore ran\n", local.c_str());
        SetError(result, "warning", "restore_conflict");
        return false;
    }
    if (moved < 0) {
        HandlerSyslog(3419, "Fail to move files.\n");
        SetError(result, "warning", "err_sys");
        return false;
    }

    // Folders that came back with the item are new to the index as well.
    if (is_dir || destination.MovedPath() != local)
        NotifyIndexAddTree(destination.MovedPath());
    else
        NotifyIndexAdd(local);
    db::Log entry;
    entry.type = kLogTypeNodeRestored;
    entry.view_id = account.view_id;
    entry.share_name = account.name;
    entry.share_type = account.user_type;
    entry.s_args = {node.path};
    entry.p_args = {std::to_string(node.id), is_dir ? "1" : "0"};
    records.push_back(std::move(entry));
    return true;
}
