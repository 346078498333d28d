#include "sweepd/daemon.h"

#include "foundation/file_test_helpers.h"
#include "foundation/system_root.h"
#include "sweepd_process.h"
#include "support/process_state.h"
#include "support/scratch_root.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace {

// A child that has exited and is left unreaped (a zombie) until reaped.
int ZombiePid()
{
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    siginfo_t info;
    waitid(P_PID, child, &info, WEXITED | WNOWAIT);  // exited, not reaped
    return child;
}

int DeadPid()
{
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// A daemon that records "<wakes> <log_level>" in its status file after each
// signal it wakes for, until SIGTERM; "start-failed" when it cannot start.
class LoopDaemon : public Daemon {
public:
    LoopDaemon(std::string pid_path, std::string status_path)
        : pid_path_(std::move(pid_path)), status_path_(std::move(status_path)) {}

    int run() override
    {
        sigset_t wanted, previous;
        sigemptyset(&wanted);
        for (int sig : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2})
            sigaddset(&wanted, sig);
        sigprocmask(SIG_BLOCK, &wanted, &previous);
        // A high descriptor that detaching must close (the pid file's own
        // descriptor takes a low number).
        const int inherited = dup2(open("/dev/null", O_RDONLY), 200);
        if (becomeDaemon(pid_path_) != 0) {
            Status("start-failed");
            return -1;
        }
        int wakes = 0;
        if (inherited != 200 || fcntl(inherited, F_GETFD) != -1) {
            Status("descriptor left open");
            return -1;
        }
        while (daemon_run) {
            Status(std::to_string(wakes) + " " + std::to_string(log_level.load()));
            sigsuspend(&previous);
            ++wakes;
        }
        removePidFile(pid_path_);
        return 0;
    }

private:
    void Status(const std::string& text)
    {
        std::string tmp = status_path_ + ".tmp";
        WriteFile(tmp, text);
        rename(tmp.c_str(), status_path_.c_str());
    }

    std::string pid_path_;
    std::string status_path_;
};

// Starts LoopDaemon in a forked child; returns the child's exit status
// (0: it detached; 1: refused before detaching).
int StartLoopDaemon(const std::string& pid_path, const std::string& status_path)
{
    pid_t child = fork();
    if (child == 0) {
        LoopDaemon d(pid_path, status_path);
        _exit(d.run() == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The umask a case sets is put back.
class DetachedDaemon : public testing::Test {
protected:
    void SetUp() override
    {
        pid_path_ = SystemPath("/var/run/loop.pid");
        status_path_ = root_.Under("/tmp/status");
    }
    void TearDown() override
    {
        for (int pid : started_)
            kill(pid, SIGKILL);
    }

    // Starts the daemon and waits for its first status; its pid.
    int Start()
    {
        unlink(status_path_.c_str());
        EXPECT_EQ(StartLoopDaemon(pid_path_, status_path_), 0);
        EXPECT_TRUE(WaitFor([&] { return ReadFile(status_path_) == "0 3"; })) << ReadFile(status_path_);
        int pid = 0;
        std::sscanf(ReadFile(pid_path_).c_str(), "%d", &pid);
        if (pid > 0)
            started_.push_back(pid);
        return pid;
    }

    void StopAndWait(int pid)
    {
        ASSERT_EQ(kill(pid, SIGTERM), 0);
        EXPECT_TRUE(WaitFor([&] { return !Exists(pid_path_); })) << "pid file not removed";
    }

    SavedProcessState saved_;
    ScratchRoot root_;
    std::string pid_path_;
    std::string status_path_;
    std::vector<int> started_;
};

}  // namespace

TEST(DaemonHandlers, LevelChangesKeepTheFloorAtZero)
{
    // The handlers change the process's daemon state: put it back for the
    // daemons later tests fork.
    const int saved_level = Daemon::log_level, saved_run = Daemon::daemon_run;
    Daemon::log_level = 1;
    for (int i = 0; i < 3; ++i)
        Daemon::decreateLogLevel(SIGUSR2, nullptr, nullptr);
    EXPECT_EQ(Daemon::log_level.load(), 0);
    for (int i = 0; i < 10; ++i)
        Daemon::increaseLogLevel(SIGUSR1, nullptr, nullptr);
    EXPECT_EQ(Daemon::log_level.load(), 10) << "no upper bound";
    EXPECT_EQ(Daemon::daemon_run.load(), 1);
    Daemon::stop(SIGTERM, nullptr, nullptr);
    EXPECT_EQ(Daemon::daemon_run.load(), 0);
    Daemon::log_level = saved_level;
    Daemon::daemon_run = saved_run;
}

TEST(DaemonPidFile, IsRunningOnlyForAPositiveLiveId)
{
    ScratchRoot root;
    struct Probe : Daemon {
        int run() override { return 0; }
    } d;
    const std::string path = root.Under("/var/run/p.pid");
    int pid = -7;
    EXPECT_FALSE(d.isRunning(path, pid)) << "no file";

    struct Case { std::string content; bool running; };
    const Case cases[] = {
        {std::to_string(getpid()) + "\n", true},
        {std::to_string(getpid()), true},
        {std::to_string(DeadPid()) + "\n", false},
        {std::to_string(ZombiePid()) + "\n", false},
        {"not a pid\n", false},
        {"", false},
        {"0\n", false},
        {"-1\n", false},
        {"-" + std::to_string(getpgrp()) + "\n", false},
    };
    for (const Case& c : cases) {
        WriteFile(path, c.content);
        pid = -7;
        EXPECT_EQ(d.isRunning(path, pid), c.running) << "'" << c.content << "'";
        EXPECT_EQ(pid, c.running ? getpid() : -7) << "'" << c.content << "'";
    }

    // A live id refuses the start before anything is touched.
    WriteFile(path, std::to_string(getpid()) + "\n");
    EXPECT_EQ(d.becomeDaemon(path), -1);
    EXPECT_EQ(ReadFile(path), std::to_string(getpid()) + "\n");
}

TEST_F(DetachedDaemon, WritesPidFileAndFollowsSignals)
{
    umask(077);  // the pid file is 0644 whatever the caller's mask
    const int pid = Start();
    ASSERT_GT(pid, 0);
    EXPECT_NE(pid, getpid());
    EXPECT_EQ(ReadFile(pid_path_), std::to_string(pid) + "\n");
    struct stat st;
    ASSERT_EQ(stat(pid_path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // A second start is refused while the first lives, and changes nothing.
    EXPECT_EQ(StartLoopDaemon(pid_path_, root_.Under("/tmp/second")), 1);
    EXPECT_EQ(ReadFile(pid_path_), std::to_string(pid) + "\n");

    // SIGUSR2 lowers the level down to 0 and no further; SIGUSR1 raises it.
    const struct { int sig; const char* status; } steps[] = {
        {SIGUSR2, "1 2"}, {SIGUSR2, "2 1"}, {SIGUSR2, "3 0"}, {SIGUSR2, "4 0"},
        {SIGUSR1, "5 1"}, {SIGUSR1, "6 2"},
    };
    for (const auto& step : steps) {
        ASSERT_EQ(kill(pid, step.sig), 0);
        EXPECT_TRUE(WaitFor([&] { return ReadFile(status_path_) == step.status; }))
            << "want " << step.status << ", have " << ReadFile(status_path_);
    }

    StopAndWait(pid);
}

TEST_F(DetachedDaemon, StalePidFilesAreOverwritten)
{
    const std::string stale[] = {
        "00000000000" + std::to_string(DeadPid()) + "\n",
        "not a pid, and longer than any pid line\n",
        "0\n",
    };
    for (const std::string& content : stale) {
        WriteFile(pid_path_, content);
        const int pid = Start();
        ASSERT_GT(pid, 0) << content;
        EXPECT_EQ(ReadFile(pid_path_), std::to_string(pid) + "\n") << content;
        StopAndWait(pid);
    }
}

TEST_F(DetachedDaemon, TheInstanceLockStopsARacingStartBeforeItDetaches)
{
    const int pid = Start();
    ASSERT_GT(pid, 0);
    // Make the liveness check pass, as for a second start that read the
    // file before the first wrote it: only the lock can stop it now.
    WriteFile(pid_path_, "0\n");
    const std::string second = root_.Under("/tmp/second");
    EXPECT_EQ(StartLoopDaemon(pid_path_, second), 1) << "its starter sees the refusal";
    EXPECT_EQ(ReadFile(second), "start-failed");
    EXPECT_EQ(ReadFile(pid_path_), "0\n") << "the loser leaves the file alone";
    EXPECT_EQ(kill(pid, 0), 0) << "the first instance still runs";
    StopAndWait(pid);
}

// A pid file that cannot be written fails the start after detaching: the
// starter waits for the daemon's word and ends with 1.
TEST_F(DetachedDaemon, APidFileThatCannotBeWrittenFailsTheStarter)
{
    ASSERT_EQ(mkdir(pid_path_.c_str(), 0755), 0);
    EXPECT_EQ(StartLoopDaemon(pid_path_, status_path_), 1);
    EXPECT_TRUE(WaitFor([&] { return ReadFile(status_path_) == "start-failed"; })) << ReadFile(status_path_);
}

// The instance lock is root's own 0600 file beside the pid file, made
// whatever was at its name; the pid file is 0644 for its readers and never
// locked, so a flock on it (anyone may open it) holds no start back.
TEST_F(DetachedDaemon, TheLockIsRootsAloneAndAFlockOnThePidFileHoldsNothing)
{
    const std::string lock_path = pid_path_ + ".lock";
    WriteFile(lock_path, "");
    chmod(lock_path.c_str(), 0644);
    WriteFile(pid_path_, "0\n");
    const int holder = open(pid_path_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    const int pid = Start();
    ASSERT_GT(pid, 0);
    struct stat st;
    ASSERT_EQ(lstat(lock_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    close(holder);
    StopAndWait(pid);
}
