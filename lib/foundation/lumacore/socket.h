// The socket handle and its small helpers.
//
// Socket is the IOBase for a socket descriptor: send/recv, a poll-based wait
// (safe for any descriptor number), shutdown, linger and blocking control.
// Nothing here logs; failures return -1 and leave errno to the caller.
#pragma once

#include <cstdint>

#include "foundation/lumacore/io_base.h"

namespace Lumacore {

class Socket : public IOBase {
public:
    Socket() = default;
    explicit Socket(int fd) { fd_ = fd; }

    // recv/send with no flags except that a write to a closed peer fails
    // with EPIPE instead of raising SIGPIPE.
    ssize_t Read(void* buf, size_t n) override;
    ssize_t Write(const void* buf, size_t n) override;
    // fsync on the descriptor; fails on a socket (callers ignore it).
    int Sync() override;
    int Close() override;
    // Readiness for the mode within `seconds`: 1 ready (an error or hang-up
    // pending counts as ready: the next call reports it), 0 not in time, -1
    // error (urgent data or an invalid descriptor also give -1).
    int Wait(int mode, int seconds) override;
    IOBase* Clone() const override;

    // shutdown for reading and writing; 0 or -1.
    int Shutdown();
    // SO_LINGER on with `seconds`; 0 or -1.
    int SetLinger(int seconds);
    // true clears O_NONBLOCK, false sets it; 0 or -1.
    int SetBlocking(bool blocking);
    int LastError() const;
};

// poll(2) of one descriptor for the mode (kWaitReadable/kWaitWritable) for
// `timeout_ms` (negative waits without limit). Returns the Wait result of
// Socket::Wait.
int PollFd(int fd, int mode, int timeout_ms);

}  // namespace Lumacore

// sendfile(2) from `in_fd` at `offset` (a private copy: the caller tracks
// its own position) of at most `count` bytes to `out_fd`; sendfile's result.
ssize_t SendFile64(int out_fd, int in_fd, uint64_t offset, size_t count);
