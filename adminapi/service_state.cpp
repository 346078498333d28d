// Service state, relay and diagnose: the service gate and "user_check",
// "tarnwl_load", "vesksrv_load", "vesksrv_save", "freeze_resume",
// "diagnose".
#include "adminapi/service_state.h"

#include <list>

#include "adminapi/cgi/string_bundle.h"
#include "adminapi/downloads.h"
#include "adminapi/handler_log.h"
#include "adminapi/tarnwell_handler.h"
#include "adminapi/user_facts.h"
#include "appliance/sdk/relay.h"
#include "foundation/file_info.h"
#include "foundation/file_ops.h"
#include "pkgctl/diagnose_pack.h"
#include "pkgctl/disk_full_freeze.h"
#include "pkgctl/package_paths.h"
#include "pkgctl/package_settings.h"
#include "pkgctl/package_stores.h"
#include "pkgctl/service_control.h"

namespace {

// The name the browser saves the diagnose pack under.
constexpr const char* kDiagnosePackName = "debug.dat";
// The package's service name at the relay daemon.
constexpr const char* kRelayServiceName = "tarnwell";
// Shown as the relay's dynamic-DNS name; the relay does not tell one.
constexpr const char* kRelayDdnsPlaceholder = "relay.example.com";

// A status reply: "items" on success, else "err_sys".
void ReplyItems(TarnwellHandler& handler, bool success, const Json::Value& items)
{
    Json::Value result(Json::objectValue);
    if (success)
        result["items"] = items;
    else
        TarnwellHandler::SetError(result, "warning", "err_sys");
    TarnwellHandler::SetSuccess(result, success);
    handler.WriteResponse(result, kJsonContentType);
}

}  // namespace

bool IsDiskFullFrozen() { return HasFreezeList(); }

bool TarnwellHandler::CheckServiceEnabled(Json::Value& result, const std::string& user_name)
{
    std::string status;
    if (GetEnableStatus(status) < 0) {
        SetError(result, "warning", "err_sys");
        return false;
    }
    if (status != "done" || (!m_web.IsAdmin() && !IsPlatformUserEnabled(user_name))) {
        SetError(result, "warning", "err_nq_service_disabled");
        return false;
    }
    if (IsDiskFullFrozen()) {
        SetError(result, "pelq", "diskfull_desc");
        return false;
    }
    return true;
}

void TarnwellHandler::UserCheck()
{
    Json::Value result(Json::objectValue);
    SetSuccess(result, CheckServiceEnabled(result, m_web.GetLoginUserName()));
    WriteResponse(result, kJsonContentType);
}

std::string GetRelayErrorText(const std::string& alias_state)
{
    if (alias_state != "error_not_found" && alias_state != "error_inused")
        return "";
    StringBundle bundle("relayservice");
    const char* text = bundle.Text("relayservice_err_alias_not_found", nullptr);
    return text ? text : "";
}

int GetRelayInfo(Json::Value& out)
{
    std::string id;
    std::string status;
    std::string detail;
    std::string alias_name;
    std::string alias_error;
    QOVA::Relay::RelaydConf conf;
    if (conf.GetEnableConf()) {
        if (!QOVA::Relay::Daemon::GetStatus(id, status, detail, kRelayServiceName)) {
            HandlerSyslog(__LINE__, "load relayinfo failed");
            return -1;
        }
        if (status == "connected") {
            if (conf.Alias().IsAliasEnabled())
                alias_name = conf.Alias().GetAliasName();
            std::string state;
            std::string state_detail;
            if (QOVA::Relay::AliasStatus::GetStatus(alias_name, state, state_detail))
                alias_error = GetRelayErrorText(state);
        }
    }
    out["vsrv_enable"] = true;
    out["vsrv_id"] = id;
    out["vsrv_ddns"] = kRelayDdnsPlaceholder;
    out["vsrv_status"] = status.empty() ? "--" : status + " " + detail;
    out["vsrv_alias_name"] = alias_name;
    out["vsrv_alias_err"] = alias_error;
    return 0;
}

void TarnwellHandler::VesksrvLoad()
{
    Json::Value items(Json::objectValue);
    ReplyItems(*this, GetRelayInfo(items) == 0, items);
}

// The relay settings page saves nothing here; the request gets no reply.
void TarnwellHandler::VesksrvSave() {}

void TarnwellHandler::TarnwlLoad()
{
    Json::Value items(Json::objectValue);
    std::string status;
    bool success = false;
    if (GetEnableStatus(status) >= 0) {
        items["enable_status"] = status;
        success = GetRelayInfo(items) == 0;
    }
    if (success && status == "done") {
        const bool frozen = IsDiskFullFrozen();
        items["pelq_freeze"] = frozen;
        if (frozen) {
            // The frozen views' owners come from the user database: without
            // it there is no answer, rather than one read from closed stores.
            if (InitializeDB() < 0) {
                HandlerSyslog(__LINE__, "Failed to open the stores for the frozen volumes");
                success = false;
            } else {
                std::list<int> volumes;
                GetFrozenVolumes(volumes);
                Json::Value& ids = items["freeze_volume_id"] = Json::Value(Json::arrayValue);
                for (int volume : volumes)
                    ids.append(volume);
            }
            DestroyDB();
        }
    }
    ReplyItems(*this, success, items);
}

void TarnwellHandler::FreezeResume()
{
    Json::Value result(Json::objectValue);
    bool success = false;
    // It stops and starts every daemon of the package.
    if (!m_web.IsAdmin()) {
        SetError(result, "warning", "err_admin_only");
    } else if (StopService() < 0) {
        HandlerSyslog(__LINE__, "stop service failed\n");
        SetError(result, "warning", "err_sys");
    } else {
        RemoveFreezeList(FreezeListPath());
        if (StartService() < 0) {
            HandlerSyslog(__LINE__, "start service failed\n");
            SetError(result, "warning", "err_sys");
        } else {
            success = true;
        }
    }
    SetSuccess(result, success);
    WriteResponse(result, kJsonContentType);
}

void TarnwellHandler::GetDiagnosePack()
{
    if (!m_web.IsAdmin()) {
        HandlerSyslog(__LINE__, "Try to GetDiagnosePack with out admin privilege");
        return;
    }
    ScratchFolder folder;
    if (CreateDownloadFolder(folder) < 0) {
        HandlerSyslog(__LINE__, "Fail to CreateDownloadFolder");
        return;
    }
    // By path: every folder on the way is root's and closed to others (the
    // volume, its "@tmp" checked by CreateDownloadFolder, the 0700 folder).
    if (CreatePackageLog(folder.path(), kFullPack) < 0)
        HandlerSyslog(__LINE__, "Fail to CreatePackageLog");
    else
        SendZip(kDiagnosePackName, folder.fd());
    folder.Remove();
}
