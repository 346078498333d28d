#include "content/restore_destination.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "content/restore_path_check.h"
#include "content/restore_syslog.h"
#include "content/version_restore.h"
#include "foundation/anchored_folder.h"
#include "foundation/fd_io.h"
#include "foundation/path.h"
#include "platform/sdk_ea_paths.h"

namespace {

// A sidecar folder is made as the platform's own folder creation makes it
// (the umask applies); it belongs to root.
constexpr mode_t kSidecarFolderMode = 0777;
// Owner, group, other and sticky bits of a folder made without a stored
// record: never the set-id bits.
constexpr mode_t kPlainFolderModeBits = 01777;

// The components of path below base by their text; false when path is
// neither base nor below it.
bool ComponentsBelow(const std::string& base, const std::string& path, std::vector<std::string>& out)
{
    const std::string b = NormalizePath(base);
    const std::string p = NormalizePath(path);
    std::string rest;
    if (p == b)
        rest = "";
    else if (b == "/" && p.size() > 1 && p[0] == '/')
        rest = p.substr(1);
    else if (p.size() > b.size() && p.compare(0, b.size(), b) == 0 && p[b.size()] == '/')
        rest = p.substr(b.size() + 1);
    else
        return false;
    out.clear();
    SplitPath(rest, out);
    return true;
}

bool SameObject(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Something other than a folder (or a full one) at a name a move needs.
bool IsTakenError(int error)
{
    return error == EEXIST || error == ENOTEMPTY || error == EISDIR || error == ENOTDIR || error == ELOOP;
}

// The folder `names` below anchor, each missing one made (mkdirat) when
// `make`: the descriptor, or -1 (errno set; ENOENT when missing and not
// made).
int OpenOrMakeBelow(int anchor, const std::vector<std::string>& names, bool make)
{
    ScopedFd folder(-1);
    const int found = OpenFolderBelow(anchor, names, folder);
    if (found < 0)
        return -1;
    for (size_t i = static_cast<size_t>(found); i < names.size(); ++i) {
        if (!make) {
            errno = ENOENT;
            return -1;
        }
        int next = MakeFolderAt(folder.get(), names[i], kSidecarFolderMode);
        if (next < 0 && errno == EEXIST)
            next = OpenFolderAt(folder.get(), names[i]);
        if (next < 0)
            return -1;
        folder.Reset(next);
    }
    return folder.Release();
}

}  // namespace

int RestoreDestination::OpenWatchPath() const
{
    return open(watch_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int RestoreDestination::Examine(const std::string& watch_path, const std::string& dest_dir, const std::string& name)
{
    if (name.empty() || name.find('/') != std::string::npos || !IsValidPathName(name)) {
        RestoreSyslog(__LINE__, "RestoreDestination: invalid name '%s'\n", name.c_str());
        return -1;
    }
    std::vector<std::string> folders;
    if (!ComponentsBelow(watch_path, dest_dir, folders)) {
        RestoreSyslog(__LINE__, "RestoreDestination: '%s' is not under '%s'\n", dest_dir.c_str(),
                      watch_path.c_str());
        return -1;
    }
    watch_ = NormalizePath(watch_path);
    name_ = name;
    ScopedFd anchor(OpenWatchPath());
    ScopedFd deepest(-1);
    const int found = anchor.get() < 0 ? -1 : OpenFolderBelow(anchor.get(), folders, deepest);
    if (found < 0 || fstat(deepest.get(), &deepest_) != 0) {
        RestoreSyslog(__LINE__, "RestoreDestination: '%s' is not in the synced folder '%s'. %s\n", dest_dir.c_str(),
                      watch_path.c_str(), strerror(errno));
        return -1;
    }
    existing_.assign(folders.begin(), folders.begin() + found);
    missing_.assign(folders.begin() + found, folders.end());
    occupied_ = missing_.empty() && fstatat(deepest.get(), name.c_str(), &occupant_, AT_SYMLINK_NOFOLLOW) == 0;
    replace_file_ = false;
    built_.clear();
    return 0;
}

void RestoreDestination::AllowReplacingFile()
{
    replace_file_ = occupied_ && S_ISREG(occupant_.st_mode);
}

int RestoreDestination::PrepareMissingFolders(db::ViewDBInterface& view, const std::string& view_dir,
                                              const std::string& work_dir, int flags, std::string& build_dir)
{
    std::vector<std::string> view_folders;
    SplitPath(view_dir, view_folders);
    if (view_folders.size() < missing_.size() ||
        !std::equal(missing_.begin(), missing_.end(), view_folders.end() - missing_.size())) {
        RestoreSyslog(__LINE__, "RestoreDestination: '%s' does not end in the missing folders\n", view_dir.c_str());
        return -1;
    }
    build_dir = work_dir;
    const size_t first_missing = view_folders.size() - missing_.size();
    for (size_t i = first_missing; i < view_folders.size(); ++i) {
        const std::string& name = view_folders[i];
        const std::string path = build_dir + "/" + name;
        db::Node folder;
        const std::string view_path = "/" + JoinPath({view_folders.begin(), view_folders.begin() + i + 1});
        const bool stored = view.QueryNode(view_path, folder, 0) == 0 && (folder.flags & db::kNodeDirectory);
        if (!stored || PrepareDirNode(view, folder.id, 0, build_dir, name, flags) != 0) {
            // Like the folder it goes into: its owner, group and mode.
            if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
                RestoreSyslog(__LINE__, "RestoreDestination: mkdir(%s): %s\n", path.c_str(), strerror(errno));
                return -1;
            }
            (void)!chown(path.c_str(), deepest_.st_uid, deepest_.st_gid);
            chmod(path.c_str(), deepest_.st_mode & kPlainFolderModeBits);
        }
        BuiltFolder built{path, {}};
        struct stat st;
        if (stat(path.c_str(), &st) == 0) {
            built.times[0] = st.st_atim;
            built.times[1] = st.st_mtim;
            built_.push_back(built);
        }
        build_dir = path;
    }
    return 0;
}

int RestoreDestination::MoveIn(const std::string& work_dir)
{
    // The folders rebuilt for the missing ones got their times before the
    // item was made inside them.
    for (const BuiltFolder& built : built_)
        utimensat(AT_FDCWD, built.path.c_str(), built.times, AT_SYMLINK_NOFOLLOW);

    ScopedFd anchor(OpenWatchPath());
    ScopedFd into(-1);
    const int found = anchor.get() < 0 ? -1 : OpenFolderBelow(anchor.get(), existing_, into);
    if (found != static_cast<int>(existing_.size())) {
        RestoreSyslog(__LINE__, "RestoreDestination: '%s/%s' is no longer a folder in the synced folder\n",
                      watch_.c_str(), JoinPath(existing_).c_str());
        return -1;
    }
    ScopedFd from(open(work_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (from.get() < 0) {
        RestoreSyslog(__LINE__, "RestoreDestination: open(%s): %s\n", work_dir.c_str(), strerror(errno));
        return -1;
    }
    // Enter the missing folders that appeared meanwhile; the first one
    // still missing moves in with everything below it.
    std::vector<std::string> dst_folders = existing_;
    std::string src_item = work_dir;
    std::string moving = name_;
    bool moving_item = true;
    for (const std::string& folder : missing_) {
        const int next = OpenFolderAt(into.get(), folder);
        if (next < 0 && errno == ENOENT) {
            moving = folder;
            moving_item = false;
            break;
        }
        if (next < 0) {
            RestoreSyslog(__LINE__, "RestoreDestination: '%s' is taken by something else than a folder\n",
                          folder.c_str());
            return kDestinationTaken;
        }
        into.Reset(next);
        from.Reset(OpenFolderAt(from.get(), folder));
        if (from.get() < 0) {
            RestoreSyslog(__LINE__, "RestoreDestination: '%s' is missing in '%s'\n", folder.c_str(),
                          src_item.c_str());
            return -1;
        }
        dst_folders.push_back(folder);
        src_item += "/" + folder;
    }
    src_item += "/" + moving;
    const std::string dst_item = watch_ + (dst_folders.empty() ? "" : "/" + JoinPath(dst_folders)) + "/" + moving;

    int moved;
    struct stat there;
    if (moving_item && replace_file_ && fstatat(into.get(), name_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
        // The one file the caller means to replace, and nothing else.
        if (!S_ISREG(there.st_mode) || !SameObject(there, occupant_)) {
            RestoreSyslog(__LINE__, "RestoreDestination: '%s' changed while the restore ran\n", dst_item.c_str());
            return kDestinationTaken;
        }
        moved = renameat(from.get(), name_.c_str(), into.get(), name_.c_str());
    } else {
        moved = RenameWithoutReplacing(from.get(), moving, into.get(), moving);
    }
    if (moved != 0) {
        const int error = errno;
        RestoreSyslog(__LINE__, "RestoreDestination: fail to move '%s' -> '%s'. %s.\n", src_item.c_str(),
                      dst_item.c_str(), strerror(error));
        return IsTakenError(error) ? kDestinationTaken : -1;
    }
    moved_ = dst_item;
    MoveSidecars(anchor.get(), src_item, dst_item);
    return 0;
}

void RestoreDestination::MoveSidecars(int anchor, const std::string& src_item, const std::string& dst_item) const
{
    for (const char* stream : {SDK::kEAStreamName, SDK::kResourceStreamName}) {
        const std::string from = SDK::GetEAStreamPath(src_item, stream);
        const std::string to = SDK::GetEAStreamPath(dst_item, stream);
        std::vector<std::string> to_folders;
        if (from.empty() || to.empty() || !ComponentsBelow(watch_, DirName(to), to_folders)) {
            RestoreSyslog(__LINE__, "RestoreDestination: no sidecar place for '%s'\n", dst_item.c_str());
            continue;
        }
        const bool present = access(from.c_str(), F_OK) == 0;
        ScopedFd to_folder(OpenOrMakeBelow(anchor, to_folders, present));
        if (to_folder.get() < 0) {
            if (present)
                RestoreSyslog(__LINE__, "RestoreDestination: sidecar folder of '%s': %s\n", dst_item.c_str(),
                              strerror(errno));
            continue;
        }
        if (!present) {
            // An old sidecar of the name must not cling to the new item.
            unlinkat(to_folder.get(), BaseName(to).c_str(), 0);
            continue;
        }
        ScopedFd from_folder(open(DirName(from).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (from_folder.get() < 0 ||
            renameat(from_folder.get(), BaseName(from).c_str(), to_folder.get(), BaseName(to).c_str()) != 0)
            RestoreSyslog(__LINE__, "RestoreDestination: fail to rename '%s' -> '%s'. %s.\n", from.c_str(),
                          to.c_str(), strerror(errno));
    }
}
