/*
 * Turns the answers of lstat, access, realpath and statfs into FileInfo records and simple
 * results. FSStat does the central work: FSGetInfo wraps it with a check for an empty path and
 * separate codes, and FSStat itself calls FSGetFullPath to resolve the path it reports. Callers
 * must test exists as well as the result, since a missing path counts as success.
 */
#include "foundation/file_info.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "foundation/logger.h"

namespace {

const char kComponent[] = "file_op_debug";

constexpr long kCifsMagic = 0xFF534D42;
constexpr long kNfsMagic = 0x6969;
constexpr long kMsdosMagic = 0x4D44;

int TypeOfMode(mode_t mode)
{
    if (S_ISREG(mode)) return FS_TYPE_FILE;
    if (S_ISDIR(mode)) return FS_TYPE_DIR;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return FS_TYPE_DEVICE;
    if (S_ISLNK(mode)) return FS_TYPE_LINK;
    if (S_ISFIFO(mode)) return FS_TYPE_FIFO;
    if (S_ISSOCK(mode)) return FS_TYPE_SOCKET;
    return FS_TYPE_UNKNOWN;
}

}  // namespace

bool FileInfo::operator==(const FileInfo& other) const
{
    return exists == other.exists && size == other.size && mtime == other.mtime &&
           type == other.type && path == other.path && second_name == other.second_name;
}

bool FSExist(const ustring& path, int /*flag*/)
{
    if (path.empty())
        return false;
    // access follows links, so a dangling link does not exist here, while FSStat reports it as an
    // existing link.
    return access(path.c_str(), F_OK) == 0;
}

int FSStat(const ustring& path, FileInfo& out)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        // Only ENOENT means missing. A name below a regular file fails with ENOTDIR and gives -1.
        if (errno != ENOENT)
            return -1;
        out.exists = false;
        out.mtime = time(nullptr);
        out.path = path;
        out.size = 0;
        out.type = FS_TYPE_FILE;
        out.uid = out.gid = out.mode = 0;
        return 0;
    }
    out.exists = true;
    out.mtime = st.st_mtime;
    out.path = path;
    out.size = static_cast<uint64_t>(st.st_size);
    out.mode = st.st_mode;
    out.uid = st.st_uid;
    out.gid = st.st_gid;
    int type = TypeOfMode(st.st_mode);
    // On this -1, out already holds the new size, time and owner beside its former type, so out is
    // meaningful only after a 0.
    if (type == FS_TYPE_UNKNOWN)
        return -1;
    out.type = type;
    // For a link "/a" to "/b", path becomes "/b" while type, size and mode stay those of the link
    // itself, so path and the other fields can describe different objects.
    FSGetFullPath(out.path);  // a dangling link keeps the given path
    return 0;
}

int FSGetInfo(const ustring& path, FileInfo& out, int /*flag*/)
{
    if (path.empty())
        return -1;
    if (FSStat(path, out) != 0)
        return -2;
    return 0;
}

int FSGetFullPath(ustring& path)
{
    Logger::Log(7, kComponent, "[DEBUG] file-op(%d):  org path [%s]\n", __LINE__, path.c_str());
    // With a null buffer realpath allocates the result, which is freed below once path has its
    // copy.
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved)
        return -1;
    path = resolved;
    free(resolved);
    Logger::Log(7, kComponent, "[DEBUG] file-op(%d):  get full path [%s]\n", __LINE__,
                path.c_str());
    return 0;
}

bool FSIsPermissionDenied(const ustring& path, int mode)
{
    if (access(path.c_str(), mode) == 0)
        return false;
    // A missing path fails with ENOENT and is therefore not reported as denied.
    return errno == EACCES || errno == EPERM;
}

bool isMountPoint(const ustring& path)
{
    struct statfs sf;
    if (statfs(path.c_str(), &sf) != 0) {
        Logger::Log(3, kComponent,
                    "[ERROR] file-op(%d): isMountPoint: Failed to get file system info '%s'. %s\n",
                    __LINE__, path.c_str(), strerror(errno));
        return false;
    }
    // Where f_type is a signed 32-bit value, 0xFF534D42 would widen to 0xFFFFFFFFFF534D42 in a
    // 64-bit long; keeping the low 32 bits makes it equal to kCifsMagic.
    long magic = static_cast<long>(static_cast<unsigned long>(sf.f_type) & 0xFFFFFFFFul);
    return magic == kCifsMagic || magic == kNfsMagic;
}

int IsSupportLargeFile(const ustring& path)
{
    struct statfs sf;
    if (statfs(path.c_str(), &sf) != 0) {
        Logger::Log(3, kComponent,
                    "[ERROR] file-op(%d): IsSupportLargeFile: Failed to get file system info "
                    "'%s'. %s\n",
                    __LINE__, path.c_str(), strerror(errno));
        return 0;
    }
    if (sf.f_type == kMsdosMagic) {
        Logger::Log(4, kComponent, "[WARNING] file-op(%d): Detect a MSDOS platform for path '%s'.\n",
                    __LINE__, path.c_str());
        return 1;
    }
    return 0;
}
