// The settings page: "config_load", "config_set" (rotation count, activity-
// log deletion rules, database volume) and "database_delete".
#include <climits>
#include <optional>

#include "adminapi/database_volume.h"
#include "adminapi/form_numbers.h"
#include "adminapi/handler_log.h"
#include "adminapi/rotation_counts.h"
#include "adminapi/settings_lock.h"
#include "adminapi/tarnwell_handler.h"
#include "appliance/sdk/fs_kind.h"
#include "appliance/sdk/share_state.h"
#include "foundation/file_ops.h"
#include "pkgctl/db/log_manager.h"
#include "pkgctl/db/manager.h"
#include "pkgctl/package_folders.h"
#include "pkgctl/package_paths.h"
#include "pkgctl/package_settings.h"

namespace {

// What "config_load" shows before the stores fill it in.
constexpr int kShownRotateCount = 32;
constexpr int kShownDelCount = 1000000;
constexpr int kShownDelSpan = 2592000;

// The stores keep counts and spans as non-negative ints.
constexpr unsigned kMaxSettingNumber = INT_MAX;

// One number of the request: absent, or a plain decimal within its range.
struct NumberField {
    std::optional<int> value;
    std::string text;  // as sent
};

// A deletion rule as stored: on or off, and its count or span.
struct DeletionRule {
    bool enabled = false;
    int number = 0;
};

// The fields of "config_set"; a field left out keeps its stored setting.
struct ConfigRequest {
    NumberField rotate_count;
    std::optional<bool> use_del_by_cnt;
    NumberField del_cnt;
    std::optional<bool> use_del_by_span;
    NumberField del_span;
    std::optional<std::string> db_volume;
};

// false when the field is present but not a plain decimal in [min, max].
bool ReadNumber(WebMan& web, const char* field, unsigned min, NumberField& out)
{
    const char* text = web.In(field, nullptr);
    if (!text)
        return true;
    unsigned value = 0;
    if (!ParseFormDecimal(text, value) || value < min || value > kMaxSettingNumber)
        return false;
    out.value = static_cast<int>(value);
    out.text = text;
    return true;
}

// A switch is on unless it says exactly "false".
std::optional<bool> ReadSwitch(WebMan& web, const char* field)
{
    const char* text = web.In(field, nullptr);
    if (!text)
        return std::nullopt;
    return std::string(text) != "false";
}

// false with `bad_field` naming the first number out of its range.
bool ReadConfigRequest(WebMan& web, ConfigRequest& request, std::string& bad_field)
{
    const struct {
        const char* field;
        unsigned min;
        NumberField& out;
    } numbers[] = {
        {"version_values", static_cast<unsigned>(kMinRotateCount), request.rotate_count},
        {"del_cnt", 0, request.del_cnt},
        {"del_span", 0, request.del_span},
    };
    for (const auto& number : numbers) {
        if (!ReadNumber(web, number.field, number.min, number.out)) {
            bad_field = number.field;
            return false;
        }
    }
    request.use_del_by_cnt = ReadSwitch(web, "use_del_by_cnt");
    request.use_del_by_span = ReadSwitch(web, "use_del_by_span");
    if (const char* volume = web.In("db_volume", nullptr))
        request.db_volume = volume;
    return true;
}

db::Log SettingsAudit(int type, std::vector<std::string> values)
{
    db::Log record;
    record.type = type;
    record.p_args = std::move(values);
    return record;
}

// Step of "config_set": the default rotation count. false with "errinfo".
bool ApplyRotateCount(const NumberField& requested, Json::Value& result, std::vector<db::Log>& audit)
{
    if (!requested.value)
        return true;
    int stored = 0;
    if (db::Manager::GetDefaultRotateCount(stored) < 0) {
        HandlerSyslog(__LINE__, "Failed to get rotate count");
        TarnwellHandler::SetError(result, "warning", "err_sys");
        return false;
    }
    if (stored == *requested.value)
        return true;
    if (db::Manager::SetDefaultRotateCount(*requested.value) < 0) {
        HandlerSyslog(__LINE__, "Failed to set version rotate count");
        TarnwellHandler::SetError(result, "warning", "err_sys");
        return false;
    }
    if (ApplyDefaultRotateCount(*requested.value) < 0) {
        HandlerSyslog(__LINE__, "Failed to set default rotate_cnt to each view");
        TarnwellHandler::SetError(result, "warning", "err_sys");
        return false;
    }
    audit.push_back(SettingsAudit(7, {requested.text}));
    return true;
}

// The texts of one deletion rule's steps.
struct RuleSteps {
    int (*get)(bool&, int&);
    int (*set)(bool, int);
    const char* get_failed;
    const char* set_failed;
    int audit_type;
};

// Step of "config_set": one deletion rule, its missing half taken from the
// store. false with "errinfo".
bool ApplyDeletionRule(const RuleSteps& steps, const std::optional<bool>& enabled, const NumberField& number,
                       Json::Value& result, std::vector<db::Log>& audit)
{
    if (!enabled && !number.value)
        return true;
    DeletionRule stored;
    if (steps.get(stored.enabled, stored.number) < 0) {
        HandlerSyslog(__LINE__, "%s", steps.get_failed);
        TarnwellHandler::SetError(result, "warning", "err_sys");
        return false;
    }
    const DeletionRule wanted{enabled.value_or(stored.enabled), number.value.value_or(stored.number)};
    if (wanted.enabled == stored.enabled && wanted.number == stored.number)
        return true;
    if (steps.set(wanted.enabled, wanted.number) < 0) {
        HandlerSyslog(__LINE__, "%s", steps.set_failed);
        TarnwellHandler::SetError(result, "warning", "err_sys");
        return false;
    }
    const std::string number_text = number.value ? number.text : std::to_string(wanted.number);
    audit.push_back(SettingsAudit(steps.audit_type, {wanted.enabled ? "1" : "0", number_text}));
    return true;
}

}  // namespace

void TarnwellHandler::ConfigLoad()
{
    Json::Value result(Json::objectValue);
    int rotate_count = kShownRotateCount;
    DeletionRule by_count{false, kShownDelCount};
    DeletionRule by_span{false, kShownDelSpan};
    Json::Value volumes;
    std::string db_volume;
    bool success = false;
    if (!m_web.IsAdmin()) {
        SetError(result, "warning", "err_admin_only");
    } else if (db::Manager::GetDefaultRotateCount(rotate_count) < 0) {
        HandlerSyslog(__LINE__, "Failed to get version rotate count");
    } else if (db::LogManager::GetLogDelCount(by_count.enabled, by_count.number) < 0) {
        HandlerSyslog(__LINE__, "Failed to get log delete count");
    } else if (db::LogManager::GetLogDelSpan(by_span.enabled, by_span.number) < 0) {
        HandlerSyslog(__LINE__, "Failed to get log delete span");
    } else if (!Volume::VolumeListGet(volumes, false)) {
        HandlerSyslog(__LINE__, "Fail to get volume info");
    } else if (GetDBVolume(db_volume) < 0) {
        HandlerSyslog(__LINE__, "Fail to get volume info");
    } else {
        success = true;
        for (const std::string& member : volumes.getMemberNames())
            result[member] = volumes[member];
        result["volume_select"] = db_volume;
        result["rotate_count"] = rotate_count;
        result["use_del_by_cnt"] = by_count.enabled;
        result["del_cnt"] = by_count.number;
        result["use_del_by_span"] = by_span.enabled;
        result["del_span"] = by_span.number;
        result["is_pocketbay"] = VLIBCIsPocketbay() != 0;
    }
    if (!success && !result.isMember("errinfo"))
        SetError(result, "warning", "err_sys");
    SetSuccess(result, success);
    WriteResponse(result, kJsonContentType);
}

void TarnwellHandler::ConfigSet()
{
    Json::Value result(Json::objectValue);
    std::vector<db::Log> audit;
    ConfigRequest request;
    std::string bad_field;
    if (!m_web.IsAdmin()) {
        SetError(result, "warning", "err_admin_only");
        ReplyAfterAudit(result, false, audit);
        return;
    }
    if (!ReadConfigRequest(m_web, request, bad_field)) {
        // Refused before anything is stored.
        SetErrorMsg(result, "warning", "err_sys", bad_field + " out of range");
        ReplyAfterAudit(result, false, audit);
        return;
    }
    bool success = false;
    {
        // The two deletion rules are each stored as a pair, so two requests
        // changing one half each would otherwise lose one change; the
        // default count must not pass a rotation action's row under way.
        const SettingsLock lock;
        std::string current;
        if (!lock.Locked()) {
            HandlerSyslog(__LINE__, "Cannot lock %s", SettingsLock::Path().c_str());
            SetError(result, "warning", "err_sys");
        } else if (GetDBVolume(current) < 0) {
            HandlerSyslog(__LINE__, "get conf vol fail");
            SetError(result, "warning", "err_sys");
        } else if (ApplyRotateCount(request.rotate_count, result, audit) &&
                   ApplyDeletionRule({db::LogManager::GetLogDelCount, db::LogManager::SetLogDelCount,
                                      "Failed to get del log count", "Failed to set del log count", 9},
                                     request.use_del_by_cnt, request.del_cnt, result, audit) &&
                   ApplyDeletionRule({db::LogManager::GetLogDelSpan, db::LogManager::SetLogDelSpan,
                                      "Failed to get del log span", "Failed to set del log span", 10},
                                     request.use_del_by_span, request.del_span, result, audit)) {
            if (!request.db_volume || *request.db_volume == current)
                success = true;
            else
                StartDatabaseVolumeChange(current, *request.db_volume, result, audit);
        }
    }
    ReplyAfterAudit(result, success, audit);
}

void TarnwellHandler::DatabaseDelete()
{
    Json::Value result(Json::objectValue);
    bool success = false;
    if (!m_web.IsAdmin()) {
        SetError(result, "warning", "err_admin_only");
    } else if (IsPackageEnabled()) {
        // The running daemons still use the stores.
        HandlerSyslog(__LINE__, "database delete refused: the package is enabled");
        SetErrorMsg(result, "warning", "err_sys", "package enabled");
    } else {
        success = RemoveConfFolders() == 0;
        for (const std::string& path : {EnableStatusPath(), DbPathConfPath()}) {
            if (FSRemove(ustring(path.c_str())) < 0) {
                HandlerSyslog(__LINE__, "Cannot remove %s", path.c_str());
                success = false;
            }
        }
        if (!success)
            SetError(result, "warning", "err_sys");
    }
    SetSuccess(result, success);
    WriteResponse(result, kJsonContentType);
}
