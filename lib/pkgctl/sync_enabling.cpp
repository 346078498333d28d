#include "pkgctl/sync_enabling.h"

#include <json/value.h>
#include <json/writer.h>

#include <cstdio>
#include <vector>

#include "appliance/sdk/fs_mounts.h"
#include "appliance/sdk/service.h"
#include "appliance/sdk/share.h"
#include "foundation/logger.h"
#include "pkgctl/home_sync_folder.h"
#include "pkgctl/user_change_notices.h"
#include "pkgctl/user_manager.h"
#include "platform/directory_facts.h"
#include "platform/nxocache_ipc.h"
#include "platform/sdk_mutex.h"
#include "platform/sdk_share.h"

namespace {

const char* const kComponent = "service_ctrl_debug";
// The "version" member of the user statistics.
constexpr int kStatisticsVersion = 3497;

// The account kind a UserType must have in the cache daemon's record;
// -1 matches none (a shared folder is never a user).
int ExpectedKind(int user_type)
{
    switch (user_type) {
    case kUserTypeLocal:
        return UserGroupCache::kLocal;
    case kUserTypeLdap:
        return UserGroupCache::kLdap;
    case kUserTypeDomain:
        return UserGroupCache::kDomain;
    default:
        return -1;
    }
}

// The home (and directory) service the user type needs is on; false
// logged.
bool ServiceIsOn(int user_type)
{
    if (user_type == kUserTypeLdap) {
        if (SDK::IsLdapUserHomeEnabled() && SDK::IsLdapBinded())
            return true;
        Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): Ldap service or user home disabled\n", __LINE__);
        return false;
    }
    if (user_type == kUserTypeDomain) {
        if (SDK::IsDomainUserHomeEnabled() && SDK::IsDomainJoined())
            return true;
        Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): Domain service or user home disbaled\n", __LINE__);
        return false;
    }
    int on;
    {
        SDK::SdkLock lock;
        on = QOVAServiceUserHomeIsEnabled(UserGroupCache::kLocal, 0);
    }
    if (on == 1)
        return true;
    Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): User home disabled\n", __LINE__);
    return false;
}

// A shared folder whose status lets it sync: not "other", and when
// "normal" no file system mounted below it.
bool ShareMaySync(SDK::Share& share)
{
    char status[kShareStatusTextSize] = {};
    {
        SDK::SdkLock lock;
        if (ShareStatusGet(share.GetStatus(), status, sizeof status) < 0)
            return false;
    }
    const std::string text = status;
    if (text == "other")
        return false;
    if (text == "normal") {
        SDK::SdkLock lock;
        return QOVAFSHasMountPoint(share.GetPath().c_str()) == 0;
    }
    return true;
}

// The row of `name` (a shared folder for an "@" name) into `user`; false
// when the lookup fails or finds none.
bool FindSyncUser(const std::string& name, UserInfo& user)
{
    const std::string stripped = StripShareUserPrefix(name);
    const int rc = IsShareUserName(name) ? UserManager::GetShareUser(stripped, user)
                                         : UserManager::GetUser(stripped, user);
    return rc >= 0 && !user.name.empty();
}

}  // namespace

int EnableUserService(const std::string& name, int user_type)
{
    UserGroupCache::User record;
    if (NXOCacheIPC::GetInstance().GetUser(name, record) < 0) {
        Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): GetUser(%s)\n", __LINE__, name.c_str());
        return kSyncEnableNoDaemon;
    }
    if (record.type != ExpectedKind(user_type)) {
        Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): User type mismatch (%s, %d, %d)\n", __LINE__,
                    name.c_str(), record.type, user_type);
        return kSyncEnableFailed;
    }
    if (!ServiceIsOn(user_type))
        return kSyncEnableServiceOff;
    UserInfo stored;
    if (UserManager::GetUser(record.name, stored) < 0)
        return kSyncEnableFailed;
    if (!stored.name.empty())
        return kSyncEnableAlreadyThere;
    if (CreatePELQFolderForRecord(record) < 0)
        return kSyncEnableFailed;
    if (NotifyUserChange(record.name, user_type, true) < 0) {
        Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): Cannot control daemon\n", __LINE__);
        return kSyncEnableNoDaemon;
    }
    return kSyncEnableDone;
}

int DisableUserService(const std::string& name)
{
    UserInfo stored;
    if (UserManager::GetUser(name, stored) < 0)
        return kSyncEnableFailed;
    if (stored.name.empty())
        return kSyncEnableAlreadyThere;
    if (NotifyUserChange(stored.name, stored.user_type, false) < 0) {
        Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): Cannot control daemon\n", __LINE__);
        return kSyncEnableNoDaemon;
    }
    return kSyncEnableDone;
}

int EnableShareUserService(const std::string& share)
{
    SDK::Share handle;
    if (handle.Open(share, true) < 0 || !ShareMaySync(handle))
        return kSyncEnableFailed;
    const std::string name = handle.GetName();
    UserInfo stored;
    if (UserManager::GetShareUser(name, stored) < 0)
        return kSyncEnableFailed;
    if (!stored.name.empty())
        return kSyncEnableDone;
    return NotifyUserChange(name, kUserTypeShare, true) < 0 ? kSyncEnableFailed : kSyncEnableDone;
}

int DisableShareUserService(const std::string& share)
{
    UserInfo stored;
    if (UserManager::GetShareUser(share, stored) < 0)
        return kSyncEnableFailed;
    if (stored.name.empty())
        return kSyncEnableDone;
    return NotifyUserChange(stored.name, kUserTypeShare, false) < 0 ? kSyncEnableFailed : kSyncEnableDone;
}

bool IsShareUserName(const std::string& name) { return !name.empty() && name[0] == '@'; }

std::string StripShareUserPrefix(const std::string& name)
{
    return IsShareUserName(name) ? name.substr(1) : name;
}

bool IsUserEnabled(const std::string& name)
{
    UserInfo user;
    return !name.empty() && FindSyncUser(name, user) && (user.attribute & kUserDisabledByAdmin) == 0;
}

bool IsShareUserEnabled(const std::string& share) { return IsUserEnabled("@" + share); }

int RenameSyncUser(const std::string& old_name, const std::string& new_name)
{
    if (old_name.empty() || new_name.empty())
        return -1;
    UserInfo user;
    if (!FindSyncUser(old_name, user))
        return -1;
    const std::string from = StripShareUserPrefix(old_name);
    const std::string to = StripShareUserPrefix(new_name);
    const int rc = IsShareUserName(old_name) ? UserManager::RenameShareUser(from, to) : UserManager::RenameUser(from, to);
    return rc < 0 ? -1 : 0;
}

int RenameShareSyncUser(const std::string& old_share, const std::string& new_share)
{
    return RenameSyncUser("@" + old_share, "@" + new_share);
}

int PrintUserStatistics()
{
    std::vector<UserSessionCount> users;
    if (UserManager::CollectUserData(users) < 0) {
        Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): failed to collect user data\n", __LINE__);
        return -1;
    }
    Json::Value doc(Json::objectValue);
    Json::Value& list = doc["user"] = Json::Value(Json::arrayValue);
    for (const UserSessionCount& user : users) {
        Json::Value entry(Json::objectValue);
        entry["type"] = user.user_type;
        entry["session_count"] = user.session_count;
        list.append(entry);
    }
    doc["version"] = kStatisticsVersion;
    Json::FastWriter writer;
    printf("%s", writer.write(doc).c_str());
    fflush(stdout);
    return 0;
}
