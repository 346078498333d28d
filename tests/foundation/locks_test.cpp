#include "foundation/locks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "support/process_state.h"
#include "support/scratch_root.h"

namespace {

// Runs `flock -n path true` and tells whether another process could take
// an exclusive lock on the file right now.
bool OtherProcessCanLock(const std::string& path)
{
    std::string cmd = "flock -n -x '" + path + "' true";
    int rc = system(cmd.c_str());
    return WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

// flock(1) holding an exclusive lock on a file in a second process until
// Release() (or destruction).
class FlockHolder {
public:
    explicit FlockHolder(const std::string& path)
    {
        int to_child[2], from_child[2];
        if (pipe(to_child) != 0 || pipe(from_child) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(to_child[0], 0);
            dup2(from_child[1], 1);
            close(to_child[1]);
            close(from_child[0]);
            execlp("flock", "flock", "-x", path.c_str(), "-c", "echo locked; cat >/dev/null",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(to_child[0]);
        close(from_child[1]);
        stdin_ = to_child[1];
        char buf[16];
        ssize_t n = read(from_child[0], buf, sizeof buf);
        locked_ = n >= 6 && std::string(buf, 6) == "locked";
        close(from_child[0]);
    }
    ~FlockHolder() { Release(); }
    bool locked() const { return locked_; }
    void Release()
    {
        if (stdin_ >= 0)
            close(stdin_);
        stdin_ = -1;
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    bool locked_ = false;
};

class LocksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path_ = root_.Under("/tmp/user-mgr-lock-file");
        fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override { close(fd_); }

    ScratchRoot root_;
    std::string path_;
    int fd_ = -1;
};

void IgnoreSignal(int) {}

}  // namespace

TEST_F(LocksTest, CriticalSectionOnDescriptorUsesFlock)
{
    CriticalSection cs(fd_);
    EXPECT_TRUE(OtherProcessCanLock(path_));
    EXPECT_EQ(cs.Enter(), 0);
    EXPECT_EQ(cs.Enter(), 0);  // second Enter: nothing
    EXPECT_TRUE(cs.Entered());
    EXPECT_FALSE(OtherProcessCanLock(path_));

    // A second section on the same descriptor that never entered must not
    // unlock the first one's lock.
    {
        CriticalSection other(fd_);
        other.Leave();
    }
    EXPECT_FALSE(OtherProcessCanLock(path_));

    cs.Leave();
    EXPECT_FALSE(cs.Entered());
    EXPECT_TRUE(OtherProcessCanLock(path_));
}

TEST_F(LocksTest, CriticalSectionOnMutexLocksOnlyTheMutex)
{
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    {
        CriticalSection cs(&mutex);
        EXPECT_EQ(cs.Enter(), 0);
        EXPECT_EQ(pthread_mutex_trylock(&mutex), EBUSY);
    }  // the destructor leaves
    EXPECT_EQ(pthread_mutex_trylock(&mutex), 0);
    pthread_mutex_unlock(&mutex);
}

TEST_F(LocksTest, LockOnInvalidDescriptorIsAnError)
{
    CriticalSection cs(-1);
    EXPECT_EQ(cs.Enter(), -1);
    EXPECT_FALSE(cs.Entered());

    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    {
        MutexFlockGuard guard(-1, &mutex);
        EXPECT_FALSE(guard.Locked());
    }
    EXPECT_EQ(pthread_mutex_trylock(&mutex), 0);  // released all the same
    pthread_mutex_unlock(&mutex);
}

TEST_F(LocksTest, GuardHoldsMutexAndFileUntilDestroyed)
{
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    {
        MutexFlockGuard guard(fd_, &mutex);
        EXPECT_TRUE(guard.Locked());
        EXPECT_EQ(pthread_mutex_trylock(&mutex), EBUSY);
        EXPECT_FALSE(OtherProcessCanLock(path_));
    }
    EXPECT_TRUE(OtherProcessCanLock(path_));
    EXPECT_EQ(pthread_mutex_trylock(&mutex), 0);
    pthread_mutex_unlock(&mutex);
}

// flock(1) in a second process holds the file; the guard must wait for it,
// and signals arriving meanwhile must not make it give up.
TEST_F(LocksTest, GuardWaitsForLockHeldByOtherProcess)
{
    SavedProcessState saved;
    struct sigaction sa = {};
    sa.sa_handler = IgnoreSignal;  // no SA_RESTART: flock sees EINTR
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &sa, nullptr), 0);

    FlockHolder holder(path_);
    ASSERT_TRUE(holder.locked());

    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    std::atomic<int> state{0};  // 0 waiting, 1 locked, 2 failed
    std::thread waiter([&] {
        MutexFlockGuard guard(fd_, &mutex);
        state = guard.Locked() ? 1 : 2;
    });
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        pthread_kill(waiter.native_handle(), SIGUSR1);
    }
    EXPECT_EQ(state.load(), 0);
    holder.Release();
    waiter.join();
    EXPECT_EQ(state.load(), 1);
}

// The lock file is made when missing and held until the object goes; a
// forked child's Abandon leaves its parent's hold; a symbolic link in the
// lock file's place is never followed.
TEST_F(LocksTest, FileLockHoldsItsFileAndNeverFollowsALink)
{
    const std::string made = root_.Under("/tmp/made-lock");
    {
        FileLock lock(made, 0600);
        ASSERT_TRUE(lock.Locked());
        EXPECT_FALSE(OtherProcessCanLock(made));
        const pid_t child = fork();
        if (child == 0) {
            lock.Abandon();
            _exit(0);
        }
        ASSERT_EQ(waitpid(child, nullptr, 0), child);
        EXPECT_FALSE(OtherProcessCanLock(made)) << "the child's Abandon released the parent's lock";
    }
    EXPECT_TRUE(OtherProcessCanLock(made));

    const std::string target = root_.Under("/tmp/link-target");
    const std::string link = root_.Under("/tmp/link-lock");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    FileLock through_link(link, 0600);
    EXPECT_FALSE(through_link.Locked());
    EXPECT_NE(access(target.c_str(), F_OK), 0) << "the link was followed";
}
