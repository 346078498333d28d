#include "sweepd/daemon.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

std::atomic<int> Daemon::log_level{3};
std::atomic<int> Daemon::daemon_run{1};
int Daemon::pid_fd_ = -1;

namespace {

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

bool SameFile(int fd, const std::string& path)
{
    struct stat open_st, path_st;
    return fstat(fd, &open_st) == 0 && stat(path.c_str(), &path_st) == 0 &&
           open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino;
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
    // No mask: every file the daemon makes gets its mode from its maker (pid
    // file 0644, the user database's lock file 0600, stores 0600, folders
    // 0700), never a mode widened or narrowed by the starter's mask.
    umask(0);
    if (daemon(0, 0) != 0) {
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
        return -1;
    }
    return 0;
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
    int fd = -1;
    // Retry when the file was replaced between open and lock (an instance
    // removing its pid file as it ends), so the lock is on the linked file.
    for (int attempt = 0; attempt < 3; ++attempt) {
        fd = open(pid_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            break;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            Report(2, "pid file at '%s' is locked by another instance\n", pid_path.c_str());
            close(fd);
            return -1;
        }
        if (SameFile(fd, pid_path))
            break;
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        Report(2, "failed to create pid file at '%s'\n", pid_path.c_str());
        return -1;
    }

    char text[32];
    int len = std::snprintf(text, sizeof(text), "%d\n", static_cast<int>(getpid()));
    if (ftruncate(fd, 0) != 0 || write(fd, text, len) != len || fchmod(fd, 0644) != 0) {
        Report(2, "failed to create pid file at '%s'\n", pid_path.c_str());
        close(fd);
        return -1;
    }
    if (pid_fd_ >= 0)
        close(pid_fd_);
    pid_fd_ = fd;
    return 0;
}

void Daemon::removePidFile(const std::string& pid_path)
{
    unlink(pid_path.c_str());
    if (pid_fd_ >= 0) {
        close(pid_fd_);
        pid_fd_ = -1;
    }
}
