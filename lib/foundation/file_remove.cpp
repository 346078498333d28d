#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/dir_entry_kind.h"
#include "foundation/file_ops.h"

namespace {

bool IsDotOrDotDot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Empties the folder open as dir_fd (which this takes over and closes).
// A link inside the tree is unlinked, never followed. Folders are opened
// only with O_NOFOLLOW, so a folder swapped for a link meanwhile is not
// followed out of the tree either: its open fails, which stops the walk
// (the removal gives -3) and leaves the link in place. The first failure
// stops the walk.
bool EmptyFolder(int dir_fd)
{
    DIR* dir = fdopendir(dir_fd);
    if (!dir) {
        close(dir_fd);
        return false;
    }
    bool ok = true;
    while (ok) {
        errno = 0;
        struct dirent* entry = readdir(dir);
        if (!entry)
            break;  // end, or a read error: the rmdir of the folder then fails
        if (IsDotOrDotDot(entry->d_name))
            continue;
        if (EntryIsDirectory(dirfd(dir), entry)) {
            int child = openat(dirfd(dir), entry->d_name,
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ok = child >= 0 && EmptyFolder(child) &&
                 unlinkat(dirfd(dir), entry->d_name, AT_REMOVEDIR) == 0;
        } else {
            ok = unlinkat(dirfd(dir), entry->d_name, 0) == 0;
        }
    }
    int err = errno;
    closedir(dir);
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
