/*
 * Runs the cleaner as a single loop on the main thread, driven by signals. Handlers only post
 * events; the loop pops one at a time, does the work and sleeps in sigsuspend when none is left. A
 * ticker thread sends SIGALRM periodically so that a long log trim proceeds in batches, with
 * g_moreLogs carrying the state from one batch to the next. The stores are opened after detaching
 * and used by the loop alone.
 */
#include "sweepd/cleaner_daemon.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "foundation/logger.h"
#include "foundation/system_root.h"
#include "pkgctl/db/log_manager.h"
#include "pkgctl/db/manager.h"
#include "pkgctl/user_manager.h"
#include "sweepd/events.h"
#include "sweepd/rm_dir.h"

pthread_t g_mainThread;

namespace {

constexpr char kPidFile[] = "/var/run/sweepd.pid";
constexpr char kUserDbName[] = "user-db.sqlite";
constexpr int kTrimBatch = 1000;
constexpr auto kTickerPeriod = std::chrono::seconds(3);

// Guards g_tickerStop, which the ticker reads and StopAlarmThread sets.
std::mutex g_tickerMutex;
std::condition_variable g_tickerWake;
bool g_tickerStop = false;

sigset_t CleanerSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGCONT, SIGALRM, SIGINT, SIGTERM, SIGUSR1, SIGUSR2})
        sigaddset(&set, sig);
    return set;
}

// Lets handlers run for signals that arrived while the loop was busy, so a
// stop is seen before the next event is taken.
void TakePendingSignals(const sigset_t& ours, const sigset_t& wait_mask)
{
    sigset_t pending;
    if (sigpending(&pending) != 0)
        return;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&ours, sig) == 1 && sigismember(&pending, sig) == 1) {
            // One call is enough: it delivers the unblocked pending signals. It is made only when
            // one of ours is pending, as it would otherwise sleep.
            sigsuspend(&wait_mask);  // returns at once after the handlers
            return;
        }
    }
}

int OpenStores(const std::string& root)
{
    if (UserManager::Initialize(root + "/" + kUserDbName) != 0) {
        Logger::Log(3, "default_component", "[ERROR] sweepd(%d): Failed to initialize user db\n", __LINE__);
        return -1;
    }
    if (db::Manager::Initialize(root) < 0) {
        Logger::Log(3, "default_component", "[ERROR] sweepd(%d): Failed to initialize sync folder db\n", __LINE__);
        return -1;
    }
    if (db::LogManager::Initialize(root) < 0) {
        Logger::Log(3, "default_component", "[ERROR] sweepd(%d): Failed to initialize log db\n", __LINE__);
        return -1;
    }
    return 0;
}

}  // namespace

CleanerDaemon::~CleanerDaemon() = default;

void CleanerDaemon::setRootPath(const std::string& path)
{
    root = path;
    if (!root.empty() && root[0] != '/') {
        char cwd[4096];
        // With working folder /data, "store" becomes "/data/store"; if getcwd fails the path stays
        // relative.
        if (getcwd(cwd, sizeof(cwd)))
            root = std::string(cwd) + "/" + root;
    }
}

int CleanerDaemon::installHandler(int sig, Handler handler)
{
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    if (sigemptyset(&action.sa_mask) != 0) {
        Logger::Log(3, "default_component", "[ERROR] sweepd(%d): sigemptyset(%d): %s (%d)\n", __LINE__, sig,
                    strerror(errno), errno);
        return -1;
    }
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_NODEFER;
    if (sigaction(sig, &action, nullptr) != 0) {
        Logger::Log(3, "default_component", "[ERROR] sweepd(%d): sigaction(%d): %s (%d)\n", __LINE__, sig,
                    strerror(errno), errno);
        return -1;
    }
    return 0;
}

int CleanerDaemon::run()
{
    // Blocked before the pid file exists; the ticker thread inherits the
    // mask, so every one of them reaches the main thread's wait.
    const sigset_t ours = CleanerSignals();
    sigset_t wait_mask;
    pthread_sigmask(SIG_BLOCK, &ours, &wait_mask);
    // The mask found at entry may already block some of these, so they are removed explicitly;
    // otherwise sigsuspend could never be woken by them.
    for (int sig : {SIGCONT, SIGALRM, SIGINT, SIGTERM, SIGUSR1, SIGUSR2})
        sigdelset(&wait_mask, sig);

    const std::string pid_path = SystemPath(kPidFile);
    if (becomeDaemon(pid_path) != 0) {
        Logger::Log(3, "default_component", "[ERROR] sweepd(%d): Cleaner: failed to become daemon\n", __LINE__);
        pthread_sigmask(SIG_UNBLOCK, &ours, nullptr);
        return -1;
    }
    // Must precede the ticker: the default action of SIGALRM ends the process. Signals blocked
    // since entry stay pending until the loop first waits.
    installHandler(SIGCONT, OnSignal);
    installHandler(SIGALRM, OnSignal);

    // Set before the thread starts, since its first act is to signal this id.
    g_mainThread = pthread_self();
    std::thread ticker(AlarmThread);

    int result = 0;
    if (OpenStores(root) != 0) {
        // Skips the loop but still goes through the shutdown below, so the ticker is joined and
        // the pid file removed.
        daemon_run = 0;
        result = -1;
    }
    while (daemon_run) {
        TakePendingSignals(ours, wait_mask);
        if (!daemon_run)
            break;
        switch (PopEvent()) {
        case kProcessWorkLists:
            ProcessRmDir(root + "/rm");
            break;
        case kTrimLog:
            // True lets the next SIGALRM post another trim, and keeps SIGCONT from posting one of
            // its own meanwhile.
            g_moreLogs = TrimLogs();
            break;
        default:
            // Swaps the mask and sleeps in one step, so a signal arriving after PopEvent found
            // nothing still wakes it.
            sigsuspend(&wait_mask);
            break;
        }
    }

    // Wakes the ticker so that join need not wait out its period. The pid file goes last because
    // removing it also releases the instance lock, and a new instance should find the stores
    // closed.
    StopAlarmThread();
    ticker.join();
    db::LogManager::Destroy();
    db::Manager::Destroy();
    removePidFile(pid_path);
    return result;
}

void AlarmThread()
{
    std::unique_lock<std::mutex> lock(g_tickerMutex);
    while (Daemon::daemon_run && !g_tickerStop) {
        pthread_kill(g_mainThread, SIGALRM);
        // The predicate ignores spurious wakeups, and the mutex is free while waiting, so
        // StopAlarmThread can enter.
        g_tickerWake.wait_for(lock, kTickerPeriod, [] { return g_tickerStop; });
    }
}

void StopAlarmThread()
{
    std::lock_guard<std::mutex> lock(g_tickerMutex);
    g_tickerStop = true;
    g_tickerWake.notify_all();
}

bool TrimLogs()
{
    int deleted = 0;
    int result = db::LogManager::DeleteLog(kTrimBatch, deleted);
    // 1000 deleted gives true, 999 gives false. A failure counts as more, so a later tick tries
    // again.
    return result < 0 || deleted == kTrimBatch;
}
