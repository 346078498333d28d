// The privilege page: "privilege_enum" (users of one kind with their sync
// state), "privilege_save" (enable or disable a set of users),
// "list_enabled_user" (the users the package knows), and the caller check
// that only logs.
#include <list>
#include <map>
#include <vector>

#include "adminapi/handler_log.h"
#include "adminapi/json_access.h"
#include "adminapi/page_bounds.h"
#include "adminapi/privilege_change.h"
#include "adminapi/sync_messages.h"
#include "adminapi/tarnwell_handler.h"
#include "adminapi/user_enumeration.h"
#include "appliance/sdk/service.h"
#include "appliance/sdk/user.h"
#include "foundation/logger.h"
#include "pkgctl/home_sync_folder.h"
#include "pkgctl/sync_enabling.h"
#include "pkgctl/user_change_notices.h"
#include "pkgctl/user_manager.h"
#include "platform/directory_service.h"

namespace {

const char* const kComponent = "default_component";
// A platform account the privilege page never shows.
const char kHiddenAccount[] = "KestrovaCMS";

// The home service of the listed kind is on.
bool HomeServiceOn(const std::string& user_type)
{
    if (user_type == "ldap")
        return IsLdapUserHomeEnabled();
    if (user_type == "domain")
        return IsDomainUserHomeEnabled();
    // Any other text, the empty one included, asks about local homes. A result other than 1 counts
    // as off, so the page then shows its users as "home_disabled".
    return QOVAServiceUserHomeIsEnabled(1, 0) == 1;
}

// One element of "priv": true with name and enable set when it is an
// object with a non-empty "user_name" text and a "user_enable" truth.
bool ReadPrivilege(const Json::Value& element, std::string& name, bool& enable)
{
    const Json::Value* member = JsonMember(element, "user_name");
    if (!member || !member->isString() || member->asString().empty() ||
        !JsonMember(element, "user_enable"))
        return false;
    // Written only once both members are known to be present, so a refused element leaves the
    // caller's values untouched.
    name = member->asString();
    enable = JsonBool(element, "user_enable", false);
    return true;
}

}  // namespace

// The checks form one else-if chain: the first failure sets the error and skips the rest, while
// the single reply at the end is written on every path. A good page is walked twice, first for the
// package's own records, then for the platform's accounts.
void TarnwellHandler::PrivilegeEnum()
{
    Json::Value result(Json::objectValue);
    UserQuery query;
    query.paged = true;
    query.query = m_web.In("query", "");
    query.user_type = m_web.In("user_type", "");
    query.domain_name = m_web.In("domain_name", "");
    const bool home_on = HomeServiceOn(query.user_type);
    bool success = false;

    NameList page;
    int total = -1;
    if (!m_web.IsAdmin()) {
        SetError(result, "warning", "err_admin_only");
    } else if (!page.list) {
        SetError(result, "warning", "err_sys");
        HandlerSyslog(__LINE__, "Out of memory");
    } else if (!ParsePageBound(m_web.In("start", "0"), query.start) ||
               !ParsePageBound(m_web.In("limit", "0"), query.limit)) {
        SetError(result, "warning", "err_sys");
        HandlerSyslog(__LINE__, "Invalid parameters");
    } else if ((total = EnumUsersByType(query, &page.list)) < 0) {
        SetError(result, "warning", "err_sys");
        HandlerSyslog(__LINE__, "Fail to enumerate users");
    } else {
        // The sync state of each name on the page.
        std::map<std::string, int> attributes;
        const int count = page.list->count;
        for (int i = 0; i < count; ++i) {
            const char* name = VLIBCSzListGet(page.list, i);
            UserInfo user;
            // An empty name after a successful lookup means the package has no row for the user.
            // Such names stay out of the map, which the second pass reads as not enabled.
            if (name && UserManager::GetUser(name, user) >= 0 && !user.name.empty())
                attributes[name] = user.attribute;
        }
        // Assigned as an array up front, so a page without users replies with [] rather than with
        // no "items" member.
        Json::Value& items = result["items"] = Json::Value(Json::arrayValue);
        for (int i = 0; i < count; ++i) {
            const char* name = VLIBCSzListGet(page.list, i);
            if (!name) {
                HandlerSyslog(__LINE__, "User list does not match!");
                continue;
            }
            if (std::string(name) == kHiddenAccount)
                continue;
            QOVAUSER* record = nullptr;
            // The record is held until the end of the pass; an exit added between here and
            // QOVAUserFree must free it as well.
            if (QOVAUserGet(name, &record) != 0 || !record) {
                HandlerSyslog(__LINE__, "Fail to get user info (%s)", name);
                continue;
            }
            Json::Value item(Json::objectValue);
            item["user_name"] = name;
            // A home service that is off outranks expiry: an expired account then shows
            // "home_disabled", and "disabled" appears only while homes are on.
            item["user_status"] = !home_on ? "home_disabled"
                                  : QOVAUserIsExpired(record->expire) == 1 ? "disabled"
                                                                            : "normal";
            auto found = attributes.find(name);
            // True needs both a row in the package and a clear kUserDisabledByAdmin bit.
            item["user_enable"] = found != attributes.end() && (found->second & kUserDisabledByAdmin) == 0;
            items.append(item);
            QOVAUserFree(record);
        }
        // The enumeration's figure as returned; names skipped in the loop are not taken off, so
        // "items" can be shorter.
        result["total"] = total;
        success = true;
    }
    SetSuccess(result, success);
    WriteResponse(result, kJsonContentType);
}

// Each element is carried out on its own, with no rollback. A failure marks the whole reply as
// failed, but later elements are still tried and earlier changes stand: if the second of three
// users fails, the first and third can still be changed, audited and announced.
void TarnwellHandler::PrivilegeSave(const Json::Value& body)
{
    Json::Value result(Json::objectValue);
    std::vector<db::Log> audit;
    const std::string usertype = JsonText(body, "usertype");
    const Json::Value* privileges = JsonMember(body, "priv");

    if (!m_web.IsAdmin()) {
        SetError(result, "warning", "err_admin_only");
        ReplyAfterAudit(result, false, audit);
        return;
    }
    if (const char* refusal = DirectoryRefusal(usertype)) {
        SetError(result, "warning", refusal);
        ReplyAfterAudit(result, false, audit);
        return;
    }
    // Treated like a missing list. An empty array is different: it passes, changes no one and
    // replies with success.
    if (privileges && !privileges->isArray())
        privileges = nullptr;
    if (!privileges) {
        SetError(result, "warning", "err_sys");
        ReplyAfterAudit(result, false, audit);
        return;
    }

    const AccountKind kind = KindOf(usertype);
    std::vector<PObject> changed;
    bool failed = false;
    for (const Json::Value& element : *privileges) {
        std::string name;
        bool enable = false;
        if (!ReadPrivilege(element, name, enable)) {
            failed = true;
            continue;
        }
        UserInfo stored;
        if (UserManager::GetUser(name, stored) < 0) {
            Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): Failed to query user '%s'\n", __LINE__, name.c_str());
            failed = true;
            continue;
        }
        // Runs before the states are compared, so users who need no change pass through it too. A
        // failure here skips the element before any enable or disable request is sent.
        if (CreatePELQFolder(name, kind.platform_kind) < 0) {
            Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): Failed to CreatePELQFolder '%s'\n", __LINE__,
                        name.c_str());
            failed = true;
            continue;
        }
        // A row in the package stands for enabled. Two of the four combinations go on: a row with
        // enable false leads to a disable request, no row with enable true to an enable request.
        const bool held = !stored.name.empty();
        if (held == enable)
            continue;  // already in the wanted state
        if (!enable) {
            // The stored type: the sync server finds the row by name and type.
            if (SendUserDbRequest(kUserDbDisableUser, name, stored.user_type) < 0) {
                Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): Failed to disable user '%s'\n", __LINE__,
                            name.c_str());
                failed = true;
                continue;
            }
        } else if (SendUserDbRequest(kUserDbEnableUser, name, kind.user_type) < 0) {
            Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): Failed to add user '%s'\n", __LINE__, name.c_str());
            failed = true;
            continue;
        }
        // Reached only after the request was accepted, so the audit and the notice name no user
        // whose change failed or was not needed.
        audit.push_back(UserAudit(usertype, name, enable));
        changed.push_back(MakeReloadEntry(name, kUserTypeLocal, enable));
    }

    // The bare "reload_list" is sent when nothing changed. Otherwise the assignment replaces the
    // whole message, action included, with the one built from the changed users.
    PObject message;
    message["action"] = "reload_list";
    if (!changed.empty())
        message = MakeReloadMessage(changed);
    // Sent even when some elements failed, since the others have already taken effect.
    NotifySyncClient(message);

    if (failed)
        SetError(result, "warning", "err_enable_user_fail");
    ReplyAfterAudit(result, !failed, audit);
}

void TarnwellHandler::ListEnabledUser()
{
    if (RefusedUnlessAdmin())
        return;
    Json::Value result(Json::objectValue);
    // Domain users first, then LDAP users, then local users.
    std::list<UserInfo> users;
    bool success = true;
    // This order is the order of the reply. Share accounts have a type of their own, which is not
    // asked for.
    for (int type : {kUserTypeDomain, kUserTypeLdap, kUserTypeLocal}) {
        std::list<UserInfo> of_type;
        if (UserManager::EnumUser(type, of_type) < 0) {
            Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): UserManager: failed to enum user type = %d", __LINE__,
                        type);
            success = false;
            break;
        }
        // Moves the nodes to the end without copying them and leaves of_type empty.
        users.splice(users.end(), of_type);
    }
    // The reply is filled only after all three kinds were read, so a failure on the last one does
    // not send a partial list.
    if (success) {
        for (const UserInfo& user : users) {
            Json::Value entry(Json::objectValue);
            entry["user_type"] = static_cast<Json::UInt>(user.user_type);
            entry["user_name"] = user.name;
            entry["user_id"] = static_cast<Json::UInt64>(user.id);
            // The first append creates the array; with no users the reply has no "user_list"
            // member.
            result["user_list"].append(entry);
        }
    }
    SetSuccess(result, success);
    WriteResponse(result, kJsonContentType);
}

// Returns 0 with the account in `out`, or -1 after logging the reason; no reply is written here. A
// name with the share-user prefix selects that share's account, for admins only. Any other text is
// not used further, and the login user's own account is checked instead.
int TarnwellHandler::CheckAccessSyslog(const std::string& share, UserInfo& out)
{
    if (IsShareUserName(share)) {
        const std::string name = StripShareUserPrefix(share);
        if (!m_web.IsAdmin()) {
            HandlerSyslog(__LINE__, "User is not admin user '%s'\n", name.c_str());
            return -1;
        }
        if (UserManager::GetShareUser(name, out) < 0) {
            HandlerSyslog(__LINE__, "Failed to GetShareUser '%s'\n", name.c_str());
            return -1;
        }
        // The lookup can succeed without finding an account; the empty name tells that case apart.
        if (!out.name.empty())
            return 0;
        HandlerSyslog(__LINE__, "ShareUser is not enable '%s'\n", name.c_str());
        return -1;
    }
    const std::string login = m_web.GetLoginUserName();
    if (UserManager::GetUser(login, out) < 0) {
        HandlerSyslog(__LINE__, "Failed to GetUser '%s'\n", login.c_str());
        return -1;
    }
    if (!out.name.empty())
        return 0;
    HandlerSyslog(__LINE__, "User is not enable '%s'\n", login.c_str());
    return -1;
}
