#include "content/restore_work_folder.h"

#include <dirent.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "content/restore_syslog.h"
#include "foundation/file_ops.h"

namespace {

constexpr char kWorkFolderPrefix[] = "Tarnwell.";
constexpr int kWorkRootMode = 0755;

}  // namespace

std::string RestoreWorkRoot(const std::string& watch_path)
{
    return watch_path + "/@xadir/@tmp";
}

int MakeRestoreWorkFolder(const std::string& watch_path, std::string& work)
{
    const std::string root = RestoreWorkRoot(watch_path);
    if (FSMakeDirs(root.c_str(), nullptr, false, kWorkRootMode) != 0) {
        RestoreSyslog(__LINE__, "mkdir(%s): %s (%d)\n", root.c_str(), strerror(errno), errno);
        return -1;
    }
    std::string name = root + "/" + kWorkFolderPrefix + "XXXXXX";
    if (!mkdtemp(name.data())) {
        RestoreSyslog(__LINE__, "mkdtemp(%s): %s (%d)\n", name.c_str(), strerror(errno), errno);
        return -1;
    }
    work = name;
    return 0;
}

int RemoveAbandonedWorkFolders(const std::string& watch_path)
{
    const std::string root = RestoreWorkRoot(watch_path);
    DIR* dir = opendir(root.c_str());
    if (!dir)
        return 0;  // never made: nothing abandoned
    std::vector<std::string> abandoned;
    while (struct dirent* entry = readdir(dir))
        if (strncmp(entry->d_name, kWorkFolderPrefix, strlen(kWorkFolderPrefix)) == 0)
            abandoned.push_back(root + "/" + entry->d_name);
    closedir(dir);
    int removed = 0;
    for (const std::string& folder : abandoned) {
        if (FSRemove(folder) == 0)
            ++removed;
        else
            RestoreSyslog(__LINE__, "Failed to remove abandoned restore folder '%s'\n", folder.c_str());
    }
    return removed;
}
