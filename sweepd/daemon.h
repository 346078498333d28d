// Daemon: base of the package's long-running background programs.
//
// becomeDaemon() refuses a second instance (pid file naming a live process),
// detaches (working folder "/", standard streams on /dev/null, file-creation
// mask 0), sets the stop and log-level signal handlers and writes the pid
// file: the process id as "%d\n", mode 0644. The process keeps an exclusive
// flock on the pid file until removePidFile(), so of two starts racing past
// the liveness check only one gets it; the other fails without touching the
// file. The derived run() loops while daemon_run is 1 and removes the pid
// file at the end.
//
// Signals: SIGINT/SIGTERM clear daemon_run; SIGUSR1 raises log_level,
// SIGUSR2 lowers it (never below 0); SIGPIPE is ignored. The handlers only
// touch the two lock-free atomics below. Messages of the base go to syslog
// at LOG_ERR, each only while log_level is above its own threshold.
//
// A caller that must not lose a signal sent right after the pid file appears
// blocks it before becomeDaemon() (the mask survives detaching).
#pragma once

#include <signal.h>

#include <atomic>
#include <string>

class Daemon {
public:
    using Handler = void (*)(int, siginfo_t*, void*);

    virtual ~Daemon();
    virtual int run() = 0;

    static std::atomic<int> log_level;   // 3 at start
    static std::atomic<int> daemon_run;  // 1 at start; 0 asks run() to end

    static void increaseLogLevel(int sig, siginfo_t* info, void* context);
    static void decreateLogLevel(int sig, siginfo_t* info, void* context);
    static void stop(int sig, siginfo_t* info, void* context);

    // 0, or -1 when an instance runs, detaching fails or the pid file cannot
    // be written (the latter two after detaching).
    int becomeDaemon(const std::string& pid_path);
    // True, with pid set, when pid_path names a live process (a positive id
    // that signal 0 reaches and that is not a zombie).
    bool isRunning(const std::string& pid_path, int& pid);
    int ignoreSignal(int sig);
    // Empty mask, SA_SIGINFO | SA_NODEFER, no restart. 0 / -1.
    int setSignalHandler(int sig, Handler handler);
    // Creates or truncates pid_path to "%d\n" of this process, mode 0644,
    // and keeps it flocked. -1 when it cannot be written or another process
    // holds its lock.
    int writePidFile(const std::string& pid_path);
    // Unlinks the file and lets go of its lock.
    void removePidFile(const std::string& pid_path);

private:
    static int pid_fd_;  // the locked pid file, -1 when none
};
