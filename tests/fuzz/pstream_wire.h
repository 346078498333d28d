// The stream format over a real channel on a socket pair, for pstream_fuzz
// and its seed program.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "foundation/channel.h"
#include "foundation/pstream.h"

namespace fuzz {

// Reads one value from `bytes` (which must fit a socket buffer): Recv's
// result, or -100 when no socket pair could be made.
inline int DecodeValue(const std::string& bytes, PObject& value, const std::string& receive_dir)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return -100;
    Channel channel;
    channel.Open(fds[0], true);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(fds[1], bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    shutdown(fds[1], SHUT_WR);
    PStream stream;
    stream.SetReceiveDir(receive_dir.c_str());
    int rc = stream.Recv(channel, value);
    channel.Close();
    close(fds[1]);
    return rc;
}

// The bytes Send writes for `value` (small values only: the peer end is
// read after the send): Send's result, or -100.
inline int EncodeValue(const PObject& value, std::string& bytes)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return -100;
    Channel channel;
    channel.Open(fds[0], true);
    PStream stream;
    int rc = stream.Send(channel, value);
    channel.Close();
    bytes.clear();
    char buffer[65536];
    ssize_t n;
    while ((n = read(fds[1], buffer, sizeof buffer)) > 0)
        bytes.append(buffer, static_cast<size_t>(n));
    close(fds[1]);
    return rc;
}

}  // namespace fuzz
