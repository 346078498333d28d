/*
 * Pins the folders that lead to a restore's target, rebuilds the missing ones in a working folder
 * and brings everything in with a single rename. Examine splits the destination into held_ (open
 * folders with their stat) and missing_ (the rest), and the later steps work from these two lists
 * by descriptor rather than by path. An inotify queue over the held folders records changes of
 * their names, while HeldState compares the names with the held inodes at the moment it is called.
 * Each successful Examine replaces the state of the one before.
 */
#include "content/restore_destination.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "content/mac/mac_sidecars.h"
#include "content/restore_path_check.h"
#include "content/restore_syslog.h"
#include "content/version_restore.h"
#include "foundation/anchored_folder.h"
#include "foundation/fd_io.h"
#include "foundation/path.h"
#include "platform/sdk_ea_paths.h"

namespace {

// Owner, group, other and sticky bits of a folder made without a stored
// record: never the set-id bits.
constexpr mode_t kPlainFolderModeBits = 01777;

// Inode numbers repeat between file systems, so the device must match too. For a held folder the
// open descriptor keeps its inode number from being reused.
bool SameObject(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What changes the object a name on the way stands for.
constexpr uint32_t kNameChanges = IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE;
// Room for the events queued meanwhile: each read takes what fits.
constexpr size_t kEventBufferSize = 4096;

// Something other than a folder (or a full one) at a name a move needs.
bool IsTakenError(int error)
{
    return error == EEXIST || error == ENOTEMPTY || error == EISDIR || error == ENOTDIR || error == ELOOP;
}

}  // namespace

int RestoreDestination::Examine(const HeldFolder& watch, const std::string& dest_dir, const std::string& name)
{
    // IsValidPathName splits at '/' and accepts an empty string, so it would pass "" and "a/b";
    // both are refused here first.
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
    held_.clear();
    missing_.clear();
    occupied_ = false;
    replace_file_ = false;
    built_.clear();
    for (size_t i = 0; i < folders.size(); ++i) {
        // DeepestFd moves down with the loop: each folder pushed to held_ becomes the parent in
        // which the next name is opened.
        ScopedFd next(OpenFolderAt(DeepestFd(), folders[i]));
        // Only ENOENT means missing, and then all names below are missing too. With a/b/c wanted
        // and only a on disk, held_ is {a} and missing_ is {b, c}. Other errors fail the
        // examination.
        if (next.get() < 0 && errno == ENOENT) {
            missing_.assign(folders.begin() + i, folders.end());
            break;
        }
        HeldStep step{folders[i], std::move(next), {}};
        if (step.folder.get() < 0 || fstat(step.folder.get(), &step.st) != 0) {
            RestoreSyslog(__LINE__, "RestoreDestination: '%s' is not in the synced folder '%s'. %s\n",
                          dest_dir.c_str(), watch.path.c_str(), strerror(errno));
            held_.clear();
            return -1;
        }
        held_.push_back(std::move(step));
    }
    if (fstat(DeepestFd(), &deepest_) != 0) {
        RestoreSyslog(__LINE__, "RestoreDestination: fstat(%s): %s\n", watch.path.c_str(), strerror(errno));
        return -1;
    }
    // Watching starts before the occupant is read, so a later change of that name leaves an event.
    // A folder swapped between its opening and this point is left to HeldState to notice.
    if (WatchTheWay() != 0) {
        RestoreSyslog(__LINE__, "RestoreDestination: cannot watch '%s': %s\n", dest_dir.c_str(), strerror(errno));
        return -1;
    }
    // A failed fstatat counts as nothing there; MoveIn then takes the rename that does not
    // replace. occupant_ has meaning only while occupied_ is true.
    occupied_ = missing_.empty() && fstatat(DeepestFd(), name.c_str(), &occupant_, AT_SYMLINK_NOFOLLOW) == 0;
    return 0;
}

int RestoreDestination::WatchTheWay()
{
    changes_.Reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    watched_.clear();
    changed_ = false;
    if (changes_.get() < 0)
        return -1;
    // Runs one level past held_, because level 0 is the watch folder. With held_ {a} and missing_
    // {b, c}, the watch folder is watched for a, and a for b; with nothing missing, the deepest
    // folder is watched for name_.
    for (size_t level = 0; level <= held_.size(); ++level) {
        const int folder = level == 0 ? watch_.fd : held_[level - 1].folder.get();
        const std::string& next =
            level < held_.size() ? held_[level].name : (missing_.empty() ? name_ : missing_.front());
        // The held folder itself, whatever its name is by now.
        const std::string held = "/proc/self/fd/" + std::to_string(folder);
        const int wd = inotify_add_watch(changes_.get(), held.c_str(), kNameChanges);
        if (wd < 0)
            return -1;
        watched_.push_back({wd, next});
    }
    return 0;
}

bool RestoreDestination::ChangedOnTheWay()
{
    alignas(struct inotify_event) char buffer[kEventBufferSize];
    ssize_t got;
    // The descriptor is non-blocking, so read fails once the queue is empty and ends the loop.
    // After a hit the remaining events no longer matter.
    while (!changed_ && (got = read(changes_.get(), buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            // len is the padded size of the name that follows the fixed part, so events vary in
            // length and must be stepped over one by one.
            at += sizeof(struct inotify_event) + event->len;
            // After an overflow events are lost, and after IN_IGNORED the folder is no longer
            // watched. A change could then go unseen, so both count as one.
            if (event->mask & (IN_Q_OVERFLOW | IN_IGNORED)) {
                changed_ = true;
                continue;
            }
            // Siblings in the same folder raise events too; only the pair of watch and name tells
            // whether the way itself was touched.
            for (const WatchedName& watched : watched_)
                if (watched.wd == event->wd && event->len > 0 && watched.name == event->name)
                    changed_ = true;
        }
    }
    return changed_;
}

bool RestoreDestination::StillInPlace()
{
    if (ChangedOnTheWay()) {
        RestoreSyslog(__LINE__, "RestoreDestination: a name on the way to '%s' changed\n", HeldPath().c_str());
        return false;
    }
    return HeldState() == 0;
}

int RestoreDestination::HeldState() const
{
    int parent = watch_.fd;
    std::string path = watch_.path;
    for (const HeldStep& step : held_) {
        path += "/" + step.name;
        struct stat there;
        if (fstatat(parent, step.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(there.st_mode)) {
            RestoreSyslog(__LINE__, "RestoreDestination: '%s' is no longer a folder in the synced folder\n",
                          path.c_str());
            return -1;
        }
        // The name leads to a folder, but not the held one: for example, a was renamed away and a
        // new a was made.
        if (!SameObject(there, step.st)) {
            RestoreSyslog(__LINE__, "RestoreDestination: '%s' is another folder than the one examined\n",
                          path.c_str());
            return kDestinationTaken;
        }
        // Goes on from the held descriptor, so the next name is looked up in the folder that was
        // examined.
        parent = step.folder.get();
    }
    struct stat there;
    if (!missing_.empty() && fstatat(parent, missing_.front().c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
        RestoreSyslog(__LINE__, "RestoreDestination: '%s/%s' appeared while the restore ran\n", path.c_str(),
                      missing_.front().c_str());
        return kDestinationTaken;
    }
    return 0;
}

// Joins the names as Examine found them, for log lines, sidecar places and MovedPath; the renames
// go by descriptor.
std::string RestoreDestination::HeldPath() const
{
    std::string path = watch_.path;
    for (const HeldStep& step : held_)
        path += "/" + step.name;
    return path;
}

const struct stat* RestoreDestination::Occupant() const
{
    return occupied_ ? &occupant_ : nullptr;
}

void RestoreDestination::AllowReplacingFile()
{
    // The stat did not follow links, so a link to a regular file does not qualify.
    replace_file_ = occupied_ && S_ISREG(occupant_.st_mode);
}

int RestoreDestination::PrepareMissingFolders(db::ViewDBInterface& view, const std::string& view_dir,
                                              const HeldFolder& work, int flags, HeldFolder& build)
{
    std::vector<std::string> view_folders;
    SplitPath(view_dir, view_folders);
    // The size test comes first to keep the iterator arithmetic in range. For view_dir /x/a/b and
    // missing {a, b}, the tail from index 1 matches, and the loop below starts there.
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
        // Opens what PrepareDirNode made, or makes the folder if it did not, so a failed rebuild
        // still yields one. Mode 0700 keeps it private until its final owner and mode are set.
        ScopedFd made(OpenOrMakeFolderAt(build.fd, name, 0700));
        if (made.get() < 0) {
            RestoreSyslog(__LINE__, "RestoreDestination: mkdir(%s): %s\n", path.c_str(), strerror(errno));
            return -1;
        }
        if (!rebuilt) {
            // Like the folder it goes into: its owner, group and mode.
            (void)!fchown(made.get(), deepest_.st_uid, deepest_.st_gid);
            // The mask also strips the file type: 042775 becomes 0775.
            fchmod(made.get(), deepest_.st_mode & kPlainFolderModeBits);
        }
        BuiltFolder built{ScopedFd(-1), {}};
        struct stat st;
        // Taken before anything is made inside, which would change the modification time; MoveIn
        // puts these times back.
        if (fstat(made.get(), &st) == 0) {
            built.times[0] = st.st_atim;
            built.times[1] = st.st_mtim;
        }
        // build only borrows the descriptor; built_ takes ownership, so it stays open for the next
        // round and for the caller.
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

    // Only into the folders examined (and judged by the caller): a folder
    // swapped in on the way, or one that appeared where one was missing,
    // may be anyone's.
    const int held = HeldState();
    // Only the present state counts here; the event queue is read by StillInPlace alone.
    if (held != 0)
        return held;
    const int into = DeepestFd();
    const std::string& moving = missing_.empty() ? name_ : missing_.front();
    const std::string dst_dir = HeldPath();
    const std::string src_item = work.path + "/" + moving;
    const std::string dst_item = dst_dir + "/" + moving;
    struct stat item;
    // Read before the move, while the item still has its name in the working folder; MoveSidecars
    // needs its owner and mode afterwards.
    if (fstatat(work.fd, moving.c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0) {
        RestoreSyslog(__LINE__, "RestoreDestination: '%s': %s\n", src_item.c_str(), strerror(errno));
        return -1;
    }

    int moved;
    struct stat there;
    // If the file to be replaced has vanished meanwhile, the branch below moves the item in
    // without replacing.
    if (missing_.empty() && replace_file_ && fstatat(into, name_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
        // The one file the caller means to replace, and nothing else.
        if (!S_ISREG(there.st_mode) || !SameObject(there, occupant_)) {
            RestoreSyslog(__LINE__, "RestoreDestination: '%s' changed while the restore ran\n", dst_item.c_str());
            return kDestinationTaken;
        }
        moved = renameat(work.fd, name_.c_str(), into, name_.c_str());
    } else {
        moved = RenameWithoutReplacing(work.fd, moving, into, moving);
    }
    if (moved != 0) {
        // Saved at once, since logging may change errno before the result is chosen.
        const int error = errno;
        RestoreSyslog(__LINE__, "RestoreDestination: fail to move '%s' -> '%s'. %s.\n", src_item.c_str(),
                      dst_item.c_str(), strerror(error));
        return IsTakenError(error) ? kDestinationTaken : -1;
    }
    moved_ = dst_item;
    MoveSidecars(work, {into, dst_dir}, moving, item);
    return 0;
}

void RestoreDestination::MoveSidecars(const HeldFolder& from, const HeldFolder& into, const std::string& name,
                                      const struct stat& item) const
{
    const SidecarOwner owner{item.st_uid, item.st_gid, item.st_mode};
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
        // Sidecar folders are made only when there is a sidecar to put in them. Otherwise existing
        // ones are merely opened, to drop an old file.
        ScopedFd to_folder(present ? OpenOrMakeSidecarFolders(into.fd, to_folders, &owner)
                                   : OpenOrMakeFoldersBelow(into.fd, to_folders, false, 0));
        if (to_folder.get() < 0) {
            // With no sidecar to move, a folder that cannot be opened is passed over silently.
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
        // renameat replaces an old sidecar of the same name, so no removal is needed first.
        if (renameat(from_folder.get(), from_file.c_str(), to_folder.get(), to_file.c_str()) != 0)
            RestoreSyslog(__LINE__, "RestoreDestination: fail to rename sidecar '%s' of '%s'. %s.\n", to_file.c_str(),
                          dst_item.c_str(), strerror(errno));
    }
}
