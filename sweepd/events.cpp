/*
 * Carries work from signal handlers to the main loop in one atomic bit mask, so an event posted
 * twice before it is popped is handled once.
 */
#include "sweepd/events.h"

std::atomic<uint32_t> g_eventMask{0};
std::atomic<bool> g_moreLogs{false};

static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "signal handlers need lock-free atomics");

void PostEvent(int event)
{
    g_eventMask.fetch_or(1u << (event - 1));
}

int PopEvent()
{
    uint32_t mask = g_eventMask.load();
    while (mask != 0) {
        // Isolates the lowest set bit: mask 6 gives 2, so event 2 is returned and 4 remains.
        uint32_t lowest = mask & (~mask + 1);
        if (g_eventMask.compare_exchange_weak(mask, mask & ~lowest))
            return __builtin_ctz(lowest) + 1;
    }
    return kNoEvent;
}

void OnSignal(int sig, siginfo_t*, void*)
{
    if (sig == SIGCONT) {
        PostEvent(kProcessWorkLists);
        if (!g_moreLogs)
            PostEvent(kTrimLog);
    } else if (sig == SIGALRM) {
        if (g_moreLogs)
            PostEvent(kTrimLog);
    }
}
