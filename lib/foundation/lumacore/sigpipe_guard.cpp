/*
 * Blocks SIGPIPE in the constructor and restores the old mask in the destructor. Both must run on
 * the same thread, because pthread_sigmask changes only the caller's mask.
 */
#include "foundation/lumacore/sigpipe_guard.h"

#include <ctime>
#include <pthread.h>

namespace Lumacore {

namespace {
sigset_t PipeSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}
}  // namespace

SigpipeGuard::SigpipeGuard()
{
    sigset_t pending;
    sigemptyset(&pending);
    // A SIGPIPE that was already pending belongs to someone else: leave it.
    if (sigpending(&pending) == 0) was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    sigset_t set = PipeSet();
    pthread_sigmask(SIG_BLOCK, &set, &old_mask_);
}

SigpipeGuard::~SigpipeGuard()
{
    if (!was_pending_) {
        sigset_t pending;
        sigemptyset(&pending);
        if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
            sigset_t set = PipeSet();
            struct timespec zero = {0, 0};
            // The zero timeout takes the signal without waiting. This must precede the unmasking
            // below, which would deliver it.
            sigtimedwait(&set, nullptr, &zero);
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

}  // namespace Lumacore
