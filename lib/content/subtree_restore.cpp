#include "content/subtree_restore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "content/conflict_names.h"
#include "content/create_directory.h"
#include "content/restore_destination.h"
#include "content/restore_syslog.h"
#include "content/version_restore.h"
#include "foundation/fd_io.h"
#include "pkgctl/db/filters.h"
#include "platform/sdk_ea_paths.h"

namespace {

using ull = unsigned long long;

// Puts back a held folder's access and modification times when the walk
// over its children ends, whichever way it ends.
class FolderTimes {
public:
    explicit FolderTimes(int fd) : fd_(fd)
    {
        struct stat st;
        saved_ = fstat(fd, &st) == 0;
        if (saved_) {
            times_[0] = st.st_atim;
            times_[1] = st.st_mtim;
        }
    }
    ~FolderTimes()
    {
        if (saved_)
            futimens(fd_, times_);
    }
    FolderTimes(const FolderTimes&) = delete;
    FolderTimes& operator=(const FolderTimes&) = delete;

private:
    int fd_;
    bool saved_ = false;
    struct timespec times_[2];
};

void CountRestored(RestoreProgress* progress)
{
    if (!progress)
        return;
    ++progress->current;
    WriteProgress(RestoreProgressPath(), *progress);
}

}  // namespace

int PrepareSubDirNodes(db::ViewDBInterface& view, uint64_t node_id, const HeldFolder& dir, int flags,
                       RestoreProgress* progress, const ChildFilter& admit)
{
    db::SearchNodeFilter filter;
    filter.node_id = node_id;
    filter.sort_by = "mtime";
    filter.sort_direction = db::kSortDescending;
    filter.kind_mask = db::kKindAll;
    filter.state_mask = db::kStateAll;
    filter.recursive = false;
    std::vector<db::Node> children;
    if (view.SearchNode(filter, children) != 0) {
        RestoreSyslog(__LINE__, "PrepareSubDirNodes: Fail to list sub nodes '%llu'\n", static_cast<ull>(node_id));
        return -1;
    }
    if (admit)
        std::erase_if(children, [&admit](const db::Node& child) { return !admit(child); });
    FolderTimes times(dir.fd);
    ConflictNames names;
    for (const db::Node& child : children)
        names.Reserve(child.name);
    for (const db::Node& child : children) {
        const std::string name = names.Take(child.name);
        if (child.flags & db::kNodeDirectory) {
            if (PrepareDirNode(view, child.id, 0, dir, name, flags) < 0) {
                RestoreSyslog(__LINE__, "PrepareSubDirNodes: Failed to PrepareDirNode '%llu'.\n",
                              static_cast<ull>(child.id));
                return -1;
            }
            CountRestored(progress);
            const ScopedFd folder(OpenFolderAt(dir.fd, name));
            if (folder.get() < 0 ||
                PrepareSubDirNodes(view, child.id, {folder.get(), dir.path + "/" + name}, flags, progress, admit) < 0) {
                RestoreSyslog(__LINE__, "PrepareSubDirNodes: Failed to PrepareSubDirNodes '%llu'.\n",
                              static_cast<ull>(child.id));
                return -1;
            }
        } else {
            if (PrepareFileNode(view, child.id, 0, dir, name, flags) < 0) {
                RestoreSyslog(__LINE__, "PrepareSubDirNodes: Failed to PrepareFileNode '%llu'.\n",
                              static_cast<ull>(child.id));
                return -1;
            }
            CountRestored(progress);
        }
    }
    return 0;
}

int MoveFileWithEA(const std::string& src, const std::string& dst)
{
    const std::string folder = SDK::GetEADirPath(dst);
    if (folder.empty() || CreateDirecotry(folder) < 0)
        return -1;
    const char* const stream_names[] = {SDK::kEAStreamName, SDK::kResourceStreamName};
    bool moved_stream[2] = {false, false};
    for (int i = 0; i < 2; ++i) {
        const std::string a = SDK::GetEAStreamPath(src, stream_names[i]);
        const std::string b = SDK::GetEAStreamPath(dst, stream_names[i]);
        if (a.empty() || access(a.c_str(), F_OK) != 0)
            continue;
        if (rename(a.c_str(), b.c_str()) != 0) {
            RestoreSyslog(__LINE__, "MoveFileWithEA: fail to rename '%s' -> '%s'. %s.\n", a.c_str(), b.c_str(),
                          strerror(errno));
            return -1;
        }
        moved_stream[i] = true;
    }
    if (rename(src.c_str(), dst.c_str()) != 0) {
        RestoreSyslog(__LINE__, "MoveFileWithEA: fail to rename '%s' -> '%s'. %s.\n", src.c_str(), dst.c_str(),
                      strerror(errno));
        return -1;
    }
    // An item that replaced another must not wear the old one's sidecars.
    for (int i = 0; i < 2; ++i) {
        const std::string b = SDK::GetEAStreamPath(dst, stream_names[i]);
        if (!moved_stream[i] && !b.empty())
            unlink(b.c_str());
    }
    return 0;
}

int MoveRestoredItem(const HeldFolder& watch, const HeldFolder& work, const std::string& dest_dir,
                     const std::string& name)
{
    RestoreDestination destination;
    if (destination.Examine(watch, dest_dir, name) < 0)
        return -1;
    if (!destination.MissingFolders().empty()) {
        RestoreSyslog(__LINE__, "MoveRestoredItem: '%s' is not a folder on disk\n", dest_dir.c_str());
        return -1;
    }
    return destination.MoveIn(work) == 0 ? 0 : -1;
}
