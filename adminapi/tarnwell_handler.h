// TarnwellHandler: the request handler of adminapi. One per process, built
// on main's stack; Process() is the request entry.
//
// Every JSON reply holds "success" and, on failure, "errinfo" with "sec",
// "key" and, where given, "line" and "msg"; an action's data stand beside
// "success". An action builds one result, sets "errinfo" on failure, then
// calls SetSuccess and WriteResponse once.
//
// Package stores: the dispatcher opens them before an action that needs them
// and closes them afterwards; WriteAuditLogs closes them earlier (it is the
// last use of the stores in a request). m_db_opened tells whether they are
// open.
#pragma once

#include <json/value.h>
#include <string>
#include <vector>

#include "adminapi/cgi/browser_info.h"
#include "adminapi/cgi/http_file_outputer.h"
#include "adminapi/cgi/server_form_handler.h"
#include "content/restore_progress.h"
#include "content/subtree_restore.h"
#include "foundation/scratch_folder.h"
#include "pkgctl/db/records.h"
#include "pkgctl/db/view_db.h"
#include "pkgctl/user_records.h"

struct UserQuery;
class BatchRunLock;

// The content type of every JSON reply.
inline constexpr const char* kJsonContentType = "text/plain; charset=\"UTF-8\"";

class TarnwellHandler : public ServerFormHandler {
public:
    explicit TarnwellHandler(cgi::CgiReply& reply = cgi::StdoutReply(), int input_fd = 0);
    ~TarnwellHandler() override;

    void Process() override;
    virtual bool IsAuthorized();

    void DispatchForm();
    void DispatchJson(Json::Value& body);

    // Reply helpers.
    static void SetSuccess(Json::Value& result, bool success);
    static void SetErrorLine(Json::Value& result, const char* sec, const char* key, int line);
    static void SetError(Json::Value& result, const char* sec, const char* key);
    static void SetErrorMsg(Json::Value& result, const std::string& sec, const std::string& key,
                            const std::string& msg);
    void WriteResponse(const Json::Value& result, const char* content_type);
    // For actions only administrators may run: true, with the reply written
    // (false, "err_admin_only"), when the caller is not one; else false.
    bool RefusedUnlessAdmin();

    // Stamps each record with the logged-in user, inserts it into the
    // activity log (opening the stores when needed), then closes the stores.
    // Failures are logged only.
    void WriteAuditLogs(std::vector<db::Log>& records);
    // The end of a state-changing action: the audit writer over `records`
    // (also when empty), then "success" and the one reply.
    void ReplyAfterAudit(Json::Value& result, bool success, std::vector<db::Log>& records);

    // Downloads (downloads.cpp). The header lines of downloads.h's
    // DownloadHeaderLines for this request's browser.
    void WriteDownloadHeaders(const char* name, bool ranges);
    // The regular file `file` of the held folder dir_fd (opened there
    // without following a link) as the download `name`. 0; -1 (logged)
    // when it could not be sent (after the header lines: the reply ends
    // with a "Status: 500" instead of a body).
    int SendFile(const std::string& name, int dir_fd, const std::string& file);
    // The held folder dir_fd zipped by the appliance's zip command, which
    // runs with it as its working folder (fchdir: no path leads there;
    // stored, recursive, what links point to, the user's code page for the
    // names) and streamed as the download `name`. 0 once the download has
    // begun (a zip failing later is logged only; the body is then cut
    // short); -1 with nothing written when zip cannot enter the folder,
    // cannot start or writes nothing, so the caller may still reply.
    int SendZip(const std::string& name, int dir_fd);

    // Actions ("rotate_cnt_set", "rotate_cnt_reset").
    void RotateCntSet(const Json::Value& body);
    void RotateCntReset(const Json::Value& body);

    // Update-server link (update_link.cpp): "client_link_get". WriteToStream
    // is libcurl's body callback: appends size x count bytes to the
    // std::string at `user` and returns that count, or 0 (ending the
    // transfer) when the string would exceed kInstallerAnswerMax.
    void ClientLinkGet();
    static size_t WriteToStream(void* data, size_t size, size_t count, void* user);
    // Directory services (directory_services.cpp):
    // "directory_service_status_get".
    void DirectoryServiceStatusGet();

    // Users and privileges (privileges.cpp), administrators only:
    // "privilege_enum", "privilege_save", "list_enabled_user".
    void PrivilegeEnum();
    void PrivilegeSave(const Json::Value& body);
    void ListEnabledUser();
    // The sync account a request works on, checked with system-log lines
    // only: "@" + share (administrators only) gives the shared folder's
    // row, anything else the caller's own. 0 with `out` filled; -1 when
    // refused, not enabled or on a database error.
    int CheckAccessSyslog(const std::string& share, UserInfo& out);

    // Batch enabling (batch_enabling.cpp). "batch_all_action"
    // (administrators): starts a detached child that enables or disables
    // every user of one kind matching a query, and replies at once with
    // "batch_all_status" "enabling" or "disabling"; refused with
    // "err_batch_running" while a batch runs. "batch_all_polling" (anyone,
    // no stores): "batch_all_status" "idle", or the running batch's status
    // word with "progress" and "total".
    void BatchAllAction(const Json::Value& body);
    void BatchAllPolling();

    // The gate of the user-facing actions: true when the package is enabled
    // and ready, `user_name` may use it (administrators always may) and no
    // volume is frozen by a full disk; otherwise false with "errinfo" set in
    // `result` ("err_sys" when the status cannot be read,
    // "err_nq_service_disabled", or sec "pelq" key "diskfull_desc").
    bool CheckServiceEnabled(Json::Value& result, const std::string& user_name);

    // Service state, relay and diagnose (service_state.cpp): "user_check",
    // "tarnwl_load", "vesksrv_load", "vesksrv_save", "freeze_resume",
    // "diagnose".
    void UserCheck();
    void TarnwlLoad();
    void VesksrvLoad();
    void VesksrvSave();
    void FreezeResume();
    void GetDiagnosePack();

    // Access checks (access_checks.cpp, access_checks.h).
    int CheckUserAccess(const std::string& target, UserInfo& out, Json::Value& result,
                        bool allow_non_admin);
    int CheckLoginUserAccess(const std::string& target, uint64_t& view_id, Json::Value& result,
                             bool allow_non_admin);
    // Nodes and places of a view (path_privilege.cpp); administrators
    // always may. CheckPrivilege (node): may `caller` read (or, with
    // `write`, write) `node` of the view of `target`? Only when both the
    // ACLs and Unix modes on disk from the object up to the view's root
    // (a level gone from disk by its live node in the store; a removed
    // level of the node, or a level neither on disk nor live, is a gap:
    // then by the nearest existing level above the last gap) and those the
    // store keeps for the node and its stored folders grant it; what is on
    // disk can narrow the store's facts, never widen them. Other nodes of
    // the same path are not judged. CheckPlacePrivilege: the place `path`
    // (something to create or replace there) by the disk's chain alone,
    // from what is there now (a level gone from disk by its live node;
    // removed nodes are not judged). CheckPrivilege (path): the node the
    // path names (its live node, else the removed one added last), or the
    // place when no node holds it. A path that is not a plain node path, a
    // target without a folder on disk and a caller the platform cannot
    // load never may; a store failure or a damaged stored chain is false
    // (logged). CheckNodeAccess: every node of `nodes` and every place of
    // `places` for the logged-in user; false with the errinfo of
    // CheckUserAccess when the caller is not a sync user, else false
    // without errinfo when one is refused.
    bool CheckPrivilege(db::ViewDBInterface& view, const UserInfo& target, const UserInfo& caller,
                        const db::Node& node, bool write);
    bool CheckPlacePrivilege(db::ViewDBInterface& view, const UserInfo& target, const UserInfo& caller,
                             const std::string& path, bool write);
    bool CheckPrivilege(db::ViewDBInterface& view, const UserInfo& target, const UserInfo& caller,
                        const std::string& path, bool write);
    bool CheckNodeAccess(db::ViewDBInterface& view, const UserInfo& target, const std::vector<db::Node>& nodes,
                         const std::vector<std::string>& places, Json::Value& result, bool write);
    // The children a folder restore or download rebuilds for the logged-in
    // caller (readable_children.cpp): for an administrator `admit` stays
    // empty (every child); for anyone else `caller` is loaded and `admit`
    // takes a child only when CheckPrivilege lets `caller` read it (one left
    // out is logged under `action`). `admit` refers to view, target and
    // caller, which must outlive it. false with the errinfo of
    // CheckUserAccess when the caller is not a sync user.
    bool ReadableChildren(db::ViewDBInterface& view, const UserInfo& target, UserInfo& caller,
                          Json::Value& result, const char* action, ChildFilter& admit);

    // Tree and versions (node_listing.cpp, versions.cpp): "list_node",
    // "list_parent_node", "version_enum".
    void ListNode();
    void ListParentNode();
    void VersionEnum();

    // Activity log (activity_log.cpp): "log_enum" (one page of entries),
    // "log_delete" (administrators only; clears the log and writes one
    // audit entry of type 11), "event_enum" (a fixed sample, no stores).
    void LogEnum();
    void LogDelete();
    void EventEnum();

    // Restore and node download (node_restore.cpp, node_download.cpp,
    // restore_polling.cpp): "restore_node", "download_nodes" (0, or -1 with
    // nothing written when "nodeinfo" cannot be read), "restore_polling"
    // ("current" and "total" of the running restore; "success" alone when
    // none runs).
    void RestoreNode(const Json::Value& body);
    int DownloadNodes();
    void RunDownloadNodes() { DownloadNodes(); }  // its dispatch table row
    void RestorePolling();

    // Client sessions (clients.cpp): "client_enum", "client_unlink".
    void ClientEnum();
    void ClientUnlink();

    // Shared folders (shares.cpp): "share_enum", "share_save" and the sync
    // target lists "pelqshare_get", "pelqshare_get2", "pelqshare_get3".
    void ShareEnum();
    void ShareSave(const Json::Value& body);
    void PelqShareGet();
    void PelqShareGet2();
    void PelqShareGet3();

    // Deletion for good of removed nodes from a view's store, never from
    // the disk (node_deletion.cpp): "delfile_forever",
    // "delfile_by_namefilter" (POST only). Administrators, or a caller in
    // the own view; each deletion is recorded in the activity log.
    void DelfileForever(const Json::Value& body);
    void DelfileByNamefilter();

    // Settings page (configuration.cpp, administrators only): "config_load",
    // "config_set" (POST only; a field left out keeps its setting, numbers
    // out of range refuse the whole request, a volume change starts the
    // volume-change program), "database_delete" (POST only; refused while
    // the package is enabled; false when any part could not be removed).
    void ConfigLoad();
    void ConfigSet();
    void DatabaseDelete();
    // Settings profiles (profiles.cpp, administrators only): "list_profile",
    // "set_profile" (all or nothing; a malformed entry commits nothing).
    void ListProfile();
    void SetProfile(const Json::Value& body);
    // "load_extension" (file_manager_extension.cpp): any caller; opens and
    // closes the stores itself; success true in every case.
    void LoadExtension();

    bool db_opened() const { return m_db_opened; }

private:
    // Opens the stores when `action` needs them; false after replying
    // "err_sys" with `failure_line` when they cannot be opened.
    bool OpenStoresFor(const std::string& action, int failure_line);
    // Closes the stores when open; m_db_opened stays true when that fails.
    void CloseStores();
    // The "success": false reply with "errinfo" {"warning", key, line}.
    void ReplyError(const char* key, int line);
    // "Status: 405" (only POST allowed) with the "err_sys" reply.
    void ReplyMethodNotAllowed();
    // The batch child of BatchAllAction: its own stores, session and
    // standard streams, the users, the audit entries, the segment removed
    // and `run` released with it; then the process ends (exit code 0).
    [[noreturn]] void RunBatchChild(bool enable, const char* status, const UserQuery& query, BatchRunLock& run);
    // The common start of the tree actions: the service gate, the mount of
    // `target`, the caller's access (administrators only for a share), then
    // the target's view into `view`. false with "errinfo" set (none when the
    // view cannot be opened: logged with `view_line`); `not_mounted_line`
    // and `refused_line` (0: none) are the system-log lines of an unmounted
    // share and of a caller refused the target.
    bool OpenTargetView(const std::string& target, db::ViewDBInterface& view, Json::Value& result,
                        int not_mounted_line, int view_line, int refused_line = 0);
    // "restore_node" from step to step once this request owns the progress
    // file: true on success (or nothing to do); false with "errinfo" set
    // where the step gives a key. `work` is the working folder once made;
    // `records` gets the audit entry.
    bool RestoreClaimedNode(const Json::Value& body, Json::Value& result, RestoreProgress& progress,
                            ScratchFolder& work, std::vector<db::Log>& records);

    _tag_qova_browser_info_ m_browser;
    HTTPFileOutputer m_outputter;
    bool m_db_opened = false;
};
