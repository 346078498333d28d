/*
 * Walks a tree by recursion, with one open folder per level, and passes the objects it meets to a
 * handler that counts, removes or copies them. Traverse goes through TraverseTree, which checks
 * the start folder, to WalkFolder, which calls HandleAt with the parent folder's descriptor; a
 * handler without its own HandleAt gets Handle with the relative path. The counter and the remover
 * work in HandleAt, and their Handle only turns a relative path into a full one first.
 */
#include "foundation/dir_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/dir_entry_kind.h"
#include "foundation/file_info.h"
#include "foundation/file_ops.h"

namespace {

bool IsDotOrDotDot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Walks the folder `name` inside parent_fd, known to be a real folder.
int WalkFolder(int parent_fd, const char* name, const ustring& rel, TraverseHandler& handler,
               int flags)
{
    int fd = openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        // fdopendir takes over fd only when it succeeds; from then on closedir closes it, and
        // closing fd as well would be a double close.
        close(fd);
        return -1;
    }
    const bool post_order = flags & TRAVERSE_POST_ORDER;
    if (!post_order && handler.HandleAt(parent_fd, name, rel, true) != 0) {
        closedir(dir);
        return -1;
    }

    int result = 0;
    for (;;) {
        // Handlers and nested walks may leave errno set, so it is cleared before each readdir;
        // otherwise the plain end of the folder could pass for an error.
        errno = 0;
        struct dirent* entry = readdir(dir);
        if (!entry) {
            if (errno != 0)
                result = -1;
            break;
        }
        // Descending into "." would not end, and ".." would leave the tree.
        if (IsDotOrDotDot(entry->d_name))
            continue;
        ustring child = rel + "/" + entry->d_name;
        // Tested before the kind is looked at, so an excepted folder is neither handled nor
        // entered. With the exception "/a/b", entry b of folder "/a" is skipped, while "/a/bc" is
        // still walked.
        if (handler.IsExceptionPath(child))
            continue;
        int rc = EntryIsDirectory(dirfd(dir), entry)
                     ? WalkFolder(dirfd(dir), entry->d_name, child, handler, flags)
                     : handler.HandleAt(dirfd(dir), entry->d_name, child, false);
        if (rc != 0) {
            result = -1;
            break;
        }
    }
    // Post-order: the folder is handled even after a failed listing.
    if (post_order && handler.HandleAt(parent_fd, name, rel, true) != 0)
        result = -1;
    closedir(dir);
    return result;
}

}  // namespace

int TraverseHandler::HandleAt(int, const char*, const ustring& rel, bool)
{
    return Handle(rel);
}

int TraverseHandler::Traverse(int flags)
{
    return TraverseTree("", *this, flags);
}

int TraverseTree(const ustring& rel, TraverseHandler& handler, int flags)
{
    ustring full = handler.root + rel;
    if (full.empty())
        return -1;
    FileInfo info;
    // A missing path makes FSStat return 0, so exists has to be tested too. The type comes from
    // lstat, which is why a link to a folder is refused as a start.
    if (FSStat(full, info) != 0 || !info.exists || info.type != FS_TYPE_DIR)
        return -1;
    return WalkFolder(AT_FDCWD, full.c_str(), rel, handler, flags);
}

bool TraverseWithExceptionPathHandler::IsExceptionPath(const ustring& rel)
{
    for (const ustring& e : exceptions)
        if (e == rel)
            return true;
    return false;
}

int FolderSizeCounter::Handle(const ustring& rel)
{
    ustring path = root + rel;
    return HandleAt(AT_FDCWD, path.c_str(), rel, false);
}

int FolderSizeCounter::HandleAt(int dir_fd, const char* name, const ustring& rel, bool)
{
    struct stat st;
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        ustring path = root + rel;
        syslog(LOG_ERR, "Error stat file %s", path.c_str());
        return -1;
    }
    if (!S_ISLNK(st.st_mode))
        total += static_cast<uint64_t>(st.st_size);
    return 0;
}

int FSRemover::Handle(const ustring& rel)
{
    ustring path = root + rel;
    FileInfo info;
    bool is_dir = FSStat(path, info) == 0 && info.exists && info.type == FS_TYPE_DIR;
    return HandleAt(AT_FDCWD, path.c_str(), rel, is_dir);
}

int FSRemover::HandleAt(int dir_fd, const char* name, const ustring& rel, bool is_dir)
{
    // unlinkat removes a folder only with AT_REMOVEDIR and only when it is empty, so the walk must
    // hand over a folder after its entries.
    if (unlinkat(dir_fd, name, is_dir ? AT_REMOVEDIR : 0) == 0)
        return 0;
    // A folder that still holds skipped exception paths stays, as asked.
    if (is_dir && (errno == ENOTEMPTY || errno == EEXIST) && !exceptions.empty())
        return 0;
    ustring path = root + rel;
    syslog(LOG_ERR, "Failed to remove %s: %s", path.c_str(), strerror(errno));
    return -1;
}

int FSDuplicator::Handle(const ustring& rel)
{
    ustring src = root + rel;
    // With root "/a" and dest_root "/b", rel "/c/d" copies "/a/c/d" to "/b/c/d"; the start folder
    // has rel "" and maps to dest_root itself.
    ustring dst = dest_root + rel;
    struct stat st;
    if (stat(src.c_str(), &st) != 0) {
        syslog(LOG_ERR, "Error stat file");
        return -1;
    }
    if (S_ISDIR(st.st_mode)) {
        // The folder must exist before FSCopy can create files in it, hence the need for
        // pre-order.
        if (FSMKDir(dst, true) != 0) {
            syslog(LOG_ERR, "Failed to mkdir %s\n", dst.c_str());
            return -1;
        }
    } else if (FSCopy(src, dst, false) != 0) {
        syslog(LOG_ERR, "Failed to FSCopy %s to %s\n", src.c_str(), dst.c_str());
        return -1;
    }
    return 0;
}
