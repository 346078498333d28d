// Daemon: base of the package's long-running background programs.
//
// becomeDaemon() refuses a second instance (pid file naming a live process,
// or the instance lock held), detaches (new session, working folder "/",
// standard streams on /dev/null, file-creation mask 0), sets the stop and
// log-level signal handlers and writes the pid file: the process id as
// "%d\n", mode 0644, for its readers (service control, the updater).
//
// The instance lock is an exclusive flock on "<pid file>.lock", root's own
// 0600 file (foundation/private_file.h: anything else at the name is
// replaced), which no other user can open and so none can hold; the pid
// file, which anyone may read, is never locked. The lock is taken before
// detaching (waiting up to two seconds for an instance that is ending) and
// kept by the daemon until removePidFile(), so of two starts racing past
// the liveness check only one gets it. The starter's process
// (the one that called becomeDaemon) ends only once the outcome is known:
// with exit status 0 once the daemon has written its pid file, 1 when
// detaching or the pid file failed; a refusal before detaching (another
// instance, a lock file that cannot be made) is becomeDaemon's -1 in the
// starter itself. The derived run() loops while daemon_run is 1 and removes
// the pid file at the end.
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

    // 0 in the detached daemon; -1 when an instance runs or the instance
    // lock cannot be taken (in the starter, nothing detached), or when
    // detaching or the pid file failed (in the daemon, whose starter then
    // ends with 1).
    int becomeDaemon(const std::string& pid_path);
    // True, with pid set, when pid_path names a live process (a positive id
    // that signal 0 reaches and that is not a zombie).
    bool isRunning(const std::string& pid_path, int& pid);
    int ignoreSignal(int sig);
    // Empty mask, SA_SIGINFO | SA_NODEFER, no restart. 0 / -1.
    int setSignalHandler(int sig, Handler handler);
    // Creates or truncates pid_path (never through a link) to "%d\n" of
    // this process, mode 0644. -1 when it cannot be written.
    int writePidFile(const std::string& pid_path);
    // Unlinks the pid file, then lets go of the instance lock.
    void removePidFile(const std::string& pid_path);

private:
    // Takes the instance lock of pid_path (bounded wait). 0 / -1 (logged).
    int takeInstanceLock(const std::string& pid_path);
    // Forks; the starter waits for the daemon's word (tellStarter) and ends
    // with 0, or 1 when the daemon ends without it. 0 in the daemon; -1
    // when the fork failed (in the starter) or the daemon could not leave
    // its session, folder or streams.
    int detach();
    // Tells the starter that the daemon runs.
    void tellStarter();

    static int lock_fd_;     // the held instance lock, -1 when none
    static int starter_fd_;  // the pipe to the waiting starter, -1 when none
};
