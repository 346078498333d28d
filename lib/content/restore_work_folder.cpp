#include "content/restore_work_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <set>

#include "content/restore_syslog.h"
#include "foundation/fd_io.h"
#include "pkgctl/user_manager.h"
#include "pkgctl/user_records.h"
#include "platform/sdk_paths.h"

namespace {

constexpr char kWorkParent[] = "@xadir";
constexpr char kWorkRootName[] = "@tmp";
constexpr mode_t kWorkRootMode = 0755;

// Logs why the folder `path` cannot serve (errno kept).
void LogRefusedFolder(int line, const std::string& path)
{
    const int error = errno;
    if (error == EPERM)
        RestoreSyslog(line, "'%s' is not root's own folder (another owner, or others may write it): not used\n",
                      path.c_str());
    else
        RestoreSyslog(line, "mkdir(%s): %s (%d)\n", path.c_str(), strerror(error), error);
    errno = error;
}

// The descriptor of "@xadir/@tmp" of the held watch folder, the two folders
// made (mode by fchmod) when `make`. Both must be root's and closed to
// others (OpenOrMakeTrustedFolderAt): a user's folder at either name is
// refused with EPERM and left as it is, as is a link (ELOOP or ENOTDIR).
// -1 (logged) with errno.
int OpenWorkRoot(const HeldFolder& watch, bool make)
{
    const std::string parent_path = watch.path + "/" + kWorkParent;
    const auto open_one = [make](int dir, const char* name) {
        if (make)
            return OpenOrMakeTrustedFolderAt(dir, name, kWorkRootMode);
        ScopedFd folder(OpenFolderAt(dir, name));
        struct stat st;
        if (folder.get() < 0 || fstat(folder.get(), &st) != 0)
            return -1;
        if (!IsTrustedFolder(st)) {
            errno = EPERM;
            return -1;
        }
        return folder.Release();
    };
    const ScopedFd parent(open_one(watch.fd, kWorkParent));
    if (parent.get() < 0) {
        if (make || errno != ENOENT)
            LogRefusedFolder(__LINE__, parent_path);
        return -1;
    }
    const int root = open_one(parent.get(), kWorkRootName);
    if (root < 0 && (make || errno != ENOENT))
        LogRefusedFolder(__LINE__, parent_path + "/" + kWorkRootName);
    return root;
}

}  // namespace

std::string RestoreWorkRoot(const std::string& watch_path)
{
    return watch_path + "/" + kWorkParent + "/" + kWorkRootName;
}

int OpenWatchFolder(const std::string& watch_path)
{
    const std::string volume = SDK::GetVolumePath(watch_path);
    const int fd = volume.empty() ? -1 : OpenFolderBelowPath(volume, watch_path);
    if (fd < 0) {
        const int error = volume.empty() ? ENOENT : errno;
        RestoreSyslog(__LINE__, "OpenWatchFolder: '%s' is not a folder reached from its volume '%s' without a link. %s\n",
                      watch_path.c_str(), volume.c_str(), strerror(error));
        errno = error;
    }
    return fd;
}

int MakeRestoreWorkFolder(const HeldFolder& watch, ScratchFolder& work)
{
    const std::string root_path = RestoreWorkRoot(watch.path);
    const ScopedFd root(OpenWorkRoot(watch, true));
    if (root.get() < 0)
        return -1;
    if (work.Make(root.get(), root_path) < 0) {
        const int error = errno;
        RestoreSyslog(__LINE__, "mkdtemp(%s): %s (%d)\n", root_path.c_str(), strerror(error), error);
        errno = error;
        return -1;
    }
    return 0;
}

int RemoveAbandonedWorkFolders(const HeldFolder& watch)
{
    int removed = 0;
    const auto sweep = [&removed](const HeldFolder& folder) {
        const ScopedFd root(OpenWorkRoot(folder, false));
        if (root.get() >= 0)  // else never made, or not root's: nothing of ours there
            removed += SweepDeadScratchFoldersAt(root.get());
    };
    sweep(watch);
    // A killed restore's folder lies in its own account's synced folder,
    // which the next restore may not be about: every account is looked at.
    std::set<std::string> others;
    std::list<UserInfo> accounts;
    if (UserManager::IsOpen() && UserManager::EnumUser(accounts) == 0)
        for (const UserInfo& account : accounts)
            if (!account.watch_path.empty() && account.watch_path != watch.path)
                others.insert(account.watch_path);
    for (const std::string& path : others) {
        const ScopedFd folder(OpenWatchFolder(path));
        if (folder.get() >= 0)
            sweep({folder.get(), path});
    }
    return removed;
}
