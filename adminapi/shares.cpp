// Shared folders offered for sync: "share_enum", "share_save", and the
// lists of sync targets "pelqshare_get", "pelqshare_get2", "pelqshare_get3".
#include "adminapi/shares.h"

#include <list>
#include <utility>
#include <vector>

#include "adminapi/form_numbers.h"
#include "adminapi/handler_log.h"
#include "adminapi/json_access.h"
#include "adminapi/rotation_counts.h"
#include "adminapi/service_request.h"
#include "adminapi/sync_messages.h"
#include "adminapi/tarnwell_handler.h"
#include "adminapi/user_facts.h"
#include "appliance/sdk/share.h"
#include "appliance/sdk/share_state.h"
#include "foundation/logger.h"
#include "pkgctl/db/manager.h"
#include "pkgctl/db/view_db.h"
#include "pkgctl/package_folders.h"
#include "pkgctl/user_change_notices.h"
#include "pkgctl/user_manager.h"
#include "platform/nxocache_ipc.h"
#include "platform/sdk_share.h"

namespace {

constexpr const char* kComponent = "default_component";
// ShareEnum adds this folder by hand and ShareSave skips it, so it is neither offered nor
// withdrawn like the others.
constexpr const char* kHomes = "homes";
constexpr const char* kHomeDisplayName = "Tarnwell";
// Audit entry type of a shared folder offered or withdrawn.
constexpr int kLogShareChanged = 2;
// The platform's upper-casing buffer for names and queries.
constexpr int kUpperCaseBytes = 492;
// Right codes of the platform that give access (read-only, read-write).
constexpr int kRightReadOnly = 1;
constexpr int kRightReadWrite = 2;

// An empty text matches neither "other" nor "normal" in ValidateShare, so such a folder goes
// straight on to the model and USB tests.
std::string StatusText(SDK::Share& share)
{
    char text[kShareStatusTextSize] = {};
    if (ShareStatusGet(share.GetStatus(), text, sizeof text) < 0)
        return "";
    return text;
}

// Upper case by the platform; false when it cannot.
bool UpperCase(const std::string& text, std::string& out)
{
    char buffer[kUpperCaseBytes] = {};
    if (VLIBCUnicodeUTF8StrUpper(text.c_str(), buffer, sizeof buffer) < 0)
        return false;
    out = buffer;
    return true;
}

// A sync target shown to users: enabled by the administrator and not expired.
bool IsListedTarget(const UserInfo& user)
{
    // Either bit alone hides the target.
    return (user.attribute & (kUserDisabledByAdmin | kUserDisabledBySystem)) == 0;
}

// The shared folders offered for sync that are listed as targets; false
// (logged) when the user database cannot list them. `trace` adds the
// DEBUG lines of the administrator's lists.
bool ListedFolders(std::list<UserInfo>& out, bool trace)
{
    if (trace)
        Logger::Log(7, kComponent, "[DEBUG] tarnwell(%d): Try to enum user...", __LINE__);
    std::list<UserInfo> users;
    if (UserManager::EnumShareUser(users) < 0) {
        Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): Fail to enum share user!", __LINE__);
        return false;
    }
    if (trace)
        Logger::Log(7, kComponent, "[DEBUG] tarnwell(%d): Enum user is done.", __LINE__);
    // Appends without clearing, so callers pass an empty list.
    for (const UserInfo& user : users)
        if (IsListedTarget(user))
            out.push_back(user);
    return true;
}

// The reply of a target list whose folders cannot be listed.
void ReplyListFailure(TarnwellHandler& handler)
{
    // A fresh object: the home entry that a caller may already have put into its own result is not
    // sent along with the error.
    Json::Value result(Json::objectValue);
    TarnwellHandler::SetError(result, "warning", "err_sys");
    TarnwellHandler::SetSuccess(result, false);
    handler.WriteResponse(result, kJsonContentType);
}

}  // namespace

bool ValidateShare(const std::string& share_name, Json::Value& result)
{
    SDK::Share share;
    if (share.Open(share_name, true) < 0) {
        HandlerSyslog(__LINE__, "GetShare(%s)", share_name.c_str());
        TarnwellHandler::SetError(result, "warning", "err_shares_noexist");
        return false;
    }
    const std::string status = StatusText(share);
    // No error text is set here. ShareSave passes one reply object for all its folders, so a text
    // set for an earlier folder stays in it.
    if (status == "other") {
        HandlerSyslog(__LINE__, "Incorrect status (%d) of shared '%s'", share.GetStatus(), share_name.c_str());
        return false;
    }
    if (status == "normal" && HasMountPointUnder(share.GetPath(), SnapshotMountExclusions())) {
        HandlerSyslog(__LINE__, "The share path '%s' has mount point", share.GetPath().c_str());
        TarnwellHandler::SetError(result, "warning", "err_shares_hasmnt");
        return false;
    }
    if (VLIBCIsPocketbay())
        return false;
    // Only the answer 1 refuses the folder; any other return value lets it pass.
    return BlShareIIsUsbSection(share_name.c_str()) != 1;
}

bool IsShareValid(const std::string& share_name)
{
    Json::Value scratch(Json::objectValue);
    return ValidateShare(share_name, scratch);
}

// Filters and counts by name first, then validates and looks up only the names kept for the
// requested page. A kept name that fails there is left out of the rows but stays in "total", so a
// page can be shorter than `limit`.
void TarnwellHandler::ShareEnum()
{
    if (RefusedUnlessAdmin())
        return;
    Json::Value result(Json::objectValue);
    const std::string query = m_web.In("query", "");
    unsigned start = 0;
    unsigned limit = 0;
    std::list<std::string> names;
    std::string upper_query;
    // Both default to 0. With a limit of 0 no name is kept, and the reply holds the homes row and
    // the total alone.
    bool ok = ParseFormDecimal(m_web.In("start", "0"), start) && ParseFormDecimal(m_web.In("limit", "0"), limit);
    if (ok && NXOCacheIPC::GetInstance().ListShareName(names) != 0) {
        HandlerSyslog(__LINE__, "Fail to enumerate local shares");
        ok = false;
    }
    // Query and names go through the same upper-casing, which makes the substring search below
    // ignore case.
    if (ok && !query.empty() && !UpperCase(query, upper_query)) {
        HandlerSyslog(__LINE__, "VLIBCUnicodeUTF8StrUpper failed, str=%s.", query.c_str());
        ok = false;
    }
    if (!ok) {
        HandlerSyslog(__LINE__, "Fail to enumerate shares");
        SetError(result, "warning", "err_sys");
        SetSuccess(result, false);
        WriteResponse(result, kJsonContentType);
        return;
    }
    // Position of the next matching name, counted outside the page too. With start 2, limit 2 and
    // five matches, the names at positions 2 and 3 are kept, `matched` ends at 5 and "total" is 6.
    unsigned matched = 0;
    std::vector<std::string> kept;
    for (const std::string& name : names) {
        // Skipped before counting, because its row is added separately below and would otherwise
        // appear twice.
        if (name == kHomes)
            continue;
        if (!query.empty()) {
            std::string upper_name;
            if (!UpperCase(name, upper_name)) {
                HandlerSyslog(__LINE__, "VLIBCUnicodeUTF8StrUpper failed, str=%s.", name.c_str());
                continue;
            }
            if (upper_name.find(upper_query) == std::string::npos)
                continue;
        }
        // Widened so that start + limit cannot wrap.
        if (matched >= start && uint64_t{matched} < uint64_t{start} + limit)
            kept.push_back(name);
        ++matched;
    }
    Json::Value& items = result["items"] = Json::Value(Json::arrayValue);
    // This row heads the reply whatever `start` and the query are, and does not use up any of
    // `limit`. Its count is that of view 0.
    Json::Value homes(Json::objectValue);
    homes["share_name"] = kHomes;
    homes["share_status"] = "normal";
    homes["share_enable"] = true;
    homes["rotate_cnt"] = GetRotateCountText(0);
    items.append(homes);
    for (const std::string& name : kept) {
        UserInfo user;
        if (!IsShareValid(name) || UserManager::GetShareUser(name, user) < 0)
            continue;
        SDK::Share share;
        std::string status;
        // A folder that no longer opens keeps its row, with an empty status.
        if (share.Open(name, true) < 0)
            HandlerSyslog(__LINE__, "QOVAShareGet failed on %s", name.c_str());
        else
            status = StatusText(share);
        // An empty name after a successful lookup means the folder is not offered. Only the
        // administrator's bit is tested, so a folder disabled by the system still shows as enabled
        // here, although IsListedTarget hides it from the target lists.
        const bool enabled = !user.name.empty() && (user.attribute & kUserDisabledByAdmin) == 0;
        Json::Value item(Json::objectValue);
        item["share_name"] = name;
        item["share_status"] = status;
        item["share_enable"] = enabled;
        // The view id is used only for an enabled folder; the others show "--" without a query.
        item["rotate_cnt"] = enabled ? GetRotateCountText(user.view_id) : "--";
        items.append(item);
    }
    // One more for the homes row.
    result["total"] = matched + 1;
    SetSuccess(result, true);
    WriteResponse(result, kJsonContentType);
}

// Handles each folder on its own: a failure clears `all_done` and the loop goes on. Changes
// already made are not rolled back, and they are still announced and audited even when the reply
// reports failure.
void TarnwellHandler::ShareSave(const Json::Value& body)
{
    Json::Value result(Json::objectValue);
    std::vector<db::Log> records;
    std::vector<PObject> entries;
    bool reload = false;
    bool all_done = true;
    if (!m_web.IsAdmin()) {
        SetError(result, "warning", "err_admin_only");
        ReplyAfterAudit(result, false, records);
        return;
    }
    // A missing or non-array "share" is treated as an empty list, so nothing is changed.
    const Json::Value* shares = JsonMember(body, "share");
    for (Json::ArrayIndex i = 0; shares && shares->isArray() && i < shares->size(); ++i) {
        const Json::Value& element = (*shares)[i];
        const std::string name = JsonText(element, "share_name");
        const bool enable = JsonBool(element, "share_enable", false);
        if (name == kHomes)
            continue;
        UserInfo user;
        // Withdrawals pass the same test as offers, so a folder must be valid for either change.
        if (!ValidateShare(name, result) || UserManager::GetShareUser(name, user) < 0) {
            all_done = false;
            continue;
        }
        const bool offered = !user.name.empty();
        // Already in the wanted state: no request, no reload entry and no audit record, so sending
        // the same list twice changes nothing the second time.
        if (offered == enable)
            continue;
        // Starts as a failure. A change counts as done only if the call returns 0 and the server's
        // answer is not negative.
        int64_t answer = -1;
        if (!enable) {
            if (AskSyncServer(MakeUserDbRequest(kUserDbDisableShare, name, kShareUserType), answer) != 0 ||
                answer < 0) {
                Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): Failed to disable shared folder '%s'\n", __LINE__,
                            name.c_str());
                all_done = false;
                continue;
            }
            // The row read before the withdrawal still tells whether the folder was encrypted.
            if (user.user_type == kUserTypeShare && (user.attribute & kUserEncryptedShare))
                reload = true;
        } else {
            if (AskSyncServer(MakeUserDbRequest(kUserDbEnableShare, name, kShareUserType), answer) != 0 ||
                answer < 0) {
                Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): Failed to add shared folder '%s'\n", __LINE__,
                            name.c_str());
                all_done = false;
                continue;
            }
            SDK::Share share;
            if (share.Open(name, true) < 0) {
                Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): Fail to open share '%s\"'\n", __LINE__,
                            name.c_str());
                // The sync server took the folder: take it back, so that the
                // folder is not left offered without anyone being told.
                int64_t undone = -1;
                if (AskSyncServer(MakeUserDbRequest(kUserDbDisableShare, name, kShareUserType), undone) != 0 ||
                    undone < 0)
                    Logger::Log(3, kComponent,
                                "[ERROR] tarnwell(%d): Shared folder '%s' stays offered to the sync server\n",
                                __LINE__, name.c_str());
                all_done = false;
                continue;
            }
            // The row read above was empty, as the folder was not offered yet, so the encryption
            // state comes from the share itself.
            if (share.IsEncryptionShare())
                reload = true;
        }
        // Reached only after the server accepted the change, which keeps failed and undone folders
        // out of both the client message and the audit log.
        entries.push_back(MakeReloadEntry(name, kShareUserType, enable));
        db::Log record;
        record.type = kLogShareChanged;
        record.s_args = {name};
        record.p_args = {enable ? "1" : "0"};
        records.push_back(record);
    }
    NotifySyncClient(MakeReloadMessage(entries));
    bool success = all_done;
    // Sent once, however many encrypted folders changed. A failure here turns the reply into an
    // error, but the changes themselves stay.
    if (reload) {
        PObject request;
        request["cgi_action"] = "reload_profile";
        PObject reply;
        if (SendServiceRequest(request, reply) != 0) {
            HandlerSyslog(__LINE__, "Fail to send reload_profile request\n");
            success = false;
        }
    }
    ReplyAfterAudit(result, success, records);
}

// The caller's own home comes first, if enabled for the login; the folders are added for an
// administrator only.
void TarnwellHandler::PelqShareGet()
{
    Json::Value result(Json::objectValue);
    Json::Value& items = result["items"] = Json::Value(Json::arrayValue);
    const std::string login = m_web.GetLoginUserName();
    if (IsPlatformUserEnabled(login)) {
        Json::Value home(Json::objectValue);
        home["value"] = "user";
        home["display"] = kHomeDisplayName;
        items.append(home);
    }
    if (m_web.IsAdmin()) {
        std::list<UserInfo> users;
        if (!ListedFolders(users, true)) {
            ReplyListFailure(*this);
            return;
        }
        for (const UserInfo& user : users) {
            Json::Value item(Json::objectValue);
            // A folder "photo" gets the value "@photo". The prefix keeps a folder called "user"
            // apart from the home entry's value "user".
            item["value"] = "@" + user.name;
            item["display"] = user.name;
            items.append(item);
        }
    }
    result["total"] = items.size();
    SetSuccess(result, true);
    WriteResponse(result, kJsonContentType);
}

// Unlike the other two lists, this one shows folders to every caller and filters them by the
// login's own rights, administrators included.
void TarnwellHandler::PelqShareGet3()
{
    Json::Value result(Json::objectValue);
    Json::Value& items = result["items"] = Json::Value(Json::arrayValue);
    const std::string login = m_web.GetLoginUserName();
    if (IsPlatformUserEnabled(login)) {
        Json::Value home(Json::objectValue);
        home["name"] = kHomeDisplayName;
        home["type"] = "home";
        items.append(home);
    }
    std::list<UserInfo> users;
    if (!ListedFolders(users, false)) {
        ReplyListFailure(*this);
        return;
    }
    for (const UserInfo& user : users) {
        SDK::Share share;
        // The right can only be asked of an open share, so a folder that fails to open is left out
        // and the list still succeeds.
        if (share.Open(user.name, true) < 0) {
            Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): failed to open share '%s'\n", __LINE__,
                        user.name.c_str());
            continue;
        }
        const int right = share.GetUserRight(login);
        if (right != kRightReadOnly && right != kRightReadWrite)
            continue;
        Json::Value item(Json::objectValue);
        item["name"] = user.name;
        item["type"] = "share";
        items.append(item);
    }
    result["total"] = items.size();
    SetSuccess(result, true);
    WriteResponse(result, kJsonContentType);
}

namespace {

// One root entry of "pelqshare_get2".
Json::Value RootEntry(uint64_t root_node, const std::string& name, bool is_share)
{
    Json::Value entry(Json::objectValue);
    // Sent as text because a JavaScript reader rounds numbers above 2^53: 9007199254740993 would
    // arrive as 9007199254740992.
    entry["node_id"] = std::to_string(root_node);
    entry["name"] = name;
    entry["path"] = "/";
    entry["mtime"] = "-";
    entry["is_dir"] = true;
    entry["is_removed"] = false;
    entry["ver_cnt"] = "-";
    entry["is_share"] = is_share;
    return entry;
}

bool OpenView(uint64_t view_id, db::ViewDBInterface& view)
{
    if (db::Manager::GetViewDB(view_id, view) >= 0)
        return true;
    Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): Failed to open view db with view_id %llu\n", __LINE__,
                static_cast<unsigned long long>(view_id));
    return false;
}

}  // namespace

// Pages over one sequence, the home followed by the folders. Only entries whose view opens are
// counted, so views are opened for positions outside the page too, and "total" covers just what
// can be shown.
void TarnwellHandler::PelqShareGet2()
{
    Json::Value result(Json::objectValue);
    unsigned offset = 0;
    unsigned limit = 0;
    if (!ParseFormDecimal(m_web.In("offset", "0"), offset) || !ParseFormDecimal(m_web.In("limit", "0"), limit)) {
        SetError(result, "warning", "err_sys");
        SetSuccess(result, false);
        WriteResponse(result, kJsonContentType);
        return;
    }
    // Kept apart from `result` until the end, so the early error replies carry no partial list.
    Json::Value items(Json::arrayValue);
    unsigned count = 0;
    const std::string login = m_web.GetLoginUserName();
    if (IsPlatformUserEnabled(login)) {
        UserInfo user;
        db::ViewDBInterface view;
        // The login's own view must open or the whole request fails, whereas a folder's view that
        // does not open is merely skipped below.
        if (UserManager::GetUser(login, user) < 0 || !OpenView(user.view_id, view)) {
            SetSuccess(result, false);
            WriteResponse(result, kJsonContentType);
            return;
        }
        // The home holds position 0, so it belongs only to a page that starts there and has room.
        if (offset == 0 && limit != 0)
            items.append(RootEntry(view.getRootNodeId(), kHomeDisplayName, false));
        // Counted even when it is not on the page, which puts the first folder at position 1. With
        // offset 1, limit 2 and three folders, the folders at 1 and 2 are sent and the total is 4.
        count = 1;
    }
    if (m_web.IsAdmin()) {
        std::list<UserInfo> users;
        if (!ListedFolders(users, true)) {
            ReplyListFailure(*this);
            return;
        }
        for (const UserInfo& user : users) {
            // An encrypted folder is listed only while it is mounted. It is dropped before the
            // count, so it leaves no gap in the positions.
            if (user.user_type == kUserTypeShare && (user.attribute & kUserEncryptedShare)) {
                SDK::Share share;
                if (share.Open(user.name, true) < 0) {
                    Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): Cannot open share(%s)\n", __LINE__,
                                user.name.c_str());
                    continue;
                }
                if (!share.IsMounted())
                    continue;
            }
            db::ViewDBInterface view;
            if (!OpenView(user.view_id, view))
                continue;
            // The sum is made in 64 bits: offset 1 with limit 4294967295 would wrap to 0 in 32
            // bits and leave the page empty.
            if (count >= offset && uint64_t{count} < uint64_t{offset} + limit)
                items.append(RootEntry(view.getRootNodeId(), user.name, true));
            ++count;
        }
    }
    result["items"] = std::move(items);
    result["total"] = count;
    SetSuccess(result, true);
    WriteResponse(result, kJsonContentType);
}
