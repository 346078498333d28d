#include "content/subtree_restore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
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

// What the walk keeps of a child still to restore: not its stored path,
// which grows with the depth (kept on every level, it would cost memory
// growing with the square of the depth).
struct PendingChild {
    uint64_t id = 0;
    bool is_folder = false;
    std::string name;
};

// One folder of the walk: the folder node whose children are restored
// into it, and how far that has come.
struct WalkLevel {
    uint64_t node_id = 0;
    std::vector<PendingChild> children;  // newest first, those `admit` took
    size_t next = 0;                 // the next child to restore
    ConflictNames names;
    ScopedFd owned{-1};  // the level's own descriptor (-1 for the top, the caller's)
    int fd = -1;         // the descriptor in use; -1 while closed (kHeldWalkLevels)
    struct stat identity;       // to know it again when reopened through ".."
    bool times_saved = false;   // the times it had before its children were made
    struct timespec times[2];
    size_t path_length = 0;  // its path: the walk's path text cut to this length
};

void CountRestored(RestoreProgress* progress)
{
    if (!progress)
        return;
    ++progress->current;
    WriteProgress(RestoreProgressPath(), *progress);
}

// The children of node_id that `admit` takes, for the level of its folder
// open as fd; their names reserved and the folder's times saved (making
// children changes them). false (logged) when the store cannot list them.
bool StartLevel(db::ViewDBInterface& view, uint64_t node_id, const ChildFilter& admit, int fd, WalkLevel& level)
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
        return false;
    }
    for (db::Node& child : children)
        if (!admit || admit(child))
            level.children.push_back({child.id, (child.flags & db::kNodeDirectory) != 0, std::move(child.name)});
    level.node_id = node_id;
    level.fd = fd;
    level.times_saved = fstat(fd, &level.identity) == 0;
    if (level.times_saved) {
        level.times[0] = level.identity.st_atim;
        level.times[1] = level.identity.st_mtim;
    }
    for (const PendingChild& child : level.children)
        level.names.Reserve(child.name);
    return true;
}

// Ends the deepest level: its folder gets back its saved times, and the
// level above becomes the deepest, its descriptor reopened through ".."
// when it was closed on the way down. false when that folder cannot be
// reopened as the one left (its descriptor stays -1).
bool EndLevel(std::vector<WalkLevel>& levels, std::string& path)
{
    WalkLevel& done = levels.back();
    if (done.fd >= 0 && done.times_saved)
        futimens(done.fd, done.times);
    bool reopened = true;
    if (levels.size() > 1) {
        WalkLevel& parent = levels[levels.size() - 2];
        if (parent.fd < 0 && done.fd >= 0) {
            parent.owned.Reset(OpenParentFolderAt(done.fd, parent.identity));
            parent.fd = parent.owned.get();
        }
        reopened = parent.fd >= 0;
        path.resize(parent.path_length);
    }
    levels.pop_back();
    return reopened;
}

// Ends every level after a failure below the deepest one: each folder's
// times are put back and each level says that its sub-tree failed, from
// the deepest up, as a failure returns through the levels. -1.
int FailWalk(std::vector<WalkLevel>& levels, std::string& path)
{
    while (levels.size() > 1) {
        const uint64_t failed = levels.back().node_id;
        EndLevel(levels, path);
        RestoreSyslog(__LINE__, "PrepareSubDirNodes: Failed to PrepareSubDirNodes '%llu'.\n", static_cast<ull>(failed));
    }
    EndLevel(levels, path);
    return -1;
}

}  // namespace

// The walk keeps its own stack of levels (no call per level), so a tree as
// deep as the store holds costs heap, not the call stack; it holds at most
// kHeldWalkLevels descriptors of its own and works below the top by
// descriptor alone, so no path it could not name is ever looked up.
int PrepareSubDirNodes(db::ViewDBInterface& view, uint64_t node_id, const HeldFolder& dir, int flags,
                       RestoreProgress* progress, const ChildFilter& admit)
{
    std::vector<WalkLevel> levels(1);
    std::string path = dir.path;
    if (!StartLevel(view, node_id, admit, dir.fd, levels.back())) {
        levels.clear();
        return -1;
    }
    levels.back().path_length = path.size();
    while (!levels.empty()) {
        WalkLevel& level = levels.back();
        if (level.next == level.children.size()) {
            const uint64_t finished = level.node_id;
            if (!EndLevel(levels, path)) {
                RestoreSyslog(__LINE__, "PrepareSubDirNodes: folder above '%llu' was moved while it was restored\n",
                              static_cast<ull>(finished));
                RestoreSyslog(__LINE__, "PrepareSubDirNodes: Failed to PrepareSubDirNodes '%llu'.\n",
                              static_cast<ull>(finished));
                return FailWalk(levels, path);
            }
            continue;
        }
        const PendingChild child = std::move(level.children[level.next++]);
        const std::string name = level.names.Take(child.name);
        const HeldFolder here{level.fd, path};
        if (!child.is_folder) {
            if (PrepareFileNode(view, child.id, 0, here, name, flags) < 0) {
                RestoreSyslog(__LINE__, "PrepareSubDirNodes: Failed to PrepareFileNode '%llu'.\n",
                              static_cast<ull>(child.id));
                return FailWalk(levels, path);
            }
            CountRestored(progress);
            continue;
        }
        if (PrepareDirNode(view, child.id, 0, here, name, flags) < 0) {
            RestoreSyslog(__LINE__, "PrepareSubDirNodes: Failed to PrepareDirNode '%llu'.\n", static_cast<ull>(child.id));
            return FailWalk(levels, path);
        }
        CountRestored(progress);
        WalkLevel below;
        below.owned.Reset(OpenFolderAt(level.fd, name));
        if (below.owned.get() < 0 || !StartLevel(view, child.id, admit, below.owned.get(), below)) {
            RestoreSyslog(__LINE__, "PrepareSubDirNodes: Failed to PrepareSubDirNodes '%llu'.\n",
                          static_cast<ull>(child.id));
            return FailWalk(levels, path);
        }
        path += "/" + name;
        below.path_length = path.size();
        levels.push_back(std::move(below));
        // The top's descriptor is the caller's; of the walk's own, only
        // the deepest kHeldWalkLevels stay open.
        if (levels.size() > kHeldWalkLevels + 1) {
            WalkLevel& far = levels[levels.size() - kHeldWalkLevels - 1];
            far.owned.Reset(-1);
            far.fd = -1;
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
