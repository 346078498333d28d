#include "content/delta/xio.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void xio_log_errno(int line, const char* call)
{
    int err = errno;
    fprintf(stderr, "xio (%d): %s: %s (%d)\n", line, call, strerror(err), err);
    errno = err;
}

int fd_open_read(const std::string& path, int& fd)
{
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        xio_log_errno(__LINE__, "open");
        fd = -1;
        return -1;
    }
    return 0;
}

int fd_open_write(const std::string& path, int& fd)
{
    // Emptied by hand, and only when it holds data: ext4 takes O_TRUNC of
    // an existing file, even an empty one made beforehand as a working
    // file, as "replaced by truncation" and starts writing the whole new
    // content back in the closing call, which costs a patch pass nearly as
    // much as the patch itself.
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        xio_log_errno(__LINE__, "open");
        fd = -1;
        return -1;
    }
    if (fd_empty(fd) != 0) {
        close(fd);
        fd = -1;
        return -1;
    }
    return 0;
}

int fd_empty(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || (st.st_size != 0 && ftruncate(fd, 0) != 0)) {
        xio_log_errno(__LINE__, "ftruncate");
        return -1;
    }
    return 0;
}

int fd_close(int& fd)
{
    if (fd < 0)
        return 0;
    // Linux releases the descriptor even when close reports an error, so it
    // is never retried; the error still means data may be lost.
    int rc = close(fd);
    fd = -1;
    if (rc != 0) {
        xio_log_errno(__LINE__, "close");
        return -1;
    }
    return 0;
}

bool fd_is_open(int fd)
{
    return fd >= 0;
}

int fd_read(int fd, void* buffer, size_t n)
{
    ssize_t got;
    do {
        got = read(fd, buffer, n);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        xio_log_errno(__LINE__, "read");
        return -1;
    }
    return static_cast<int>(got);
}

long long fd_read_full(int fd, void* buffer, size_t n)
{
    size_t done = 0;
    while (done < n) {
        int got = fd_read(fd, static_cast<char*>(buffer) + done, n - done);
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return static_cast<long long>(done);
}

int fd_write(int fd, const void* buffer, size_t n)
{
    return static_cast<int>(write(fd, buffer, n));
}

namespace {

// Writes all n bytes with `put` (write or pwrite at a moving offset),
// retrying short writes; a write of 0 bytes counts as EIO.
template <typename Put>
int write_fully(const void* buffer, size_t n, const char* call, Put put)
{
    const char* p = static_cast<const char*>(buffer);
    uint64_t done = 0;
    while (n > 0) {
        ssize_t w = put(p, n, done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            if (w == 0)
                errno = EIO;
            xio_log_errno(__LINE__, call);
            return -1;
        }
        p += w;
        n -= static_cast<size_t>(w);
        done += static_cast<uint64_t>(w);
    }
    return 0;
}

}  // namespace

int fd_write_all(int fd, const void* buffer, size_t n)
{
    return write_fully(buffer, n, "write",
                       [fd](const char* p, size_t k, uint64_t) { return write(fd, p, k); });
}

int fd_pwrite_all(int fd, const void* buffer, size_t n, uint64_t offset)
{
    return write_fully(buffer, n, "pwrite", [fd, offset](const char* p, size_t k, uint64_t done) {
        return pwrite(fd, p, k, static_cast<off_t>(offset + done));
    });
}

long long fd_pread_full(int fd, void* buffer, size_t n, uint64_t offset)
{
    size_t done = 0;
    while (done < n) {
        ssize_t got = pread(fd, static_cast<char*>(buffer) + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            xio_log_errno(__LINE__, "pread");
            return -1;
        }
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return static_cast<long long>(done);
}

int fd_seek(int fd, uint64_t offset)
{
    if (lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        xio_log_errno(__LINE__, "lseek");
        return -1;
    }
    return 0;
}

bool fd_is_regular(int fd)
{
    struct stat st;
    return fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

int fd_copy_range(int in, uint64_t in_offset, int out, uint64_t out_offset, uint64_t n, uint64_t& copied)
{
    // One call moves at most this much, so a signal or an abort flag is
    // noticed between calls.
    constexpr uint64_t kMaxPerCall = 1 << 30;
    copied = 0;
    while (copied < n) {
        loff_t from = static_cast<loff_t>(in_offset + copied);
        loff_t to = static_cast<loff_t>(out_offset + copied);
        uint64_t want = n - copied < kMaxPerCall ? n - copied : kMaxPerCall;
        ssize_t moved = copy_file_range(in, &from, out, &to, static_cast<size_t>(want), 0);
        if (moved < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                errno == ETXTBSY)
                return -2;
            xio_log_errno(__LINE__, "copy_file_range");
            return -1;
        }
        if (moved == 0)
            break;
        copied += static_cast<uint64_t>(moved);
    }
    return 0;
}

int fd_stat(int fd, uint64_t& size)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        xio_log_errno(__LINE__, "fstat");
        return -1;
    }
    size = static_cast<uint64_t>(st.st_size);
    return 0;
}

int fd_sync(int fd)
{
    if (!fd_is_open(fd))
        return -1;
    if (fsync(fd) != 0) {
        xio_log_errno(__LINE__, "fsync");
        return -1;
    }
    return 0;
}

int fd_aio_write(struct aiocb& block, int fd, const void* buffer, size_t n, uint64_t offset)
{
    memset(&block, 0, sizeof block);
    block.aio_fildes = fd;
    block.aio_buf = const_cast<void*>(buffer);
    block.aio_nbytes = n;
    block.aio_offset = static_cast<off_t>(offset);
    block.aio_sigevent.sigev_notify = SIGEV_NONE;
    if (aio_write(&block) != 0) {
        xio_log_errno(__LINE__, "aio_write");
        return -1;
    }
    return 0;
}

int fd_aio_wait(struct aiocb& block)
{
    const struct aiocb* list[1] = {&block};
    int err;
    // aio_suspend returns early on a signal (EINTR), which may also race the
    // completion; both mean: wait again.
    while ((err = aio_error(&block)) == EINPROGRESS) {
        if (aio_suspend(list, 1, nullptr) != 0 && errno != EINTR) {
            xio_log_errno(__LINE__, "aio_suspend");
            return -1;
        }
    }
    if (err != 0) {
        if (err > 0)
            errno = err;
        xio_log_errno(__LINE__, "aio_error");
        return -1;
    }
    ssize_t done = aio_return(&block);
    if (done < 0) {
        xio_log_errno(__LINE__, "aio_return");
        return -1;
    }
    if (static_cast<size_t>(done) < block.aio_nbytes) {
        errno = EIO;
        xio_log_errno(__LINE__, "aio_return");
        return -1;
    }
    return static_cast<int>(done);
}
