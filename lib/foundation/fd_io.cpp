/*
 * Loops over write and read until the whole count is moved, retrying after a signal, and tells
 * through errno why a transfer stopped early.
 */
#include "foundation/fd_io.h"

#include <cerrno>

bool WriteAll(int fd, const void* data, size_t n)
{
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            // A write of 0 bytes sets no errno and might make no progress when repeated, so it
            // ends the loop with a code of its own.
            if (w == 0)
                errno = ENOSPC;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

size_t ReadFully(int fd, void* buffer, size_t n)
{
    char* p = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < n) {
        ssize_t r = read(fd, p + done, n - done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0)
            errno = ENODATA;
        if (r <= 0)
            break;
        done += static_cast<size_t>(r);
    }
    return done;
}
