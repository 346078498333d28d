/*
 * Reduces a folder entry to one DT_* kind, taken from readdir or, failing that, from the entry's
 * mode. Both public functions answer from that same KindOf result and differ only in how they
 * express it.
 */
#include "foundation/dir_entry_kind.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "foundation/file_info.h"

namespace {

int TypeOfDirentKind(unsigned char kind)
{
    switch (kind) {
    case DT_FIFO: return FS_TYPE_FIFO;
    case DT_CHR:
    case DT_BLK: return FS_TYPE_DEVICE;
    case DT_DIR: return FS_TYPE_DIR;
    case DT_REG: return FS_TYPE_FILE;
    case DT_LNK: return FS_TYPE_LINK;
    case DT_SOCK: return FS_TYPE_SOCKET;
    default: return FS_TYPE_UNKNOWN;
    }
}

unsigned char DirentKindOfMode(mode_t mode)
{
    if (S_ISREG(mode)) return DT_REG;
    if (S_ISDIR(mode)) return DT_DIR;
    if (S_ISLNK(mode)) return DT_LNK;
    if (S_ISCHR(mode)) return DT_CHR;
    if (S_ISBLK(mode)) return DT_BLK;
    if (S_ISFIFO(mode)) return DT_FIFO;
    if (S_ISSOCK(mode)) return DT_SOCK;
    return DT_UNKNOWN;
}

unsigned char KindOf(int dir_fd, const struct dirent* entry)
{
    if (entry->d_type != DT_UNKNOWN)
        return entry->d_type;
    struct stat st;
    // AT_SYMLINK_NOFOLLOW keeps a link to a folder classified as DT_LNK; following it would make
    // EntryIsDirectory true and let a walk descend through the link.
    if (fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return DT_UNKNOWN;
    return DirentKindOfMode(st.st_mode);
}

}  // namespace

bool EntryIsDirectory(int dir_fd, const struct dirent* entry)
{
    return KindOf(dir_fd, entry) == DT_DIR;
}

int EntryFileType(int dir_fd, const struct dirent* entry)
{
    return TypeOfDirentKind(KindOf(dir_fd, entry));
}
