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

bool SameObject(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Something other than a folder (or a full one) at a name a move needs.
bool IsTakenError(int error)
{
    return error == EEXIST || error == ENOTEMPTY || error == EISDIR || error == ENOTDIR || error == ELOOP;
}

}  // namespace

int RestoreDestination::Examine(const HeldFolder& watch, const std::string& dest_dir, const std::string& name)
{
    if (name.empty() || name.find('/') != std::string::npos || !IsValidPathName(name)) {
        RestoreSyslog(__LINE__, "RestoreDestination: invalid name '%s'\n", name.c_str());
        return -1;
    }
    std::vector<std::string> folders;
    if (!ComponentsBelow(watch.path, dest_dir, folders)) {
        RestoreSyslog(__LINE__, "RestoreDestination: '%s' is not under '%s'\n", dest_dir.c_str(), watch.path.c_str());
        return -1;
    }
    watch_ = {watch.fd, NormalizePath(watch.path)};
    name_ = name;
    ScopedFd deepest(-1);
    const int found = OpenFolderBelow(watch.fd, folders, deepest);
    if (found < 0 || fstat(deepest.get(), &deepest_) != 0) {
        RestoreSyslog(__LINE__, "RestoreDestination: '%s' is not in the synced folder '%s'. %s\n", dest_dir.c_str(),
                      watch.path.c_str(), strerror(errno));
        return -1;
    }
    existing_.assign(folders.begin(), folders.begin() + found);
    missing_.assign(folders.begin() + found, folders.end());
    occupied_ = missing_.empty() && fstatat(deepest.get(), name.c_str(), &occupant_, AT_SYMLINK_NOFOLLOW) == 0;
    replace_file_ = false;
    built_.clear();
    return 0;
}

const struct stat* RestoreDestination::Occupant() const
{
    return occupied_ ? &occupant_ : nullptr;
}

void RestoreDestination::AllowReplacingFile()
{
    replace_file_ = occupied_ && S_ISREG(occupant_.st_mode);
}

int RestoreDestination::PrepareMissingFolders(db::ViewDBInterface& view, const std::string& view_dir,
                                              const HeldFolder& work, int flags, HeldFolder& build)
{
    std::vector<std::string> view_folders;
    SplitPath(view_dir, view_folders);
    if (view_folders.size() < missing_.size() ||
        !std::equal(missing_.begin(), missing_.end(), view_folders.end() - missing_.size())) {
        RestoreSyslog(__LINE__, "RestoreDestination: '%s' does not end in the missing folders\n", view_dir.c_str());
        return -1;
    }
    build = work;
    const size_t first_missing = view_folders.size() - missing_.size();
    for (size_t i = first_missing; i < view_folders.size(); ++i) {
        const std::string& name = view_folders[i];
        const std::string path = build.path + "/" + name;
        db::Node folder;
        const std::string view_path = "/" + JoinPath({view_folders.begin(), view_folders.begin() + i + 1});
        const bool stored = view.QueryNode(view_path, folder, 0) == 0 && (folder.flags & db::kNodeDirectory);
        const bool rebuilt = stored && PrepareDirNode(view, folder.id, 0, build, name, flags) == 0;
        ScopedFd made(OpenOrMakeFolderAt(build.fd, name, 0700));
        if (made.get() < 0) {
            RestoreSyslog(__LINE__, "RestoreDestination: mkdir(%s): %s\n", path.c_str(), strerror(errno));
            return -1;
        }
        if (!rebuilt) {
            // Like the folder it goes into: its owner, group and mode.
            (void)!fchown(made.get(), deepest_.st_uid, deepest_.st_gid);
            fchmod(made.get(), deepest_.st_mode & kPlainFolderModeBits);
        }
        BuiltFolder built{ScopedFd(-1), {}};
        struct stat st;
        if (fstat(made.get(), &st) == 0) {
            built.times[0] = st.st_atim;
            built.times[1] = st.st_mtim;
        }
        build = {made.get(), path};
        built.folder = std::move(made);
        built_.push_back(std::move(built));
    }
    return 0;
}

int RestoreDestination::MoveIn(const HeldFolder& work)
{
    // The folders rebuilt for the missing ones got their times before the
    // item was made inside them.
    for (const BuiltFolder& built : built_)
        futimens(built.folder.get(), built.times);

    ScopedFd into(-1);
    const int found = OpenFolderBelow(watch_.fd, existing_, into);
    if (found != static_cast<int>(existing_.size())) {
        RestoreSyslog(__LINE__, "RestoreDestination: '%s/%s' is no longer a folder in the synced folder\n",
                      watch_.path.c_str(), JoinPath(existing_).c_str());
        return -1;
    }
    ScopedFd from(fcntl(work.fd, F_DUPFD_CLOEXEC, 0));
    if (from.get() < 0) {
        RestoreSyslog(__LINE__, "RestoreDestination: dup(%s): %s\n", work.path.c_str(), strerror(errno));
        return -1;
    }
    // Enter the missing folders that appeared meanwhile; the first one
    // still missing moves in with everything below it.
    std::vector<std::string> dst_folders = existing_;
    std::string src_item = work.path;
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
    const std::string src_dir = src_item;
    src_item += "/" + moving;
    const std::string dst_dir = watch_.path + (dst_folders.empty() ? "" : "/" + JoinPath(dst_folders));
    const std::string dst_item = dst_dir + "/" + moving;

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
    MoveSidecars({from.get(), src_dir}, {into.get(), dst_dir}, moving);
    return 0;
}

void RestoreDestination::MoveSidecars(const HeldFolder& from, const HeldFolder& into, const std::string& name) const
{
    const std::string dst_item = into.path + "/" + name;
    for (const char* stream : {SDK::kEAStreamName, SDK::kResourceStreamName}) {
        std::vector<std::string> from_folders, to_folders;
        std::string from_file, to_file;
        if (!SDK::GetEAStreamPlace(from.path + "/" + name, stream, from_folders, from_file) ||
            !SDK::GetEAStreamPlace(dst_item, stream, to_folders, to_file)) {
            RestoreSyslog(__LINE__, "RestoreDestination: no sidecar place for '%s'\n", dst_item.c_str());
            continue;
        }
        // The working folder's side: only root can enter it.
        const ScopedFd from_folder(OpenOrMakeFoldersBelow(from.fd, from_folders, false, 0));
        struct stat st;
        const bool present = from_folder.get() >= 0 &&
                             fstatat(from_folder.get(), from_file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        ScopedFd to_folder(OpenOrMakeFoldersBelow(into.fd, to_folders, present, kSidecarFolderMode));
        if (to_folder.get() < 0) {
            if (present)
                RestoreSyslog(__LINE__, "RestoreDestination: sidecar folder of '%s': %s\n", dst_item.c_str(),
                              strerror(errno));
            continue;
        }
        if (!present) {
            // An old sidecar of the name must not cling to the new item.
            unlinkat(to_folder.get(), to_file.c_str(), 0);
            continue;
        }
        if (renameat(from_folder.get(), from_file.c_str(), to_folder.get(), to_file.c_str()) != 0)
            RestoreSyslog(__LINE__, "RestoreDestination: fail to rename sidecar '%s' of '%s'. %s.\n", to_file.c_str(),
                          dst_item.c_str(), strerror(errno));
    }
}
