/*
 * Builds listening stream sockets on the loopback address or at a unix path and returns plain
 * descriptors, with IPCListener as the owner of one at a time. ListenUnix or ListenTcp comes
 * first, then WaitForConnection, then Accept, whose descriptor belongs to the caller. The listener
 * keeps fd_ and unix_path_ in step: a non-empty path tells Close that there is a socket file to
 * remove as well.
 */
#include "foundation/ipc_listener.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "foundation/logger.h"

namespace {

const ustring& Component()
{
    static const ustring name("ipc");
    return name;
}

// Passes __LINE__ as the first variadic argument, so each format must begin its conversions with a
// %d for it.
#define IPC_LOG(level, fmt, ...) Logger::Log(level, Component(), fmt, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

void LogCallError(const char* call)
{
    // Taken before anything else runs, since a later call may change errno.
    int err = errno;
    IPC_LOG(3, "[ERROR] ipc(%d): %s: %s (%d)\n", call, strerror(err), err);
}

sockaddr_in Loopback(int port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
}

// Binds fd to addr and listens (backlog 8); on failure logs the call,
// closes fd with close_fd and gives false.
bool BindAndListen(int fd, const sockaddr* addr, socklen_t len, int (*close_fd)(int))
{
    // listen runs only after a successful bind, so errno still belongs to the call named here.
    const char* failed = bind(fd, addr, len) != 0 ? "bind" : listen(fd, 8) != 0 ? "listen" : nullptr;
    if (!failed)
        return true;
    LogCallError(failed);
    close_fd(fd);
    return false;
}

}  // namespace

int CloseSocket(int fd)
{
    if (fd == -1)
        return -1;
    // shutdown ends the connection even when another process holds a copy of the descriptor; close
    // alone drops just this copy.
    shutdown(fd, SHUT_RDWR);
    close(fd);
    return 0;
}

int ListenTcpPort(int port)
{
    if (port < 1 || port > 65535)
        return -1;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        LogCallError("socket");
        return -1;
    }
    sockaddr_in addr = Loopback(port);
    if (!BindAndListen(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr, close))
        return -1;
    IPC_LOG(7, "[DEBUG] ipc(%d): listening on port %d\n", port);
    return fd;
}

int ListenUnixSocket(const std::string& path)
{
    if (path.empty())
        return -1;
    sockaddr_un addr{};
    // The terminating zero must fit too: with 108 bytes of sun_path, the longest path is 107.
    if (path.size() >= sizeof addr.sun_path) {
        IPC_LOG(3, "[ERROR] ipc(%d): socket path too long: '%s'\n", path.c_str());
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        LogCallError("socket");
        return -1;
    }
    // bind fails with EADDRINUSE when the path exists, even if the file is left over from a
    // process that has ended.
    unlink(path.c_str());
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // CloseUnixListener as the closer also removes the file that bind made when it is listen that
    // fails.
    if (!BindAndListen(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr, CloseUnixListener))
        return -1;
    IPC_LOG(7, "[DEBUG] ipc(%d): listening on domain socket '%s'\n", path.c_str());
    return fd;
}

int CloseUnixListener(int fd)
{
    if (fd < 0)
        return -1;
    sockaddr_un addr{};
    socklen_t len = sizeof addr;
    // The path is read from the socket itself, so this has to come before the close.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        int err = errno;
        IPC_LOG(3, "[ERROR] ipc(%d): getsockname: %s (%d).\n", strerror(err), err);
        close(fd);
        return 0;
    }
    close(fd);
    // Only a bound, named socket has a file to remove.
    size_t name_room = len > offsetof(sockaddr_un, sun_path) ? len - offsetof(sockaddr_un, sun_path) : 0;
    // A socket that was never bound reports just its 2-byte family, so name_room is 0; an abstract
    // name starts with a zero byte.
    if (addr.sun_family == AF_UNIX && name_room > 0 && addr.sun_path[0] != '\0')
        unlink(addr.sun_path);
    return 0;
}

int BindFromPort(int fd, int first_port)
{
    // Any bind error moves on to the next port. The loop ends by returning: 65535 is the last port
    // tried, and fd stays open for the caller to close on failure.
    for (int port = first_port < 1 ? 1 : first_port;; ++port) {
        IPC_LOG(6, "[INFO] ipc(%d): Try to bind port: %d\n", port);
        if (port >= 65536) {
            IPC_LOG(3, "[ERROR] ipc(%d): Port number exceeds 65536\n");
            return -1;
        }
        sockaddr_in addr = Loopback(port);
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            IPC_LOG(6, "[INFO] ipc(%d): Bind port %d success\n", port);
            return port;
        }
        LogCallError("bind");
        IPC_LOG(6, "[INFO] ipc(%d): Bind port %d failed, try next one\n", port);
    }
}

void IPCListener::SetWaitTime(int seconds, int microseconds)
{
    wait_seconds_ = seconds;
    wait_microseconds_ = microseconds;
}

int IPCListener::ListenUnix(const std::string& path)
{
    if (fd_ >= 0)
        return -1;
    int fd = ListenUnixSocket(path);
    if (fd < 0)
        return -1;
    fd_ = fd;
    // Never empty here, because ListenUnixSocket refuses an empty path; Close relies on that.
    unix_path_ = path;
    return 0;
}

int IPCListener::ListenTcp(int first_port)
{
    // Also clears unix_path_, so the new TCP listener is not later closed as a unix one.
    Close();
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        LogCallError("socket");
        return -1;
    }
    int port = BindFromPort(fd, first_port);
    if (port < 0) {
        IPC_LOG(3, "[ERROR] ipc(%d): find available port failed.\n");
        close(fd);
        return -1;
    }
    if (listen(fd, 8) != 0) {
        LogCallError("listen");
        close(fd);
        return -1;
    }
    IPC_LOG(6, "[INFO] ipc(%d): listening on port %d\n", port);
    fd_ = fd;
    return port;
}

bool IPCListener::WaitForConnection()
{
    if (fd_ < 0)
        return false;
    pollfd pfd{fd_, POLLIN, 0};
    // poll counts in milliseconds, so a remainder is dropped: 3 s and 1500 microseconds give 3001.
    long long ms = static_cast<long long>(wait_seconds_) * 1000 + wait_microseconds_ / 1000;
    // poll takes a negative timeout as no limit, so a negative wait becomes 0; the upper bound
    // keeps the cast within int.
    int timeout = ms > 0x7FFFFFFF ? 0x7FFFFFFF : ms < 0 ? 0 : static_cast<int>(ms);
    return poll(&pfd, 1, timeout) == 1 && (pfd.revents & POLLIN);
}

int IPCListener::Accept()
{
    if (fd_ < 0)
        return -1;
    // The listener is a blocking socket: with nothing pending this waits without regard to
    // SetWaitTime, so call WaitForConnection first.
    return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

void IPCListener::Close()
{
    if (fd_ < 0)
        return;
    if (!unix_path_.empty())
        CloseUnixListener(fd_);
    else
        CloseSocket(fd_);
    // Makes a second Close, such as the destructor's, do nothing.
    fd_ = -1;
    unix_path_.clear();
}
