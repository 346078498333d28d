/*
 * Lists a folder through a handle that FSOpenDir fills, FSReadDir advances and FSCloseDir empties.
 * The handle keeps the path beside the stream because the optional size and time lookup goes by
 * full path, while the kind is found through the stream's descriptor.
 */
#include "foundation/dir_read.h"

#include <cerrno>
#include <cstring>

#include "foundation/dir_entry_kind.h"
#include "foundation/file_info.h"
#include "foundation/logger.h"

namespace {

const char kComponent[] = "file_op_debug";

}  // namespace

int FSOpenDir(const ustring& path, int flags, FSDirHandle& handle)
{
    DIR* dir = opendir(path.c_str());
    if (!dir) {
        Logger::Log(3, kComponent,
                    "[ERROR] file-op(%d): FSOpenDir: Failed to open directory '%s'. %s\n", __LINE__,
                    path.c_str(), strerror(errno));
        return -1;
    }
    handle.path = path;
    handle.flags = flags;
    handle.dir = dir;
    return 0;
}

int FSReadDir(FSDirHandle& handle, FSDirEntry& entry)
{
    if (!handle.dir) {
        errno = EBADF;
        return -1;
    }
    // readdir returns null both at the end and on failure and leaves errno alone at the end, so
    // errno must be zero beforehand to tell the two apart.
    errno = 0;
    struct dirent* d = readdir(handle.dir);
    if (!d) {
        if (errno == 0)
            return 0;
        Logger::Log(3, kComponent,
                    "[ERROR] file-op(%d): FSOpenDir: Failed to read directory '%s'. %s\n", __LINE__,
                    handle.path.c_str(), strerror(errno));
        return -1;
    }
    if (handle.flags & FS_DIR_WITH_INFO) {
        FileInfo info;
        ustring full = handle.path + "/" + d->d_name;
        // An entry deleted since it was listed is no failure here: FSGetInfo gives 0 for a missing
        // path, so it is reported with size 0 and the current time.
        if (FSGetInfo(full, info) != 0) {
            Logger::Log(3, kComponent, "[ERROR] file-op(%d): FSOpenDir: Failed to get info for '%s'\n",
                        __LINE__, full.c_str());
            return -1;
        }
        entry.mtime = info.mtime;
        entry.size = info.size;
    } else {
        entry.mtime = 0;
        entry.size = 0;
    }
    entry.name = d->d_name;
    entry.type = EntryFileType(dirfd(handle.dir), d);
    return 1;
}

void FSCloseDir(FSDirHandle& handle)
{
    if (handle.dir)
        closedir(handle.dir);
    // A null dir makes a second close do nothing and a later FSReadDir fail with EBADF.
    handle.dir = nullptr;
    handle.path.clear();
}
