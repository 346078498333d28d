#include "content/restore_work_folder.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <set>

#include "content/restore_syslog.h"
#include "foundation/anchored_folder.h"
#include "foundation/fd_io.h"
#include "foundation/scratch_folder.h"
#include "pkgctl/user_manager.h"
#include "pkgctl/user_records.h"

namespace {

constexpr char kWorkParent[] = "@xadir";
constexpr char kWorkRootName[] = "@tmp";
constexpr int kWorkRootMode = 0755;

// The descriptor of watch_path + "/@xadir/@tmp", the two folders made when
// missing. Both names lie in the synced folder, where a user may put a link:
// neither is followed (ELOOP or ENOTDIR then). -1 with errno.
int OpenWorkRoot(const std::string& watch_path, bool make)
{
    const ScopedFd watch(open(watch_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (watch.get() < 0)
        return -1;
    if (!make) {
        const ScopedFd parent(openat(watch.get(), kWorkParent, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        return parent.get() < 0 ? -1
                                : openat(parent.get(), kWorkRootName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    const ScopedFd parent(OpenOrMakeFolderAt(watch.get(), kWorkParent, kWorkRootMode));
    return parent.get() < 0 ? -1 : OpenOrMakeFolderAt(parent.get(), kWorkRootName, kWorkRootMode);
}

}  // namespace

std::string RestoreWorkRoot(const std::string& watch_path)
{
    return watch_path + "/" + kWorkParent + "/" + kWorkRootName;
}

int MakeRestoreWorkFolder(const std::string& watch_path, std::string& work)
{
    const std::string root_path = RestoreWorkRoot(watch_path);
    const ScopedFd root(OpenWorkRoot(watch_path, true));
    if (root.get() < 0) {
        const int error = errno;
        RestoreSyslog(__LINE__, "mkdir(%s): %s (%d)\n", root_path.c_str(), strerror(error), error);
        errno = error;
        return -1;
    }
    std::string name;
    if (MakeScratchFolderAt(root.get(), name) < 0) {
        const int error = errno;
        RestoreSyslog(__LINE__, "mkdtemp(%s): %s (%d)\n", root_path.c_str(), strerror(error), error);
        errno = error;
        return -1;
    }
    work = root_path + "/" + name;
    return 0;
}

int RemoveAbandonedWorkFolders(const std::string& watch_path)
{
    // A killed restore's folder lies in its own account's synced folder,
    // which the next restore may not be about: every account is looked at.
    std::set<std::string> watch_paths = {watch_path};
    std::list<UserInfo> accounts;
    if (UserManager::IsOpen() && UserManager::EnumUser(accounts) == 0)
        for (const UserInfo& account : accounts)
            if (!account.watch_path.empty())
                watch_paths.insert(account.watch_path);
    int removed = 0;
    for (const std::string& path : watch_paths) {
        const ScopedFd root(OpenWorkRoot(path, false));
        if (root.get() >= 0)  // else never made (or not a folder): nothing abandoned there
            removed += SweepDeadScratchFoldersAt(root.get());
    }
    return removed;
}
