// The cleaner's pending events: bits that signal handlers post and the main
// loop takes, lowest first. Only lock-free atomics, so the handlers (which
// may nest and run in any thread) never take a lock.
#pragma once

#include <signal.h>

#include <atomic>
#include <cstdint>

enum CleanerEvent {
    kNoEvent = 0,
    kProcessWorkLists = 1,  // work off the work-list folder
    kTrimLog = 2,           // one trim batch of the activity log
};

// Bit n-1 stands for event n.
extern std::atomic<uint32_t> g_eventMask;
// The last trim removed a full batch or failed: more entries may be due.
extern std::atomic<bool> g_moreLogs;

void PostEvent(int event);
// The lowest pending event, cleared in the same atomic step; 0 when none.
int PopEvent();

// Handler of SIGCONT (work lists, plus a trim unless a trim series is on)
// and SIGALRM (the next trim of a running series). Others: nothing.
void OnSignal(int sig, siginfo_t* info, void* context);
