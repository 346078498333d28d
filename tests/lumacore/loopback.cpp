/*
 * Lets a test play both ends of a connection inside one process, with repeatable bytes to send and
 * files to compare them with. The constructors throw nothing when a socket call fails but leave
 * the descriptor at -1, so a test checks it before use. ReadUntilEnd returns at end of stream or
 * on an error, so the writing side has to close or shut down before its result can be waited for.
 */
#include "loopback.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>


SocketPair::SocketPair()
{
    int fds[2];
    // On failure both members keep their -1 defaults, which the destructor and ClosePeer skip.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
        ours = fds[0];
        peer = fds[1];
    }
}

SocketPair::~SocketPair()
{
    if (ours >= 0) ::close(ours);
    ClosePeer();
}

void SocketPair::ClosePeer()
{
    if (peer >= 0) ::close(peer);
    // The reset makes a second call, or the destructor after a call, do nothing; otherwise the
    // same number could be closed again after another open has reused it.
    peer = -1;
}

TcpListener::TcpListener(bool ipv6, int backlog)
{
    fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Zeroed storage leaves the port at 0, which asks the kernel to choose a free one.
    sockaddr_storage ss{};
    socklen_t len;
    if (ipv6) {
        auto* sa = reinterpret_cast<sockaddr_in6*>(&ss);
        sa->sin6_family = AF_INET6;
        sa->sin6_addr = in6addr_loopback;
        len = sizeof *sa;
    } else {
        auto* sa = reinterpret_cast<sockaddr_in*>(&ss);
        sa->sin_family = AF_INET;
        sa->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof *sa;
    }
    // getsockname overwrites ss with the bound address, which is where the chosen port is read
    // from below.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
        ::close(fd);
        fd = -1;
        return;
    }
    port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                      : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
}

TcpListener::~TcpListener()
{
    if (fd >= 0) ::close(fd);
}

int TcpListener::Accept() { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }

std::string Pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // Bits 16 to 23 are taken because the lowest bits of such a generator repeat after very
        // short cycles.
        s[i] = static_cast<char>(x >> 16);
    }
    return s;
}

bool WriteAll(int fd, const void* buf, size_t n)
{
    const char* p = static_cast<const char*>(buf);
    while (n) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        // send works on sockets alone, so pipes and files fall back to write; the EINTR test below
        // then covers both calls.
        if (w < 0 && errno == ENOTSOCK) w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

std::string ReadUntilEnd(int fd)
{
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        // End of stream and a read error both end here, and the caller gets what had arrived.
        if (r <= 0) return out;
        out.append(buf, static_cast<size_t>(r));
    }
}

std::string ReadFileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFileText(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

int RunCommand(const std::string& command)
{
    int rc = std::system(command.c_str());
    // A shell ended by a signal has no exit status and gives -1, as does a failure to start it.
    if (rc == -1 || !WIFEXITED(rc)) return -1;
    return WEXITSTATUS(rc);
}
