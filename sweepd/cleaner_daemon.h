// CleanerDaemon: the cleaner sweepd. run() detaches (pid file
// "/var/run/sweepd.pid" under the system root), opens the stores of the
// data root and waits for signals:
//   SIGCONT   work off "<root>/rm" (rm_dir.h), then one trim of 1000
//             activity-log entries unless a trim series is running;
//   SIGALRM   (from the ticker thread, every 3 s) the next trim batch while
//             the last one removed 1000 entries or failed;
//   SIGINT, SIGTERM  finish the work in hand and stop; SIGUSR1/2 see Daemon.
// The six signals are blocked from before the pid file exists and are only
// taken while the loop waits (sigsuspend), so a signal sent as soon as the
// pid file appears, or while the loop is busy, is acted on, never lost.
#pragma once

#include <pthread.h>

#include <string>

#include "sweepd/daemon.h"

class CleanerDaemon : public Daemon {
public:
    ~CleanerDaemon() override;
    // Stores the data root, made absolute against the working folder (the
    // daemon later works from "/").
    void setRootPath(const std::string& root);
    const std::string& rootPath() const { return root; }
    // 0 after a stop; -1 when it could not start or a store failed to open.
    int run() override;
    // Empty mask, SA_SIGINFO | SA_RESTART | SA_NODEFER. 0 / -1 (logged).
    int installHandler(int sig, Handler handler);

private:
    std::string root;
};

// The main thread, target of the ticker's SIGALRM.
extern pthread_t g_mainThread;

// Ticker: SIGALRM to the main thread every 3 s until StopAlarmThread().
void AlarmThread();
void StopAlarmThread();

// One trim batch: true when more entries may be due (1000 removed, or the
// removal failed).
bool TrimLogs();
