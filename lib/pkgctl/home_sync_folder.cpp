#include "pkgctl/home_sync_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "appliance/sdk/errors.h"
#include "appliance/sdk/user.h"
#include "foundation/anchored_folder.h"
#include "foundation/fd_io.h"
#include "foundation/logger.h"
#include "foundation/path.h"
#include "foundation/scratch_folder.h"
#include "platform/sdk_mutex.h"

namespace {

const char* const kComponent = "service_ctrl_debug";
const char kFolderName[] = "Tarnwell";
constexpr mode_t kFolderMode = 0755;
// The platform's home-path buffers.
constexpr int kHomePathBytes = 4096;

// The log lines of one caller. Each takes the line number first, then:
// stat_home (home, error text, errno); make (folder, error code); lstat
// (folder, error text, errno); not_folder (folder); not_hers (folder,
// its owner's uid, the user's uid).
struct FolderMessages {
    const char* stat_home;
    const char* make;
    const char* lstat;
    const char* not_folder;
    const char* not_hers;
};

const FolderMessages kRecordMessages = {
    "[ERROR] service-ctrl(%d): stat(%s): %s (%d)\n",
    "[ERROR] service-ctrl(%d): QOVAFSMkdirP(%s), error code = %d\n",
    "[ERROR] service-ctrl(%d): lstat(%s): %s (%d)\n",
    "[ERROR] service-ctrl(%d): Destination (%s) exists but is not a directory\n",
    "[ERROR] service-ctrl(%d): Destination (%s) belongs to uid %u, not to the user's uid %u\n",
};

const FolderMessages kPlatformMessages = {
    "[ERROR] service-ctrl(%d): stat home folder fail %s, %s (%d)\n",
    "[ERROR] service-ctrl(%d): mkdir home failed on %s\n",
    "[ERROR] service-ctrl(%d): stat syncfolder fail %s, %s (%d)\n",
    "[ERROR] service-ctrl(%d): syncfolder path is exist but not folder %s\n",
    "[ERROR] service-ctrl(%d): syncfolder path %s belongs to uid %u, not to the user's uid %u\n",
};

// Removes the folder `name` of dir when it is still `made` (an empty
// folder of this call's); anything else at the name stays.
void RemoveMadeFolder(int dir, const std::string& name, const struct stat& made)
{
    struct stat now;
    if (fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == made.st_dev &&
        now.st_ino == made.st_ino)
        unlinkat(dir, name.c_str(), AT_REMOVEDIR);
}

// Makes kFolderName in the open home `home_fd`, whose parent folder is
// `parent_fd`: 0 made (owned by uid:gid, mode kFolderMode), 1 something is
// there already, -1 with errno set.
//
// The folder is made, given its owner and mode in a scratch folder of this
// process beside the home (mode 0700, root's: no one else reaches inside),
// and only then moved in with RENAME_NOREPLACE. Whatever the user does in
// her home meanwhile, the folder she is handed is the one made here, and
// nothing of hers at the name is replaced. (Handing over the folder found
// at the name after a mkdirat in the home cannot tell it from another
// folder she renamed there, and a random name does not help: she is told
// of every new entry of her home.) A rename fails across file systems
// (EXDEV): the home must lie on its parent's.
int MakeFolderIn(int parent_fd, int home_fd, uid_t uid, gid_t gid)
{
    struct stat st;
    if (fstatat(home_fd, kFolderName, &st, AT_SYMLINK_NOFOLLOW) == 0)
        return 1;
    std::string scratch_name;
    if (MakeScratchFolderAt(parent_fd, scratch_name) < 0)
        return -1;
    ScopedFd scratch(OpenFolderAt(parent_fd, scratch_name));
    struct stat scratch_st;
    if (scratch.get() < 0 || fstat(scratch.get(), &scratch_st) != 0)
        return -1;
    if (scratch_st.st_uid != geteuid() || (scratch_st.st_mode & 077) != 0) {
        errno = EPERM;  // not the folder made: the parent is writable to others
        return -1;
    }
    int result = -1;
    ScopedFd folder(MakeFolderAt(scratch.get(), kFolderName, 0700));
    struct stat made;
    if (folder.get() >= 0 && fstat(folder.get(), &made) == 0 && fchown(folder.get(), uid, gid) == 0 &&
        fchmod(folder.get(), kFolderMode) == 0) {
        if (RenameWithoutReplacing(scratch.get(), kFolderName, home_fd, kFolderName) == 0)
            result = 0;
        else if (errno == EEXIST)
            result = 1;
    }
    const int error = errno;
    if (folder.get() >= 0 && result != 0)
        RemoveMadeFolder(scratch.get(), kFolderName, made);
    RemoveMadeFolder(parent_fd, scratch_name, scratch_st);
    errno = error;
    return result;
}

// The home sync folder in `home` for uid:gid. 0 / -1 (logged with `m`).
int EnsureSyncFolder(const std::string& home, uid_t uid, gid_t gid, const FolderMessages& m)
{
    ScopedFd home_fd(open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string trimmed = home;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    ScopedFd parent_fd(open(DirName(trimmed).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (home_fd.get() < 0 || parent_fd.get() < 0) {
        const int error = errno;
        Logger::Log(3, kComponent, m.stat_home, __LINE__, home.c_str(), strerror(error), error);
        return -1;
    }
    const std::string path = home + "/" + kFolderName;
    int made = MakeFolderIn(parent_fd.get(), home_fd.get(), uid, gid);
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
    // A folder of another owner (root's, renamed here by her from inside
    // her home) would be a sync folder she may not use, or one another
    // user's data goes into: only her own folder is taken.
    if (st.st_uid != uid) {
        Logger::Log(3, kComponent, m.not_hers, __LINE__, path.c_str(), static_cast<unsigned>(st.st_uid),
                    static_cast<unsigned>(uid));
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
