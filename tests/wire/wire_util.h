// Small helpers of the wire tests: a channel on one end of a socket pair,
// hex text, raw reads of the other end.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "foundation/channel.h"
#include "foundation/logger.h"
#include "support/hex_text.h"
#include "support/log_capture.h"
#include "support/scratch_root.h"

// Writes all of bytes to fd (no SIGPIPE); false when the peer went away.
inline bool SendAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A connected pair: `channel` on one end, the raw descriptor `peer` on the
// other.
struct ChannelPair {
    Channel channel{81920};
    int peer = -1;

    ChannelPair()
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            channel.Open(fds[0], true);
            peer = fds[1];
        }
    }
    ~ChannelPair()
    {
        if (peer >= 0)
            close(peer);
    }
    void WritePeer(const std::string& bytes) const { SendAll(peer, bytes); }
    // What the peer end can read within `ms` of quiet.
    std::string ReadPeer(int ms = 200) const
    {
        std::string out;
        for (;;) {
            pollfd pfd{peer, POLLIN, 0};
            if (poll(&pfd, 1, ms) <= 0)
                return out;
            char buf[65536];
            ssize_t n = read(peer, buf, sizeof buf);
            if (n <= 0)
                return out;
            out.append(buf, static_cast<size_t>(n));
        }
    }
};

// A listening TCP socket on 127.0.0.1 with a port the kernel chose, or -1.
inline int ListenLoopback(int& port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    port = ntohs(addr.sin_port);
    return fd;
}

// A blocking TCP socket connected to 127.0.0.1:port, or -1.
inline int ConnectLoopback(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
