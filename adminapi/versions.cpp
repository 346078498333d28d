// "version_enum": the stored versions of one node, newest first.
#include <algorithm>

#include "adminapi/access_checks.h"
#include "adminapi/form_numbers.h"
#include "adminapi/handler_log.h"
#include "adminapi/request_nodes.h"
#include "adminapi/tarnwell_handler.h"
#include "foundation/logger.h"
#include "pkgctl/db/manager.h"
#include "pkgctl/db/view_db.h"

namespace {

constexpr const char* kComponent = "default_component";
// ListVersion's mode after a lookup by path, and for an id from the form.
constexpr int kListAfterLookup = 1;
constexpr int kListById = 0;

Json::Value VersionItem(const db::Version& version, const std::string& path, unsigned index)
{
    Json::Value item(Json::objectValue);
    item["path"] = path;
    item["hash"] = version.hash;
    item["size"] = static_cast<Json::UInt64>(version.size);
    item["syncid"] = static_cast<Json::UInt64>(version.sync_id);
    item["version_idx"] = index;
    item["version_updater"] = version.updater;
    item["create_time"] = version.ctime;
    item["modify_time"] = version.mtime;
    return item;
}

}  // namespace

void TarnwellHandler::VersionEnum()
{
    const std::string login = m_web.GetLoginUserName();
    const std::string path = GetNodePath(m_web.InText("path", ""));
    const uint64_t node_id = FormNodeId(m_web.In("node_id", "0"));
    const std::string target = m_web.In("target", "");

    Json::Value result(Json::objectValue);
    auto reply = [&](bool success) {
        SetSuccess(result, success);
        WriteResponse(result, kJsonContentType);
    };
    // A path that is not a plain node path is refused before any check.
    if (login.empty() || !IsNodePath(path) || target.empty()) {
        HandlerSyslog(2954, "Invalid user or path");
        return reply(false);
    }
    if (!IsShareMounted(target)) {
        HandlerSyslog(2959, "Share is not mounted");
        SetError(result, "warning", "error_not_mounted");
        return reply(false);
    }
    UserInfo account;
    if (CheckUserAccess(target, account, result, true) < 0) {
        HandlerSyslog(2965, "Fail to get Tarnwell info: Retreiving target '%s', login as '%s'",
                      target.c_str(), login.c_str());
        return reply(false);
    }
    db::ViewDBInterface view;
    if (db::Manager::GetViewDB(account.view_id, view) < 0) {
        Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): Failed to open view db with view_id %llu\n", 2972,
                    static_cast<unsigned long long>(account.view_id));
        return reply(false);
    }
    // The node listed is the node checked: an id from the form must name a
    // node of that path. A path the caller may not see is refused alike
    // whether it holds the node or not.
    db::Node node;
    const int found = ResolveRequestedNode(view, path, node_id, node);
    if (!m_web.IsAdmin() && !(found == 0 ? CheckNodeAccess(view, account, {node}, {}, result, false)
                                         : CheckNodeAccess(view, account, {}, {path}, result, false))) {
        result.removeMember("errinfo");
        SetError(result, "warning", "error_privilege_not_enough");
        return reply(false);
    }
    if (found != 0) {
        HandlerSyslog(2993, "VersionEnum: QueryNode(%s) failed", path.c_str());
        return reply(false);
    }
    std::vector<db::Version> versions;
    const int mode = node_id == 0 ? kListAfterLookup : kListById;
    if (view.ListVersion(node.id, versions, mode) < 0) {
        HandlerSyslog(node_id == 0 ? 3000 : 3005, "Fail to get version list (%s) of user (%s)",
                      path.c_str(), login.c_str());
        return reply(false);
    }
    view.Return();
    std::reverse(versions.begin(), versions.end());

    bool removed = false;
    for (size_t i = 0; i < versions.size(); ++i) {
        if (versions[i].flags & db::kVersionRemoval)
            removed = true;
        else
            result["items"].append(VersionItem(versions[i], path, static_cast<unsigned>(i + 1)));
    }
    result["is_removed"] = removed;
    reply(true);
}
