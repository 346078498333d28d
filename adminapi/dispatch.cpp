// The two dispatchers and their action tables, in the order in which the
// action name is compared. A row without a member is an action this build
// does not have yet: it is answered like an unknown action.
//
// A form action that changes state carries kPostOnly: asked for by any other
// method it is refused with "Status: 405" before anything runs. Browsers
// send a cross-site GET (an image, a link) without an Origin header, so the
// framework's origin check cannot stop it; a cross-site POST carries one.
// JSON actions come only as POST (a JSON body is read from a POST alone).
#include <cstring>

#include "adminapi/json_access.h"
#include "adminapi/needs_database.h"
#include "adminapi/tarnwell_handler.h"
#include "foundation/logger.h"
#include "pkgctl/package_stores.h"

namespace {

constexpr bool kPostOnly = true;

struct FormAction {
    const char* name;
    bool needs_db;
    void (TarnwellHandler::*run)();
    bool post_only = false;
};

struct JsonAction {
    const char* name;
    bool needs_db;
    void (TarnwellHandler::*run)(const Json::Value& body);
};

const FormAction kFormActions[] = {
    {"privilege_enum", true, &TarnwellHandler::PrivilegeEnum},
    {"client_enum", false, &TarnwellHandler::ClientEnum},
    {"event_enum", false, &TarnwellHandler::EventEnum},
    {"version_enum", true, &TarnwellHandler::VersionEnum},
    {"list_node", true, &TarnwellHandler::ListNode},
    {"list_parent_node", true, &TarnwellHandler::ListParentNode},
    {"tarnwl_load", false, &TarnwellHandler::TarnwlLoad},
    {"config_load", true, &TarnwellHandler::ConfigLoad},
    {"vesksrv_load", false, &TarnwellHandler::VesksrvLoad},
    {"user_check", true, &TarnwellHandler::UserCheck},
    {"log_enum", true, &TarnwellHandler::LogEnum},
    {"share_enum", true, &TarnwellHandler::ShareEnum},
    {"pelqshare_get", true, &TarnwellHandler::PelqShareGet},
    {"pelqshare_get2", true, &TarnwellHandler::PelqShareGet2},
    {"pelqshare_get3", true, &TarnwellHandler::PelqShareGet3},
    {"directory_service_status_get", false, &TarnwellHandler::DirectoryServiceStatusGet},
    {"client_link_get", false, &TarnwellHandler::ClientLinkGet},
    {"batch_all_polling", false, &TarnwellHandler::BatchAllPolling},
    {"list_profile", true, &TarnwellHandler::ListProfile},
    {"list_enabled_user", true, &TarnwellHandler::ListEnabledUser},
    {"load_extension", false, &TarnwellHandler::LoadExtension},  // opens the stores itself
    {"config_set", true, &TarnwellHandler::ConfigSet, kPostOnly},
    {"client_unlink", true, &TarnwellHandler::ClientUnlink, kPostOnly},
    {"vesksrv_save", false, &TarnwellHandler::VesksrvSave, kPostOnly},
    {"freeze_resume", false, &TarnwellHandler::FreezeResume, kPostOnly},
    {"download_nodes", true, &TarnwellHandler::RunDownloadNodes},
    {"delfile_by_namefilter", true, &TarnwellHandler::DelfileByNamefilter, kPostOnly},
    {"database_delete", false, &TarnwellHandler::DatabaseDelete, kPostOnly},
    {"log_delete", true, &TarnwellHandler::LogDelete, kPostOnly},
    {"restore_polling", false, &TarnwellHandler::RestorePolling},
    {"diagnose", false, &TarnwellHandler::GetDiagnosePack},
};

const JsonAction kJsonActions[] = {
    {"privilege_save", true, &TarnwellHandler::PrivilegeSave},
    {"delfile_forever", true, &TarnwellHandler::DelfileForever},
    {"share_save", true, &TarnwellHandler::ShareSave},
    {"batch_all_action", true, &TarnwellHandler::BatchAllAction},
    {"restore_node", true, &TarnwellHandler::RestoreNode},
    {"set_profile", true, &TarnwellHandler::SetProfile},
    {"rotate_cnt_set", true, &TarnwellHandler::RotateCntSet},
    {"rotate_cnt_reset", true, &TarnwellHandler::RotateCntReset},
};

// Exact byte-wise comparison (letter case counts).
template <typename Row, std::size_t N>
const Row* FindAction(const Row (&table)[N], const std::string& action)
{
    for (const Row& row : table)
        if (action == row.name)
            return &row;
    return nullptr;
}

}  // namespace

bool NeedsDatabase(const std::string& action)
{
    if (const FormAction* row = FindAction(kFormActions, action))
        return row->needs_db;
    if (const JsonAction* row = FindAction(kJsonActions, action))
        return row->needs_db;
    return false;
}

void TarnwellHandler::DispatchForm()
{
    const std::string action = m_web.In("action", "load");
    const FormAction* row = FindAction(kFormActions, action);
    if (row && row->post_only && !m_web.IsPostRequest()) {
        ReplyMethodNotAllowed();
        return;
    }
    if (!row || !row->run) {
        ReplyError("err_sys", 4619);
        return;
    }
    if (!OpenStoresFor(action, 4538))
        return;
    (this->*row->run)();
    CloseStores();
}

void TarnwellHandler::DispatchJson(Json::Value& body)
{
    const std::string action = JsonText(body, "action");
    const JsonAction* row = FindAction(kJsonActions, action);
    if (!row || !row->run) {
        ReplyError("err_sys", 4678);
        return;
    }
    if (!OpenStoresFor(action, 4651))
        return;
    (this->*row->run)(body);
    CloseStores();
}

bool TarnwellHandler::OpenStoresFor(const std::string& action, int failure_line)
{
    if (!NeedsDatabase(action))
        return true;
    if (InitializeDB() < 0) {
        ReplyError("err_sys", failure_line);
        return false;
    }
    m_db_opened = true;
    return true;
}

void TarnwellHandler::CloseStores()
{
    if (!m_db_opened)
        return;
    if (DestroyDB() < 0)
        Logger::Log(3, "default_component", "[ERROR] tarnwell(%d): Cannot Destroy DB", __LINE__);
    else
        m_db_opened = false;
}
