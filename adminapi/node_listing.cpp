// "list_node" and "list_parent_node": the synced tree of a view as its
// store keeps it, removed nodes included. The disk is never read.
#include <strings.h>

#include <utility>

#include "adminapi/access_checks.h"
#include "adminapi/form_numbers.h"
#include "adminapi/handler_log.h"
#include "adminapi/request_nodes.h"
#include "adminapi/tarnwell_handler.h"
#include "foundation/logger.h"
#include "pkgctl/db/filters.h"
#include "pkgctl/db/manager.h"
#include "pkgctl/db/view_db.h"

namespace {

constexpr const char* kComponent = "default_component";
// The name the root of a user's view is shown under.
constexpr const char* kUserRootName = "Tarnwell";
// QueryNode's modes: by path, by id.
constexpr int kQueryByPath = 0;
constexpr int kQueryById = 1;

bool IsFolder(const db::Node& node) { return (node.flags & db::kNodeDirectory) != 0; }
bool IsRemoved(const db::Node& node) { return (node.flags & db::kNodeRemoved) != 0; }

Json::Value ChildItem(const db::Node& node)
{
    Json::Value item(Json::objectValue);
    // Sent as text because a JSON reader that keeps numbers as doubles would round ids above 2^53.
    item["node_id"] = std::to_string(node.id);
    item["name"] = node.name;
    // Drops the leading slash, so "/docs/a.txt" becomes "docs/a.txt" and "/" becomes "". The empty
    // test is needed because substr(1) throws on an empty string. ParentItem keeps the slash, so
    // the two path forms are not interchangeable.
    item["path"] = node.path.empty() ? "" : node.path.substr(1);
    item["mtime"] = node.mtime;
    item["v_file_size"] = static_cast<Json::UInt64>(node.size);
    item["is_dir"] = IsFolder(node);
    item["is_removed"] = IsRemoved(node);
    // A removed file's count leaves out its removal record: ver_cnt 3 is shown as 2. ListNode
    // skips removed files with ver_cnt of 1 or less, so the subtraction gives at least 1 there.
    // Folders carry the text "-", so this member is not always a number.
    if (IsFolder(node))
        item["ver_cnt"] = "-";
    else
        item["ver_cnt"] = IsRemoved(node) ? node.ver_cnt - 1 : node.ver_cnt;
    return item;
}

Json::Value ParentItem(const db::Node& node, const std::string& root_name)
{
    Json::Value item(Json::objectValue);
    item["node_id"] = std::to_string(node.id);
    item["name"] = node.path == "/" ? root_name : node.name;
    item["path"] = node.path;
    item["mtime"] = node.mtime;
    item["is_dir"] = IsFolder(node);
    item["is_removed"] = IsRemoved(node);
    item["ver_cnt"] = node.ver_cnt;
    return item;
}

}  // namespace

// Shared entry step for the actions that work on a view: service check, mount check, access check,
// then opening the store. True means `view` is open; on false the caller still has to send the
// reply, with whatever error `result` holds by then. The line arguments are only numbers printed
// in the log, and 0 for not_mounted_line or refused_line suppresses that message.
bool TarnwellHandler::OpenTargetView(const std::string& target, db::ViewDBInterface& view,
                                     Json::Value& result, int not_mounted_line, int view_line,
                                     int refused_line)
{
    if (!CheckServiceEnabled(result, m_web.GetLoginUserName()))
        return false;
    if (!IsShareMounted(target)) {
        if (not_mounted_line != 0)
            HandlerSyslog(not_mounted_line, "Share is not mounted");
        SetError(result, "warning", "error_not_mounted");
        return false;
    }
    uint64_t view_id = 0;
    // The view id comes from the access check and not from the request, so this must stay ahead of
    // GetViewDB: the store opened is the one the login was admitted to.
    if (CheckLoginUserAccess(target, view_id, result, false) < 0) {
        if (refused_line != 0)
            HandlerSyslog(refused_line, "Fail to get Tarnwell info. Retrieving target '%s', login as '%s'",
                          target.c_str(), m_web.GetLoginUserName().c_str());
        return false;
    }
    if (db::Manager::GetViewDB(view_id, view) < 0) {
        Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): Failed to open view db with view_id %llu\n",
                    view_line, static_cast<unsigned long long>(view_id));
        return false;
    }
    return true;
}

// Chooses the folder to list, fetches one page of nodes, counts with the same filter minus the
// paging, and then builds the items. Every exit goes through `reply`, which captures `result` by
// reference and so sends the errors set just before it.
void TarnwellHandler::ListNode()
{
    const std::string login = m_web.GetLoginUserName();
    Json::Value result(Json::objectValue);
    auto reply = [&](bool success) {
        SetSuccess(result, success);
        WriteResponse(result, kJsonContentType);
    };
    db::ViewDBInterface view;
    if (!OpenTargetView(m_web.In("target", ""), view, result, 2824, 2834))
        return reply(false);

    db::SearchNodeFilter filter;
    // node_id wins when both it and path are given. The nullptr default tells a parameter that was
    // not sent from one that was; with neither, filter.node_id keeps its initial value.
    if (const char* id = m_web.In("node_id", nullptr)) {
        filter.node_id = FormNodeId(id);
    } else if (m_web.In("path", nullptr)) {
        // A path that is not a plain node path is refused, never read as the root.
        const std::string path = GetNodePath(m_web.InText("path", ""));
        if (!IsNodePath(path)) {
            HandlerSyslog(__LINE__, "Invalid path (%s)", login.c_str());
            SetError(result, "warning", "err_sys");
            return reply(false);
        }
        db::Node folder;
        if (view.QueryNode(path, folder, kQueryByPath) == 0)
            filter.node_id = folder.id;
    }
    if (const char* pattern = m_web.In("pattern", nullptr))
        filter.pattern = pattern;
    filter.sort_by = m_web.In("sort_by", "mtime");
    // Case does not matter, and a missing value means descending; text other than "desc" sorts
    // ascending.
    filter.sort_direction =
        strcasecmp(m_web.In("sort_direction", "desc"), "desc") == 0 ? db::kSortDescending : db::kSortAscending;
    filter.kind_mask = db::kKindAll;
    filter.state_mask = db::kStateAll;
    filter.limit = FormInt(m_web.In("limit", "50"));
    filter.offset = FormInt(m_web.In("offset", "0"));
    filter.match_field = db::kMatchName;
    // Only the exact text "true" turns recursion on; "TRUE" or "1" leaves it off.
    filter.recursive = std::string(m_web.In("recursive", "false")) == "true";

    std::vector<db::Node> nodes;
    if (view.SearchNode(filter, nodes) != 0) {
        HandlerSyslog(2873, "Fail to list deleted nodes (%s)", login.c_str());
        SetError(result, "warning", "err_sys");
        return reply(false);
    }
    // The filter is reused so that the count has the same conditions as the search. The paging is
    // cleared first because the total is for the whole listing, not for the page at this offset.
    filter.limit = 0;
    filter.offset = 0;
    unsigned total = 0;
    if (view.CountNode(filter, total) < 0) {
        HandlerSyslog(2883, "Fail to get list node count (%s)", login.c_str());
        SetError(result, "warning", "err_sys");
        return reply(false);
    }
    Json::Value items(Json::arrayValue);
    for (const db::Node& node : nodes) {
        // A removed file keeps its removal record: with one version or
        // less nothing of it is left to show.
        const bool bare_removed_file = !IsFolder(node) && IsRemoved(node) && node.ver_cnt <= 1;
        // Rows are dropped after the search has applied the limit, so a page can be short: 50 rows
        // found with 3 dropped here give 47 items. `total` is not adjusted for them, and a short
        // page does not mean the last one. Removed folders stay in whatever their ver_cnt.
        if (bare_removed_file || node.sync_id == 0)
            continue;
        items.append(ChildItem(node));
    }
    result["items"] = std::move(items);
    result["total"] = total;
    reply(true);
}

// Lists the parents that the store returns for one node id, in the store's order. It shares
// OpenTargetView with ListNode but takes only an id, with no path, filter or paging.
void TarnwellHandler::ListParentNode()
{
    const std::string login = m_web.GetLoginUserName();
    const std::string target = m_web.In("target", "");
    Json::Value result(Json::objectValue);
    auto reply = [&](bool success) {
        SetSuccess(result, success);
        WriteResponse(result, kJsonContentType);
    };
    db::ViewDBInterface view;
    // The 0 keeps an unmounted share out of the log; the reply still carries error_not_mounted.
    if (!OpenTargetView(target, view, result, 0, 2737))
        return reply(false);
    const uint64_t id = FormNodeId(m_web.In("node_id", "0"));
    // For a share the root is shown as the target without its first character; any other target
    // uses the fixed name. ParentItem applies it only to the node whose path is "/".
    const std::string root_name = IsShareTarget(target) ? target.substr(1) : kUserRootName;
    db::Node node;
    // Only the outcome matters here: `node` is not read afterwards. An id that cannot be queried
    // ends in an error reply before its parents are asked for.
    if (view.QueryNode(id, node, kQueryById) != 0) {
        HandlerSyslog(2752, "Fail to query node for node_id %llu", static_cast<unsigned long long>(id));
        SetError(result, "warning", "err_sys");
        return reply(false);
    }
    std::vector<db::Node> parents;
    if (view.QueryParentNodes(id, parents) != 0) {
        HandlerSyslog(2759, "Fail to list deleted nodes (%s)", login.c_str());
        SetError(result, "warning", "err_sys");
        return reply(false);
    }
    Json::Value items(Json::arrayValue);
    for (const db::Node& parent : parents)
        items.append(ParentItem(parent, root_name));
    result["items"] = std::move(items);
    result["total"] = 0;
    reply(true);
}
