// "load_extension": the status block of the appliance's file-manager
// extension. Any caller; the action opens and closes the stores itself.
#include <list>

#include "adminapi/tarnwell_handler.h"
#include "foundation/logger.h"
#include "pkgctl/package_settings.h"
#include "pkgctl/package_stores.h"
#include "pkgctl/user_manager.h"

void TarnwellHandler::LoadExtension()
{
    Json::Value result(Json::objectValue);
    const bool enabled = IsPackageEnabled();
    bool user_enabled = false;
    Json::Value shares(Json::arrayValue);
    if (enabled && InitializeDB() >= 0) {
        UserInfo user;
        user_enabled = UserManager::GetUser(m_web.GetLoginUserName(), user) >= 0 && !user.name.empty();
        std::list<UserInfo> share_users;
        if (!m_web.IsAdmin() && !user_enabled) {
            // Neither an administrator nor a sync user: no folders shown.
        } else if (UserManager::EnumShareUser(share_users) < 0) {
            Logger::Log(3, "default_component", "[ERROR] tarnwell(%d): fali to enumerate shared folders", __LINE__);
        } else {
            for (const UserInfo& share : share_users) {
                Json::Value item(Json::objectValue);
                // A shared folder's account is "@" + the folder's name.
                item["name"] = share.name.substr(!share.name.empty() && share.name[0] == '@' ? 1 : 0);
                shares.append(item);
            }
        }
    }
    // Also after a failed opening: the stores opened before the failing one
    // stay open until closed here.
    DestroyDB();
    result["package_enabled"] = enabled;
    result["service_enabled"] = enabled;
    result["user_enabled"] = user_enabled;
    result["share_list"] = shares;
    SetSuccess(result, true);
    WriteResponse(result, kJsonContentType);
}
