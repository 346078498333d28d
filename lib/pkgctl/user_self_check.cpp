// UserManager::SelfCheck: the user rows brought in line with the appliance.
#include <sys/stat.h>

#include <cerrno>
#include <list>
#include <string>

#include "appliance/sdk/errors.h"
#include "appliance/sdk/user.h"
#include "foundation/syslog_line.h"
#include "pkgctl/package_folders.h"
#include "pkgctl/user_db_lock.h"
#include "pkgctl/user_manager.h"
#include "platform/directory_facts.h"
#include "platform/sdk_mutex.h"
#include "platform/sdk_paths.h"
#include "platform/sdk_share.h"

namespace {

// Rows read per page of the per-user pass.
constexpr int kCheckPageSize = 1000;
// The shared folder that holds the homes of LDAP and domain users.
const char kHomesShare[] = "homes";
// The syslog source of the LDAP and domain user lines.
const char kSyslogSource[] = "user-mgr";

// What is known of an account, a shared folder or a folder.
enum class Presence { kThere, kGone, kNotAFolder, kUnknown };

// Whether `path` is a folder; kUnknown when the file system cannot say.
Presence FolderPresence(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? Presence::kThere : Presence::kNotAFolder;
    return errno == ENOENT || errno == ENOTDIR ? Presence::kGone : Presence::kUnknown;
}

// The shared folder opened from the platform into `share`: kThere, kGone
// when the platform says it does not exist, else kUnknown.
Presence OpenShare(const std::string& name, SDK::Share& share)
{
    SDK::SdkLock lock;
    if (share.Open(name, false) == 0)
        return Presence::kThere;
    return VLIBCErrGet() == VLIB_ERR_NO_SUCH_SHARE ? Presence::kGone : Presence::kUnknown;
}

// A row removal inside the transaction, its view reported: 0 / -1.
int RemoveRow(const UserInfo& user, std::list<uint64_t>& removed)
{
    if (UserManager::RemoveUserNoTransaction(user) < 0)
        return -1;
    removed.push_back(user.view_id);
    return 0;
}

// The removal of an LDAP or domain user's row: 0 / -1 (logged).
int RemoveLdapDomainRow(const UserInfo& user, std::list<uint64_t>& removed)
{
    if (RemoveRow(user, removed) < 0) {
        SyslogLine(kSyslogSource, __LINE__, "UserManager::CheckLdapDomainUser fail to RemoveUserNoTransaction %s\n",
                   user.name.c_str());
        return -1;
    }
    return 0;
}

// The volume that holds `path` into `volume`: kThere, kGone when the
// platform says no volume holds it, else kUnknown (a passing failure).
Presence VolumeOfPath(const std::string& path, std::string& volume)
{
    SDK::SdkLock lock;
    volume = SDK::GetVolumePath(path);
    if (!volume.empty())
        return Presence::kThere;
    return VLIBCErrGet() == VLIB_ERR_NO_SUCH_VOLUME ? Presence::kGone : Presence::kUnknown;
}

// The directory-service pass of one account type.
int CheckService(SDK::ServiceState bound, int user_type, const char* kind, int (*check_home)())
{
    if (bound == SDK::kServiceUnknown) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::CheckService: the platform cannot tell the %s state\n", kind);
        return -1;
    }
    if (bound == SDK::kServiceOff) {
        if (UserManager::DeleteUserByUserType(user_type) < 0) {
            UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::CheckLdapService DeleteUserByUserType fail (%s)", kind);
            return -1;
        }
        return 0;
    }
    if (check_home() < 0) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::CheckLdapService CheckLdapHomeService fail");
        return -1;
    }
    return 0;
}

// The home-service pass of one account type.
int CheckHomeService(SDK::ServiceState home, int user_type, const char* kind)
{
    if (home == SDK::kServiceUnknown) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::CheckHomeService: the platform cannot tell the %s home state\n",
               kind);
        return -1;
    }
    if (home == SDK::kServiceOn)
        return 0;
    if (UserManager::DisableUserByUserType(user_type) < 0) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::CheckLdapService DeleteUserByUserType fail (%s)", kind);
        return -1;
    }
    return 0;
}

}  // namespace

int UserManager::SelfCheck(std::list<uint64_t>& removed)
{
    if (CheckLdapService() < 0) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::SelfCheck CheckLdapService fail");
        return -1;
    }
    if (CheckDomainService() < 0) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::SelfCheck CheckDomainService fail");
        return -1;
    }
    // Held across the transaction: no other statement of this package
    // interleaves with the pass, and the statements inside take no lock.
    UserDbLock guard;
    if (!guard.Held() || BeginTransaction() < 0) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::SelfCheck BeginTransaction fail");
        return -1;
    }
    if (CheckUser(removed) < 0) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::SelfCheck CheckUser fail");
        RollbackTransaction();
        return -1;
    }
    if (EndTransaction() < 0) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::SelfCheck EndTransaction fail");
        RollbackTransaction();
        return -1;
    }
    return 0;
}

int UserManager::CheckLdapService()
{
    return CheckService(SDK::LdapBindState(), kUserTypeLdap, "LDAP", &CheckLdapHomeService);
}

int UserManager::CheckDomainService()
{
    return CheckService(SDK::DomainJoinState(), kUserTypeDomain, "DOMAIN", &CheckDomainHomeService);
}

int UserManager::CheckLdapHomeService()
{
    return CheckHomeService(SDK::LdapUserHomeState(), kUserTypeLdap, "LDAP");
}

int UserManager::CheckDomainHomeService()
{
    return CheckHomeService(SDK::DomainUserHomeState(), kUserTypeDomain, "DOMAIN");
}

int UserManager::CheckUser(std::list<uint64_t>& removed)
{
    uint64_t after_id = 0;
    for (;;) {
        std::list<UserInfo> page;
        // Rows read, those that cannot be read included: a page that
        // leaves some out is not the last one for that.
        const int read = EnumUserAfterNoLock(after_id, kCheckPageSize, page);
        if (read < 0) {
            UM_LOG(3, "[ERROR] user-mgr(%d): Failed to enumerate users\n");
            return -1;
        }
        for (const UserInfo& user : page) {
            switch (user.user_type) {
            case kUserTypeShare:
                if (CheckShareUser(user, removed) < 0) {
                    UM_LOG(3, "[ERROR] user-mgr(%d): Failed to CheckShareUser %s\n", user.name.c_str());
                    return -1;
                }
                break;
            case kUserTypeLdap:
            case kUserTypeDomain:
                if (CheckLdapDomainUser(user, removed) < 0) {
                    UM_LOG(3, "[ERROR] user-mgr(%d): Failed to CheckLdapDomaiinUser %s\n", user.name.c_str());
                    return -1;
                }
                break;
            case kUserTypeLocal:
                if (CheckNormalUser(user, removed) < 0) {
                    UM_LOG(3, "[ERROR] user-mgr(%d): Failed to CheckLocalUser %s\n", user.name.c_str());
                    return -1;
                }
                break;
            default:
                break;
            }
        }
        if (read < kCheckPageSize)
            return 0;
    }
}

int UserManager::CheckNormalUser(const UserInfo& user, std::list<uint64_t>& removed)
{
    // The platform's record, copied out so that it is freed on every path.
    Presence account = Presence::kThere;
    uint32_t uid = 0, gid = 0;
    long long expire = 0;
    std::string home;
    {
        SDK::SdkLock lock;
        QOVAUSER* record = nullptr;
        if (QOVAUserGet(user.name.c_str(), &record) < 0) {
            account = VLIBCErrGet() == VLIB_ERR_NO_SUCH_USER ? Presence::kGone : Presence::kUnknown;
        } else {
            uid = record->uid;
            gid = record->gid;
            expire = record->expire;
            home = record->home ? record->home : "";
            QOVAUserFree(record);
        }
    }
    if (account == Presence::kUnknown) {
        UM_LOG(4, "[WARNING] user-mgr(%d): UserManager::CheckNormalUser: no answer for %s: kept\n",
               user.name.c_str());
        return 0;
    }
    bool remove = account == Presence::kGone || uid != static_cast<uint32_t>(user.uid);
    std::string watch_path;
    if (!remove) {
        if (GetWatchPath(home, watch_path, false) < 0) {
            // A home that is gone is definite; anything else is kept.
            if (VLIBCErrGet() != VLIB_ERR_NO_SUCH_FILE)
                return 0;
            remove = true;
        } else {
            Presence folder = FolderPresence(watch_path);
            if (folder == Presence::kUnknown)
                return 0;
            remove = folder != Presence::kThere;
        }
    }
    if (remove) {
        if (RemoveRow(user, removed) < 0) {
            UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::CheckNormalUser fail to RemoveUserNoTransaction %s\n",
                   user.name.c_str());
            return -1;
        }
        return 0;
    }
    int attribute = user.attribute;
    bool expired = QOVAUserIsExpired(expire) == 1;
    if (expired != ((attribute & kUserDisabledBySystem) != 0))
        attribute ^= kUserDisabledBySystem;
    if ((gid != static_cast<uint32_t>(user.gid) || attribute != user.attribute) &&
        UpdateUserAttrAndGidNoLock(user.view_id, attribute, gid) < 0) {
        UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::CheckNormalUser fail to UpdateUserAttrAndGid %s\n",
               user.name.c_str());
        return -1;
    }
    if (watch_path != user.watch_path && UpdateWatchPathNoLock(user.view_id, watch_path) < 0) {
        UM_LOG(3, "[ERROR] user-mgr(%d): fail to UpdateWatchPath %s, path '%s'\n", user.name.c_str(),
               watch_path.c_str());
        return -1;
    }
    return 0;
}

int UserManager::CheckLdapDomainUser(const UserInfo& user, std::list<uint64_t>& removed)
{
    SDK::Share homes;
    if (OpenShare(kHomesShare, homes) != Presence::kThere) {
        UM_LOG(3, "[ERROR] user-mgr(%d): QOVAShareGet failed: 'homes''\n");
        SyslogLine(kSyslogSource, __LINE__, "Update home volume fail\n");
        return -1;
    }
    // The homes may have moved to another volume: the same place below
    // the volume that holds "homes" now. A sync folder on a volume the
    // platform says is gone is gone with it; without an answer for either
    // volume nothing tells where the sync folder is, and a passing platform
    // failure must not remove the user.
    std::string old_volume;
    Presence old_volume_presence = VolumeOfPath(user.watch_path, old_volume);
    if (old_volume_presence == Presence::kGone) {
        SyslogLine(kSyslogSource, __LINE__, "remove user %s: watch_path(%s) missing", user.name.c_str(),
                   user.watch_path.c_str());
        return RemoveLdapDomainRow(user, removed);
    }
    const std::string homes_volume = homes.GetVolumePath();
    if (old_volume_presence != Presence::kThere || homes_volume.empty()) {
        UM_LOG(4, "[WARNING] user-mgr(%d): UserManager::CheckLdapDomainUser: no volume for %s: kept\n",
               user.name.c_str());
        return 0;
    }
    std::string path = user.watch_path;
    if (path.compare(0, old_volume.size(), old_volume) == 0)
        path = homes_volume + path.substr(old_volume.size());
    Presence folder = FolderPresence(path);
    if (folder == Presence::kUnknown)
        return 0;
    if (folder != Presence::kThere) {
        if (folder == Presence::kGone)
            SyslogLine(kSyslogSource, __LINE__, "remove user %s: watch_path(%s) missing", user.name.c_str(),
                       path.c_str());
        else
            SyslogLine(kSyslogSource, __LINE__, "remove user %s: watch_path(%s) is not a dir", user.name.c_str(),
                       path.c_str());
        return RemoveLdapDomainRow(user, removed);
    }
    if (path != user.watch_path && UpdateWatchPathNoLock(user.view_id, path) < 0) {
        SyslogLine(kSyslogSource, __LINE__, "fail to UpdateWatchPath %s, path '%s'\n", user.name.c_str(),
                   path.c_str());
        return -1;
    }
    return 0;
}

int UserManager::CheckShareUser(const UserInfo& user, std::list<uint64_t>& removed)
{
    SDK::Share share;
    Presence presence = OpenShare(user.name, share);
    if (presence == Presence::kUnknown) {
        UM_LOG(4, "[WARNING] user-mgr(%d): UserManager::CheckShareUser: no answer for %s: kept\n",
               user.name.c_str());
        return 0;
    }
    bool remove = presence == Presence::kGone ||
                  (HasMountPointUnder(share.GetPath(), SnapshotMountExclusions()) == 1 &&
                   (user.attribute & kUserEncryptedShare) == 0);
    if (remove) {
        if (RemoveShareUserNoTransaction(user.name) < 0) {
            UM_LOG(3, "[ERROR] user-mgr(%d): UserManager::CheckShareUser fail to RemoveShareUser %s\n",
                   user.name.c_str());
            return -1;
        }
        removed.push_back(user.view_id);
        return 0;
    }
    std::string watch_path = share.GetPath();
    if (watch_path.empty())
        return 0;
    if (UpdateWatchPathNoLock(user.view_id, watch_path) < 0) {
        UM_LOG(3, "[ERROR] user-mgr(%d): fail to UpdateWatchPath %s, path '%s'\n", user.name.c_str(),
               watch_path.c_str());
        return -1;
    }
    return 0;
}
