// Keeps SIGPIPE from killing the process while this thread writes to a
// socket through a call that cannot take MSG_NOSIGNAL (sendfile, OpenSSL's
// socket writes): the signal is blocked for the guard's lifetime and one
// raised meanwhile is taken off the thread's pending set; the write itself
// fails with EPIPE as usual.
#pragma once

#include <csignal>

namespace Lumacore {

class SigpipeGuard {
public:
    SigpipeGuard();
    ~SigpipeGuard();
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    sigset_t old_mask_;
    bool was_pending_ = false;
};

}  // namespace Lumacore
