// Deletion for good of removed nodes from a view's store: "delfile_forever"
// (chosen nodes by id) and "delfile_by_namefilter" (every removed node whose
// name matches a wildcard). Only the store changes; the synced folder on
// disk is never touched. Each deletion is recorded in the activity log.
#include "adminapi/handler_log.h"
#include "adminapi/json_access.h"
#include "adminapi/tarnwell_handler.h"
#include "pkgctl/user_manager.h"

namespace {

constexpr int kLogTypeNodeDeleted = 5;
constexpr int kLogTypeNodesDeletedByFilter = 6;

// An audit entry about the view: its owning account names it.
db::Log ViewAudit(uint64_t view_id, int type)
{
    db::Log entry;
    entry.type = type;
    entry.view_id = view_id;
    UserInfo owner;
    // An unknown view leaves the owner empty; the entry is still written.
    UserManager::GetUserByDefaultView(view_id, owner);
    entry.share_name = owner.name;
    entry.share_type = owner.user_type;
    return entry;
}

}  // namespace

void TarnwellHandler::DelfileForever(const Json::Value& body)
{
    Json::Value result(Json::objectValue);
    std::vector<db::Log> records;
    db::ViewDBInterface view;
    // Administrators, or a caller in the own view.
    if (!OpenTargetView(JsonText(body, "target"), view, result, 2160, 2170)) {
        ReplyAfterAudit(result, false, records);
        return;
    }
    const Json::Value* list = JsonMember(body, "fileinfo");
    const Json::Value none(Json::arrayValue);
    const Json::Value& fileinfo = list && list->isArray() ? *list : none;
    const std::string login = m_web.GetLoginUserName();
    bool success = true;
    for (const Json::Value& item : fileinfo) {
        uint64_t id = 0;
        if (!JsonU64(item, "node_id", id)) {
            // Not an id: nothing to delete, so nothing may be guessed.
            HandlerSyslog(__LINE__, "Invalid node_id in fileinfo");
            SetError(result, "warning", "err_sys");
            continue;
        }
        db::Node node;
        const bool found = view.QueryNode(id, node, 1) == 0;
        if (found && !(node.flags & db::kNodeRemoved)) {
            HandlerSyslog(2183, "Try to remove a file which still exists from db, node_id (%llu)",
                          static_cast<unsigned long long>(id));
            SetError(result, "warning", "err_sys");
            continue;
        }
        if (view.DeleteNode(id) < 0) {
            HandlerSyslog(2190, "Fail to remove versions (%s)", login.c_str());
            SetError(result, "warning", "err_sys");
            success = false;
            break;
        }
        db::Log entry = ViewAudit(view.getViewId(), kLogTypeNodeDeleted);
        entry.s_args = {found ? node.path : ""};
        entry.p_args = {std::to_string(id), found && (node.flags & db::kNodeDirectory) ? "1" : "0"};
        records.push_back(std::move(entry));
    }
    view.Return();
    ReplyAfterAudit(result, success, records);
}

void TarnwellHandler::DelfileByNamefilter()
{
    Json::Value result(Json::objectValue);
    std::vector<db::Log> records;
    db::ViewDBInterface view;
    bool success = false;
    if (OpenTargetView(m_web.In("target", ""), view, result, 2024, 2035, 2030)) {
        db::DeleteNodeFilter filter;
        // The store takes the text as a bound wildcard pattern, never as SQL.
        filter.name_pattern = m_web.In("name_filter", "");
        filter.kind_mask = db::kKindAll;
        const int deleted = view.DeleteNodes(filter);
        if (deleted < 0) {
            HandlerSyslog(2040, "Fail to remove all versions (%d)", deleted);
            SetError(result, "warning", "err_sys");
        } else {
            db::Log entry = ViewAudit(view.getViewId(), kLogTypeNodesDeletedByFilter);
            entry.s_args = {filter.name_pattern};
            records.push_back(std::move(entry));
            success = true;
        }
        view.Return();
    }
    ReplyAfterAudit(result, success, records);
}
