/*
 * Sets a path's access and modification times in whole seconds, following a symbolic link to its
 * target.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include "foundation/file_ops.h"

int FSSetTime(const ustring& path, int64_t atime, int64_t mtime)
{
    struct timespec times[2] = {};
    times[0].tv_sec = static_cast<time_t>(atime);
    times[1].tv_sec = static_cast<time_t>(mtime);
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 ? 0 : -1;
}
