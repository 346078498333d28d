#include "pkgctl/home_sync_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "appliance/sdk/errors.h"
#include "appliance/sdk/user.h"
#include "foundation/fd_io.h"
#include "foundation/logger.h"
#include "platform/sdk_mutex.h"

namespace {

const char* const kComponent = "service_ctrl_debug";
const char kFolderName[] = "Tarnwell";
constexpr mode_t kFolderMode = 0755;
// The platform's home-path buffers.
constexpr int kHomePathBytes = 4096;

// The log lines of one caller. Each takes the line number first, then:
// stat_home (home, error text, errno); make (folder, error code); lstat
// (folder, error text, errno); not_folder (folder).
struct FolderMessages {
    const char* stat_home;
    const char* make;
    const char* lstat;
    const char* not_folder;
};

const FolderMessages kRecordMessages = {
    "[ERROR] service-ctrl(%d): stat(%s): %s (%d)\n",
    "[ERROR] service-ctrl(%d): QOVAFSMkdirP(%s), error code = %d\n",
    "[ERROR] service-ctrl(%d): lstat(%s): %s (%d)\n",
    "[ERROR] service-ctrl(%d): Destination (%s) exists but is not a directory\n",
};

const FolderMessages kPlatformMessages = {
    "[ERROR] service-ctrl(%d): stat home folder fail %s, %s (%d)\n",
    "[ERROR] service-ctrl(%d): mkdir home failed on %s\n",
    "[ERROR] service-ctrl(%d): stat syncfolder fail %s, %s (%d)\n",
    "[ERROR] service-ctrl(%d): syncfolder path is exist but not folder %s\n",
};

// Makes kFolderName in the open home `home_fd`: 0 made (owned by
// uid:gid, mode kFolderMode), 1 already there, -1 with errno set. Only
// a folder this call made gets its owner: it is opened without following
// a link, and must still be owned by this process's user, as what
// mkdirat made is.
int MakeFolderIn(int home_fd, uid_t uid, gid_t gid)
{
    if (mkdirat(home_fd, kFolderName, kFolderMode) != 0)
        return errno == EEXIST ? 1 : -1;
    ScopedFd folder(openat(home_fd, kFolderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (folder.get() < 0 || fstat(folder.get(), &st) != 0)
        return -1;
    if (st.st_uid != geteuid()) {
        errno = EEXIST;  // swapped for another folder meanwhile
        return -1;
    }
    if (fchown(folder.get(), uid, gid) != 0 || fchmod(folder.get(), kFolderMode) != 0)
        return -1;
    return 0;
}

// The home sync folder in `home` for uid:gid. 0 / -1 (logged with `m`).
int EnsureSyncFolder(const std::string& home, uid_t uid, gid_t gid, const FolderMessages& m)
{
    ScopedFd home_fd(open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (home_fd.get() < 0) {
        const int error = errno;
        Logger::Log(3, kComponent, m.stat_home, __LINE__, home.c_str(), strerror(error), error);
        return -1;
    }
    const std::string path = home + "/" + kFolderName;
    int made = MakeFolderIn(home_fd.get(), uid, gid);
    if (made == 0)
        return 0;
    if (made < 0) {
        Logger::Log(3, kComponent, m.make, __LINE__, path.c_str(), errno);
        return -1;
    }
    struct stat st;
    if (fstatat(home_fd.get(), kFolderName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        Logger::Log(3, kComponent, m.lstat, __LINE__, path.c_str(), strerror(error), error);
        return -1;
    }
    if (!S_ISDIR(st.st_mode)) {
        Logger::Log(3, kComponent, m.not_folder, __LINE__, path.c_str());
        return -1;
    }
    return 0;
}

}  // namespace

int ReadHomePath(const std::string& name, int kind, uint32_t uid, uint32_t gid, std::string& home)
{
    char buffer[kHomePathBytes] = {};
    int rc;
    {
        SDK::SdkLock lock;
        if (kind == UserGroupCache::kLdap)
            rc = QOVALDAPUserHomePathGetEx(name.c_str(), uid, gid, buffer, sizeof buffer);
        else if (kind == UserGroupCache::kDomain)
            rc = QOVADomainUserHomePathGet(name.c_str(), buffer, sizeof buffer);
        else
            rc = QOVAServiceHomePathGet(name.c_str(), buffer, sizeof buffer);
    }
    const bool failed = kind == UserGroupCache::kLdap || kind == UserGroupCache::kDomain ? rc < 0 : rc != 0;
    if (failed)
        return rc;
    home = buffer;
    return 0;
}

int CreatePELQFolderForRecord(const UserGroupCache::User& user)
{
    const char* failure = nullptr;
    switch (user.type) {
    case UserGroupCache::kLocal:
        failure = "[ERROR] service-ctrl(%d): QOVAServiceHomePathGet(%s), error code = %d\n";
        break;
    case UserGroupCache::kLdap:
        failure = "[ERROR] service-ctrl(%d): QOVALDAPUserHomePathGetEx(%s), error code = %d\n";
        break;
    case UserGroupCache::kDomain:
        failure = "[ERROR] service-ctrl(%d): QOVADomainUserHomePathGet(%s), error code = %d\n";
        break;
    default:
        Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): invalid user type %d\n", __LINE__, user.type);
        return -1;
    }
    std::string home;
    if (ReadHomePath(user.name, user.type, user.uid, user.gid, home) != 0) {
        Logger::Log(3, kComponent, failure, __LINE__, user.name.c_str(), VLIBCErrGet());
        return -1;
    }
    return EnsureSyncFolder(home, user.uid, user.gid, kRecordMessages);
}

int CreatePELQFolder(const std::string& name, int kind)
{
    uid_t uid;
    gid_t gid;
    {
        SDK::SdkLock lock;
        QOVAUSER* record = nullptr;
        if (QOVAUserGet(name.c_str(), &record) != 0 || !record) {
            Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): QOVAUserGet failed on %s\n", __LINE__,
                        name.c_str());
            return -1;
        }
        uid = record->uid;
        gid = record->gid;
        QOVAUserFree(record);
    }
    std::string home;
    if (ReadHomePath(name, kind, uid, gid, home) != 0) {
        if (kind == UserGroupCache::kLdap)
            Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): QOVALDAPUserHomePathGetEx failed on %s\n",
                        __LINE__, name.c_str());
        else if (kind == UserGroupCache::kDomain)
            Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): QOVADomainUserHomePathGet failed on %s\n",
                        __LINE__, name.c_str());
        else
            Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): QOVAServiceUserHomePathGeton %s\n", __LINE__,
                        home.c_str());
        return -1;
    }
    return EnsureSyncFolder(home, uid, gid, kPlatformMessages);
}
