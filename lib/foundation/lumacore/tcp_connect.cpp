/*
 * Opens TCP connections by address literal or by name. ConnectIPv4 and ConnectIPv6 fill in a
 * socket address when the text parses, and otherwise hand a fresh descriptor to ConnectTcp, which
 * resolves the name. Both routes set the blocking mode first and then meet in ConnectAddress,
 * which calls WaitConnected only when a non-blocking connect is still in progress. Helpers that
 * create a descriptor close it on failure, while ConnectTcp and WaitConnected leave the caller's
 * open.
 */
#include "foundation/lumacore/tcp_connect.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/lumacore/address_text.h"

namespace {

constexpr int kSliceMs = 800;

bool Aborted(const int* abort) { return abort && *abort != 0; }

int SetMode(int fd, int timeout)
{
    // The wrapper goes out of scope on return while fd stays in use, so this depends on ~Socket
    // leaving the descriptor open.
    Lumacore::Socket s(fd);
    return s.SetBlocking(timeout == 0);
}

// One connect of `fd` to `addr`: 0 or -1.
int ConnectAddress(int fd, const sockaddr* addr, socklen_t len, int timeout, const int* abort)
{
    if (::connect(fd, addr, len) == 0) return 0;
    if (errno == EINPROGRESS) return WaitConnected(fd, timeout, abort);
    return -1;
}

int ConnectNumeric(int family, const sockaddr* addr, socklen_t len, int timeout, const int* abort)
{
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (Aborted(abort) || SetMode(fd, timeout) != 0 ||
        ConnectAddress(fd, addr, len, timeout, abort) != 0) {
        // close may overwrite errno, so the reason for the failure is kept across it.
        int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// A host that is not a literal of the family: resolved by ConnectTcp.
int ConnectByName(int family, const char* host, int port, int timeout, const int* abort)
{
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // ConnectTcp can return a getaddrinfo code here; it is folded into -1, so errno need not
    // describe a failed lookup.
    if (ConnectTcp(fd, host, port, timeout, abort) != 0) {
        int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

}  // namespace

int WaitConnected(int fd, int timeout, const int* abort)
{
    if (timeout <= 0) return -1;
    int64_t elapsed_ms = 0;
    const int64_t limit_ms = static_cast<int64_t>(timeout) * 1000;
    for (;;) {
        if (Aborted(abort)) return -1;
        int rc = Lumacore::PollFd(fd, Lumacore::kWaitWritable, kSliceMs);
        if (rc > 0) break;
        if (rc < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // Only slices that ran out are counted, so the limit rounds up to a multiple of 0.8 s: a
        // timeout of 2 gives 800, 1600, 2400 and stops at the third, after about 2.4 s.
        elapsed_ms += kSliceMs;
        if (elapsed_ms >= limit_ms) {
            errno = ETIMEDOUT;
            return -1;
        }
    }
    // Writable means the connect has finished, not that it succeeded; SO_ERROR holds the outcome,
    // which is passed on through errno.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return -1;
    if (err != 0) {
        errno = err;
        return -1;
    }
    return 0;
}

int ConnectTcp(int fd, const char* host, int port, int timeout, const int* abort)
{
    if (SetMode(fd, timeout) != 0) return -1;
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host, service.c_str(), &hints, &list);
    if (rc != 0) return rc;
    int result = -1;
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        // With a timeout of 0 the flag is read only here, between addresses, because connect
        // itself blocks.
        if (Aborted(abort)) break;
        result = ConnectAddress(fd, ai->ai_addr, ai->ai_addrlen, timeout, abort);
        if (result == 0) break;
    }
    ::freeaddrinfo(list);
    return result;
}

int ConnectIPv4(const char* host, int port, int timeout, const int* abort)
{
    uint8_t q[4];
    int text_port;
    if (ParseIPv4(host, q, &text_port) != 0) return ConnectByName(AF_INET, host, port, timeout, abort);
    if (text_port >= 0) port = text_port;
    // Checked before the cast to 16 bits, which would turn 65536 into 0.
    if (port < 0 || port > 65535) return -1;
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&sa.sin_addr, q, 4);
    return ConnectNumeric(AF_INET, reinterpret_cast<sockaddr*>(&sa), sizeof sa, timeout, abort);
}

int ConnectIPv6(const char* host, int port, int timeout, const int* abort)
{
    uint16_t g[8];
    int text_port;
    if (ParseIPv6(host, g, &text_port) != 0) return ConnectByName(AF_INET6, host, port, timeout, abort);
    if (text_port >= 0) port = text_port;
    if (port < 0 || port > 65535) return -1;
    sockaddr_in6 sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(static_cast<uint16_t>(port));
    // Each group goes in high byte first, in network order: 0x2001 becomes 0x20, 0x01.
    for (int i = 0; i < 8; ++i) {
        sa.sin6_addr.s6_addr[2 * i] = static_cast<uint8_t>(g[i] >> 8);
        sa.sin6_addr.s6_addr[2 * i + 1] = static_cast<uint8_t>(g[i] & 0xff);
    }
    return ConnectNumeric(AF_INET6, reinterpret_cast<sockaddr*>(&sa), sizeof sa, timeout, abort);
}

Lumacore::Socket* CreateTcpSocket(bool blocking, int linger_seconds)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    auto* s = new Lumacore::Socket(fd);
    if (s->SetBlocking(blocking) != 0 || s->SetLinger(linger_seconds) != 0) {
        s->Close();
        delete s;
        return nullptr;
    }
    return s;
}
