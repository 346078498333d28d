// The "rotate_cnt_set" and "rotate_cnt_reset" actions and the operations
// that apply a count to the homes or to one shared folder.
#include "adminapi/rotation_counts.h"

#include <list>
#include <map>
#include <vector>

#include "adminapi/json_access.h"
#include "adminapi/settings_lock.h"
#include "adminapi/tarnwell_handler.h"
#include "foundation/logger.h"
#include "pkgctl/db/manager.h"
#include "pkgctl/user_manager.h"

namespace {

constexpr const char* kComponent = "default_component";
constexpr const char* kHomes = "homes";
constexpr const char* kSurveillance = "surveillance";

// Applies `count` to one view. Each caller's failures are logged with its
// own line numbers.
int ApplyToView(uint64_t view_id, int count, int open_failed_line, int set_failed_line)
{
    db::ViewDBInterface view;
    if (db::Manager::GetViewDB(view_id, view) < 0) {
        Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): Failed to open view db with view_id %llu\n",
                    open_failed_line, static_cast<unsigned long long>(view_id));
        return -1;
    }
    if (view.SetRotateCount(count) < 0) {
        Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): Failed to set rotate_cnt for view %llu\n",
                    set_failed_line, static_cast<unsigned long long>(view_id));
        return -1;
    }
    return 0;
}

// The shared folder's sync account; false (logged with `line`) when it has
// none.
bool FindShareUser(const std::string& share, UserInfo& user, int line)
{
    if (UserManager::GetShareUser(share, user) < 0 || user.name.empty()) {
        Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): Cannot get share user of %s\n", line,
                    share.c_str());
        return false;
    }
    return true;
}

// Sets `count` for one requested name ("homes" or a shared folder); false
// (logged) on failure.
bool SetCountOfName(const std::string& name, int count)
{
    if (name == kHomes) {
        if (SetHomesRotateCount(count) < 0) {
            Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): Failed to set rotate count for home\n", 2601);
            return false;
        }
    } else if (SetShareRotateCount(name, count) < 0) {
        Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): Failed to set rotate count for share %s\n", 2606,
                    name.c_str());
        return false;
    }
    return true;
}

// Puts one requested name back to the default count `def` and then drops
// its customized row; false (logged) when a step fails. The row goes last,
// so an interruption leaves a row holding the default rather than views
// without their row.
bool ResetCountOfName(const std::string& name, int def)
{
    if (name == kHomes) {
        if (SetHomesRotateCount(def) < 0) {
            Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): Failed to set rotate count for home\n", 2656);
            return false;
        }
        if (UserManager::DeleteCustomizedRotateTable(0) < 0) {
            Logger::Log(3, kComponent,
                        "[ERROR] tarnwell(%d): Failed to delete home rotate count setting from "
                        "customized_rotate_table\n",
                        2661);
            return false;
        }
        return true;
    }
    UserInfo user;
    if (!FindShareUser(name, user, 2668))
        return false;
    if (SetShareRotateCount(name, def) < 0) {
        Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): Failed to reset rotate count for share %s\n", 2673,
                    name.c_str());
        return false;
    }
    if (UserManager::DeleteCustomizedRotateTable(user.view_id) < 0) {
        Logger::Log(3, kComponent,
                    "[ERROR] tarnwell(%d): Failed to delete share (%llu) rotate count setting "
                    "from customized_rotate_table\n",
                    2678, static_cast<unsigned long long>(user.view_id));
        return false;
    }
    return true;
}

// Takes the settings lock; false (logged, "errinfo" set) when it cannot.
bool LockSettings(SettingsLock& lock, Json::Value& result)
{
    if (lock.Locked())
        return true;
    Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): Cannot lock %s\n", __LINE__, SettingsLock::Path().c_str());
    TarnwellHandler::SetError(result, "warning", "err_sys");
    return false;
}

db::Log RotationAudit(const std::string& name, const std::string& value)
{
    db::Log entry;
    entry.type = 7;
    entry.s_args = {name};
    entry.p_args = {value};
    return entry;
}

}  // namespace

int SetHomesRotateCount(int count)
{
    if (UserManager::InsertCustomizedRotateTable(0, count) < 0) {
        Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): InsertCustomizedRotateTable for homes\n", 2520);
        return -1;
    }
    std::list<UserInfo> users;
    if (UserManager::EnumUser(users) < 0) {
        Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): Cannot get enabled view\n", 2525);
        return -1;
    }
    for (const UserInfo& user : users) {
        if (user.user_type == kUserTypeShare)
            continue;
        if (ApplyToView(user.view_id, count, 2537, 2542) < 0)
            return -1;
    }
    return 0;
}

int SetShareRotateCount(const std::string& share, int count)
{
    UserInfo user;
    if (!FindShareUser(share, user, 2556))
        return -1;
    if (UserManager::InsertCustomizedRotateTable(user.view_id, count) < 0) {
        Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): InsertCustomizedRotateTable for share %s\n", 2561,
                    share.c_str());
        return -1;
    }
    return ApplyToView(user.view_id, count, 2566, 2571);
}

int ApplyDefaultRotateCount(int count)
{
    std::list<UserInfo> users;
    if (UserManager::EnumUser(users) < 0) {
        Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): Cannot get enabled view\n", __LINE__);
        return -1;
    }
    std::map<uint64_t, int> customized;
    if (UserManager::EnumCustomizedRotateTable(customized) < 0) {
        Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): EnumCustomizedRotateTable failed\n", __LINE__);
        return -1;
    }
    for (const UserInfo& user : users) {
        const uint64_t own_row = user.user_type == kUserTypeShare ? user.view_id : 0;
        if (customized.count(own_row))
            continue;
        if (ApplyToView(user.view_id, count, __LINE__, __LINE__) < 0)
            return -1;
    }
    return 0;
}

std::string GetRotateCountText(uint64_t view_id)
{
    int count = 0;
    int found = UserManager::GetCustomizedRotateCount(view_id, count);
    if (found < 0)
        return "--";
    if (found == 0)
        return "default";
    return std::to_string(count);
}

void TarnwellHandler::RotateCntSet(const Json::Value& body)
{
    Json::Value result(Json::objectValue);
    std::vector<db::Log> audit;
    int count = 0;
    std::vector<std::string> names;
    bool success = false;

    if (!m_web.IsAdmin()) {
        SetError(result, "warning", "err_admin_only");
    } else if (!JsonInt(body, "rotate_cnt", count) || !JsonTextList(body, "share_names", names)) {
        SetError(result, "warning", "err_sys");
    } else if (count < kMinRotateCount) {
        // Refused as "config_set" refuses it, before anything is stored.
        SetErrorMsg(result, "warning", "err_sys", "rotate_cnt out of range");
    } else if (SettingsLock lock; LockSettings(lock, result)) {
        // Every name is tried; one that fails makes the whole request fail.
        success = true;
        // The audit shows the count as an unsigned 64-bit number.
        const std::string audit_count =
            std::to_string(static_cast<uint64_t>(static_cast<int64_t>(count)));
        for (const std::string& name : names) {
            if (name == kSurveillance)
                continue;
            if (SetCountOfName(name, count))
                audit.push_back(RotationAudit(name, audit_count));
            else
                success = false;
        }
        if (!success)
            SetError(result, "warning", "err_sys");
    }
    ReplyAfterAudit(result, success, audit);
}

void TarnwellHandler::RotateCntReset(const Json::Value& body)
{
    Json::Value result(Json::objectValue);
    std::vector<db::Log> audit;
    std::vector<std::string> names;
    int def = 0;
    bool success = false;

    if (!m_web.IsAdmin()) {
        SetError(result, "warning", "err_admin_only");
    } else if (!JsonTextList(body, "share_names", names)) {
        SetError(result, "warning", "err_sys");
    } else if (SettingsLock lock; LockSettings(lock, result)) {
        // The default is read under the lock too: a "config_set" between
        // this read and the last row deleted would leave the views with the
        // old default.
        if (db::Manager::GetDefaultRotateCount(def) < 0) {
            Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): GetDefaultRotateCount failed\n", 2641);
        } else {
            success = true;
            for (const std::string& name : names) {
                if (name == kSurveillance)
                    continue;
                if (ResetCountOfName(name, def))
                    audit.push_back(RotationAudit(name, "default"));
                else
                    success = false;
            }
            if (!success)
                SetError(result, "warning", "err_sys");
        }
    }
    ReplyAfterAudit(result, success, audit);
}
