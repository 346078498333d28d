#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "foundation/anchored_folder.h"
#include "foundation/dir_entry_kind.h"
#include "foundation/file_ops.h"

namespace {

bool IsDotOrDotDot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// One folder on the way down of EmptyFolder.
struct EmptiedLevel {
    DIR* stream = nullptr;  // null while closed (kHeldWalkLevels)
    std::string name;       // its name in the folder above ("" for the top)
    struct stat identity;   // to know it again when reopened through ".."
};

// Opens a listing of the folder open as fd (taken over); false when it
// cannot be examined or listed (fd closed).
bool StartLevel(int fd, std::string name, std::vector<EmptiedLevel>& levels)
{
    EmptiedLevel level;
    level.name = std::move(name);
    if (fd < 0 || fstat(fd, &level.identity) != 0 || !(level.stream = fdopendir(fd))) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    levels.push_back(std::move(level));
    return true;
}

// The listing of `parent`, reopened through ".." of child_fd when it was
// closed on the way down; a reopened listing starts again from the top,
// which is safe since what it passed over is gone. false when it cannot be.
bool ReopenLevel(EmptiedLevel& parent, int child_fd)
{
    if (parent.stream)
        return true;
    const int fd = OpenParentFolderAt(child_fd, parent.identity);
    if (fd < 0)
        return false;
    parent.stream = fdopendir(fd);
    if (!parent.stream)
        close(fd);
    return parent.stream != nullptr;
}

// Empties the folder open as dir_fd (which this takes over and closes).
// A link inside the tree is unlinked, never followed. Folders are opened
// only with O_NOFOLLOW, so a folder swapped for a link meanwhile is not
// followed out of the tree either: its open fails, which stops the walk
// (the removal gives -3) and leaves the link in place. The first failure
// stops the walk. The walk keeps its own stack, so depth costs heap, not
// the call stack, and holds at most kHeldWalkLevels + 1 listings open.
bool EmptyFolder(int dir_fd)
{
    std::vector<EmptiedLevel> levels;
    if (!StartLevel(dir_fd, "", levels))
        return false;
    bool ok = true;
    while (ok) {
        EmptiedLevel& level = levels.back();
        errno = 0;
        struct dirent* entry = readdir(level.stream);
        if (!entry) {
            // End, or a read error: the removal of the folder then fails.
            if (levels.size() == 1)
                break;
            EmptiedLevel done = std::move(levels.back());
            levels.pop_back();
            EmptiedLevel& parent = levels.back();
            ok = ReopenLevel(parent, dirfd(done.stream)) &&
                 unlinkat(dirfd(parent.stream), done.name.c_str(), AT_REMOVEDIR) == 0;
            const int err = errno;
            closedir(done.stream);
            errno = err;
            continue;
        }
        if (IsDotOrDotDot(entry->d_name))
            continue;
        if (!EntryIsDirectory(dirfd(level.stream), entry)) {
            ok = unlinkat(dirfd(level.stream), entry->d_name, 0) == 0;
            continue;
        }
        const int child = openat(dirfd(level.stream), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ok = StartLevel(child, entry->d_name, levels);
        if (ok && levels.size() > kHeldWalkLevels + 1) {
            EmptiedLevel& far = levels[levels.size() - kHeldWalkLevels - 2];
            if (far.stream) {
                closedir(far.stream);
                far.stream = nullptr;
            }
        }
    }
    const int err = errno;
    for (EmptiedLevel& left : levels)
        if (left.stream)
            closedir(left.stream);
    errno = err;
    return ok;
}

}  // namespace

int FSRemove(const ustring& path)
{
    if (path.empty())
        return -1;
    FileInfo info;
    if (FSStat(path, info) != 0)
        return -1;
    if (!info.exists)
        return 0;
    // FSStat does not follow links: a link to a folder is removed as a link.
    if (info.type != FS_TYPE_DIR)
        return remove(path.c_str()) == 0 ? 0 : -3;

    int dir_fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir_fd < 0)
        return -3;
    if (!EmptyFolder(dir_fd))
        return -3;
    return rmdir(path.c_str()) == 0 ? 0 : -3;
}

int FSRemoveAt(int dir_fd, const char* name)
{
    if (!name || !*name || strchr(name, '/') || IsDotOrDotDot(name))
        return -1;
    struct stat st;
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : -1;
    if (!S_ISDIR(st.st_mode))
        return unlinkat(dir_fd, name, 0) == 0 ? 0 : -3;
    int folder = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0 || !EmptyFolder(folder))
        return -3;
    return unlinkat(dir_fd, name, AT_REMOVEDIR) == 0 ? 0 : -3;
}
