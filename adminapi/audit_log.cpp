// The audit writer: the last use of the package stores within a request.
#include "adminapi/handler_log.h"
#include "adminapi/tarnwell_handler.h"
#include "pkgctl/db/log_manager.h"
#include "pkgctl/package_stores.h"
#include "pkgctl/user_manager.h"

void TarnwellHandler::WriteAuditLogs(std::vector<db::Log>& records)
{
    const std::string login = m_web.GetLoginUserName();
    // The batch child arrives with the stores already open and skips this. If opening fails the
    // records are dropped and only the system log tells.
    if (!m_db_opened && InitializeDB() < 0) {
        HandlerSyslog(__LINE__, "Failed to init syncfolder db");
        return;
    }
    m_db_opened = true;

    UserInfo user;
    if (UserManager::GetUser(login, user) < 0) {
        HandlerSyslog(__LINE__, "Failed to get user when write log");
    } else {
        for (db::Log& record : records) {
            record.uid = user.uid;  // 0 when the user database has no such user
            record.username = login;
            // One failed insert doesn't stop the remaining records.
            if (db::LogManager::InsertLog(record) != 0)
                HandlerSyslog(__LINE__, "Failed to write log");
        }
    }
    // Reached even when the user lookup failed, so callers must not expect open stores afterwards.
    CloseStores();
}

void TarnwellHandler::ReplyAfterAudit(Json::Value& result, bool success,
                                      std::vector<db::Log>& records)
{
    // Runs before the reply is written, yet a failed audit doesn't change `success`.
    WriteAuditLogs(records);
    SetSuccess(result, success);
    WriteResponse(result, kJsonContentType);
}
