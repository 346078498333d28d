/*
 * Maps the handle interface onto single socket calls and bases waiting on PollFd, which turns
 * poll's event bits into ready, timed out or failed. Apart from fd_ no state is kept, and errno
 * carries the reason for a failure.
 */
#include "foundation/lumacore/socket.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Lumacore {

ssize_t Socket::Read(void* buf, size_t n) { return ::recv(fd_, buf, n, 0); }

ssize_t Socket::Write(const void* buf, size_t n) { return ::send(fd_, buf, n, MSG_NOSIGNAL); }

int Socket::Sync() { return ::fsync(fd_) == 0 ? 0 : -1; }

int Socket::Close()
{
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
}

int Socket::Wait(int mode, int seconds)
{
    return PollFd(fd_, mode, seconds < 0 ? -1 : seconds * 1000);
}

IOBase* Socket::Clone() const { return new Socket(fd_); }

int Socket::Shutdown() { return ::shutdown(fd_, SHUT_RDWR) == 0 ? 0 : -1; }

int Socket::SetLinger(int seconds)
{
    // With zero seconds, a later close discards unsent data and resets the connection.
    struct linger lg = {1, seconds};
    return ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) == 0 ? 0 : -1;
}

int Socket::SetBlocking(bool blocking)
{
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and only
    // O_NONBLOCK changes.
    int flags = ::fcntl(fd_, F_GETFL);
    if (flags == -1) return -1;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return ::fcntl(fd_, F_SETFL, flags) == 0 ? 0 : -1;
}

int Socket::LastError() const { return errno; }

int PollFd(int fd, int mode, int timeout_ms)
{
    // POLLPRI is requested in each mode so that urgent data is noticed; poll reports errors,
    // hang-ups and invalid descriptors unasked.
    struct pollfd p = {fd, POLLPRI, 0};
    if (mode & kWaitReadable) p.events |= POLLIN;
    if (mode & kWaitWritable) p.events |= POLLOUT;
    int rc = ::poll(&p, 1, timeout_ms);
    if (rc <= 0) return rc;
    if (p.revents & POLLNVAL) {
        errno = EBADF;
        return -1;
    }
    if (p.revents & POLLPRI) {
        errno = EPROTO;
        return -1;
    }
    // Errors and hang-ups make the descriptor ready: the following recv or
    // send reports them (as select would).
    const short failed = POLLERR | POLLHUP;
    if ((mode & kWaitReadable) && (p.revents & (POLLIN | failed))) return 1;
    if ((mode & kWaitWritable) && (p.revents & (POLLOUT | failed))) return 1;
    // Reached when mode holds neither wait bit and an error or hang-up woke poll.
    errno = EIO;
    return -1;
}

}  // namespace Lumacore

ssize_t SendFile64(int out_fd, int in_fd, uint64_t offset, size_t count)
{
    off_t off = static_cast<off_t>(offset);
    // Given an offset pointer, sendfile leaves the file position of in_fd alone.
    return ::sendfile(out_fd, in_fd, &off, count);
}
