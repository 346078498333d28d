#include "sweepd/daemon.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/locks.h"
#include "foundation/private_file.h"

std::atomic<int> Daemon::log_level{3};
std::atomic<int> Daemon::daemon_run{1};
int Daemon::lock_fd_ = -1;
int Daemon::starter_fd_ = -1;

namespace {

// The instance lock's file: the pid file's name with this added.
constexpr char kInstanceLockSuffix[] = ".lock";
// Tries of the instance lock, kInstanceLockPause apart (two seconds
// in all): an instance that is ending has removed its pid file already and
// lets go of the lock as it exits; one that runs keeps it for good.
constexpr int kInstanceLockTries = 200;
constexpr auto kInstanceLockPause = std::chrono::milliseconds(10);
// The pid file's readers (service control, the updater) read it as anyone.
constexpr mode_t kPidFileMode = 0644;
// What the daemon tells its starter once its pid file is written.
constexpr char kStartedWord = 'S';

// Syslog line of the base, written only while log_level is above threshold.
__attribute__((format(printf, 2, 3))) void Report(int threshold, const char* format, ...)
{
    if (Daemon::log_level <= threshold)
        return;
    va_list args;
    va_start(args, format);
    vsyslog(LOG_ERR, format, args);
    va_end(args);
}

void CloseDescriptorsFrom(int first)
{
    if (close_range(static_cast<unsigned>(first), ~0u, 0) == 0)
        return;
    long max = sysconf(_SC_OPEN_MAX);  // kernels without close_range
    for (long fd = first; fd < max; ++fd)
        close(static_cast<int>(fd));
}

// A process that has exited but was not reaped yet still answers kill(0).
bool IsZombie(int pid)
{
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%d/stat", pid);
    FILE* fp = fopen(path, "re");
    if (!fp)
        return false;
    char line[512];
    bool zombie = false;
    if (fgets(line, sizeof(line), fp)) {
        const char* close = strrchr(line, ')');  // state follows "(comm) "
        zombie = close && close[1] == ' ' && close[2] == 'Z';
    }
    fclose(fp);
    return zombie;
}

}  // namespace

Daemon::~Daemon() = default;

void Daemon::increaseLogLevel(int, siginfo_t*, void*)
{
    log_level.fetch_add(1);
}

void Daemon::decreateLogLevel(int, siginfo_t*, void*)
{
    int level = log_level.load();
    while (level > 0 && !log_level.compare_exchange_weak(level, level - 1)) {
    }
}

void Daemon::stop(int, siginfo_t*, void*)
{
    daemon_run = 0;
}

int Daemon::becomeDaemon(const std::string& pid_path)
{
    int pid = 0;
    if (isRunning(pid_path, pid)) {
        Report(6, "daemon is already running (pid = %d)\n", pid);
        return -1;
    }

    closelog();
    CloseDescriptorsFrom(3);
    // Before detaching, so the starter sees a refusal in the exit status.
    if (takeInstanceLock(pid_path) != 0)
        return -1;
    // No mask: every file the daemon makes gets its mode from its maker (pid
    // file 0644, lock files 0600, stores 0600, folders 0700), never a mode
    // widened or narrowed by the starter's mask.
    umask(0);
    if (detach() != 0) {
        Report(2, "failed to become daemon (%s)\n", strerror(errno));
        return -1;
    }

    ignoreSignal(SIGPIPE);
    setSignalHandler(SIGINT, stop);
    setSignalHandler(SIGTERM, stop);
    setSignalHandler(SIGUSR1, increaseLogLevel);
    setSignalHandler(SIGUSR2, decreateLogLevel);

    if (writePidFile(pid_path) != 0) {
        Report(2, "failed to create pid file at '%s'\n", pid_path.c_str());
        return -1;  // the starter, told nothing, ends with 1
    }
    tellStarter();
    return 0;
}

int Daemon::takeInstanceLock(const std::string& pid_path)
{
    const std::string lock_path = pid_path + kInstanceLockSuffix;
    const int fd = OpenPrivateFile(lock_path, O_RDONLY, PrivateUse::kLockOnly);
    if (fd < 0) {
        Report(2, "cannot open lock file at '%s': %s\n", lock_path.c_str(), strerror(errno));
        return -1;
    }
    if (FlockWithin(fd, LOCK_EX, kInstanceLockTries, kInstanceLockPause) != 0) {
        Report(2, "lock file at '%s' is held by another instance\n", lock_path.c_str());
        close(fd);
        return -1;
    }
    if (lock_fd_ >= 0)
        close(lock_fd_);
    lock_fd_ = fd;
    return 0;
}

int Daemon::detach()
{
    int word[2];
    if (pipe2(word, O_CLOEXEC) != 0)
        return -1;
    const pid_t child = fork();
    if (child < 0) {
        close(word[0]);
        close(word[1]);
        return -1;
    }
    if (child > 0) {
        // The starter: its exit status is the daemon's word.
        close(word[1]);
        char said = 0;
        ssize_t n;
        do {
            n = read(word[0], &said, 1);
        } while (n < 0 && errno == EINTR);
        _exit(n == 1 && said == kStartedWord ? 0 : 1);
    }
    close(word[0]);
    starter_fd_ = word[1];
    if (setsid() < 0 || chdir("/") != 0)
        return -1;
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0)
        return -1;
    for (int fd = 0; fd <= 2; ++fd)
        if (dup2(null, fd) < 0)
            return -1;
    if (null > 2)
        close(null);
    return 0;
}

void Daemon::tellStarter()
{
    if (starter_fd_ < 0)
        return;
    const char word = kStartedWord;
    while (write(starter_fd_, &word, 1) < 0 && errno == EINTR) {
    }
    close(starter_fd_);
    starter_fd_ = -1;
}

bool Daemon::isRunning(const std::string& pid_path, int& pid)
{
    if (access(pid_path.c_str(), F_OK) != 0) {
        Report(6, "cannot access pid file at '%s', daemon is not running\n", pid_path.c_str());
        return false;
    }
    FILE* fp = fopen(pid_path.c_str(), "re");
    if (!fp) {
        Report(2, "cannot open pid file at '%s', daemon is not running\n", pid_path.c_str());
        return false;
    }
    int recorded = 0;
    int matched = fscanf(fp, "%d\n", &recorded);
    fclose(fp);
    // 0 and negative ids would make kill() address process groups.
    if (matched != 1 || recorded <= 0) {
        Report(2, "cannot find pid int pid file at '%s', daemon is not running\n", pid_path.c_str());
        return false;
    }
    if (kill(recorded, 0) != 0) {
        Report(5, "kill: %s (%d)\n", strerror(errno), errno);
        return false;
    }
    if (IsZombie(recorded))
        return false;
    pid = recorded;
    return true;
}

int Daemon::ignoreSignal(int sig)
{
    if (signal(sig, SIG_IGN) == SIG_ERR) {
        Report(2, "signal(%d): %s (%d)\n", sig, strerror(errno), errno);
        return -1;
    }
    return 0;
}

int Daemon::setSignalHandler(int sig, Handler handler)
{
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    if (sigemptyset(&action.sa_mask) != 0) {
        Report(2, "sigemptyset(%d): %s (%d)\n", sig, strerror(errno), errno);
        return -1;
    }
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    if (sigaction(sig, &action, nullptr) != 0) {
        Report(2, "sigaction(%d): %s (%d)\n", sig, strerror(errno), errno);
        return -1;
    }
    return 0;
}

int Daemon::writePidFile(const std::string& pid_path)
{
    const int fd = open(pid_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kPidFileMode);
    if (fd < 0) {
        Report(2, "failed to create pid file at '%s'\n", pid_path.c_str());
        return -1;
    }
    char text[32];
    const int len = std::snprintf(text, sizeof(text), "%d\n", static_cast<int>(getpid()));
    const bool written = write(fd, text, len) == len && fchmod(fd, kPidFileMode) == 0;
    close(fd);
    if (!written) {
        Report(2, "failed to create pid file at '%s'\n", pid_path.c_str());
        return -1;
    }
    return 0;
}

void Daemon::removePidFile(const std::string& pid_path)
{
    unlink(pid_path.c_str());
    // Only now may another instance start.
    if (lock_fd_ >= 0) {
        close(lock_fd_);
        lock_fd_ = -1;
    }
}
