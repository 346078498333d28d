/*
 * Performs file actions as another user in forked children, so the test process itself keeps its
 * identity. RunAsOtherUser does one action and returns its exit status. OtherUserFlock keeps a
 * child alive that holds a lock, with one pipe to report success and another whose closing ends
 * it. OtherUserReplanter keeps a child creating files and counts them in shared memory.
 * PlantsOfHers and Put combine the first two into ready-made cases. Children leave through _exit
 * or a kill, so they never run on into the test's own code.
 */
#include "support/other_user.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace {

// What the holder reports once it holds its flock: the file's identity.
struct HeldFile {
    dev_t dev;
    ino_t ino;
};

}  // namespace

bool BecomeOtherUser()
{
    // The order matters: once the user id is dropped, the process may no longer change its groups.
    // Setting real, effective and saved ids together leaves no old id to return to.
    return setgroups(0, nullptr) == 0 && setresgid(kOtherGid, kOtherGid, kOtherGid) == 0 &&
           setresuid(kOtherUid, kOtherUid, kOtherUid) == 0;
}

std::vector<PlantOfHers> PlantsOfHers(const std::string& path, const std::string& text,
                                      const std::string& link_target)
{
    // Path and text are captured by value because the returned plants outlive this call. The inner
    // lambda may use references, since it finishes before RunAsOtherUser returns.
    auto her_file = [path, text] {
        return RunAsOtherUser([&] {
                   const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
                   const bool written = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size());
                   return written ? 0 : 1;
               }) == 0;
    };
    auto her_link = [path, link_target] {
        return RunAsOtherUser([&] { return symlink(link_target.c_str(), path.c_str()); }) == 0;
    };
    return {
        {"a file of hers", her_file, false},
        {"a file of hers under her shared flock", her_file, true},
        {"a link of hers aimed outside", her_link, false},
    };
}

bool PlantOfHers::Put(const std::string& path, std::optional<OtherUserFlock>& flock) const
{
    if (!plant()) {
        ADD_FAILURE() << "could not plant " << what << " at " << path;
        return false;
    }
    if (held) {
        // The holder goes into the caller's optional, so the lock lasts beyond this call until the
        // caller drops it.
        flock.emplace(path, LOCK_SH);
        EXPECT_TRUE(flock->Held()) << "her flock on " << path;
        return flock->Held();
    }
    return true;
}

void ShareScratchTmp(const ScratchRoot& root)
{
    chmod(root.path().c_str(), 0755);
    chmod(root.Under("/tmp").c_str(), 01777);
}

int RunAsOtherUser(const std::function<int()>& body)
{
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0)
        _exit(BecomeOtherUser() ? body() : 126);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

OtherUserFlock::OtherUserFlock(const std::string& path, int operation)
{
    int report[2], release[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return;
    if (pipe2(release, O_CLOEXEC) != 0) {
        close(report[0]);
        close(report[1]);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        close(report[0]);
        // The child must close its copy of the write end, or its read below would never see end of
        // file when the parent closes its own.
        close(release[1]);
        if (!BecomeOtherUser())
            _exit(126);
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd < 0 && errno == EACCES)  // root's file she may only read
            fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
        struct stat st;
        // Without LOCK_NB in `operation`, flock waits for a conflicting holder, and the
        // constructor waits with it. The identity comes from the open descriptor, so it names the
        // locked file even if the path changes later.
        if (fd < 0 || flock(fd, operation) != 0 || fstat(fd, &st) != 0)
            _exit(1);
        const HeldFile held{st.st_dev, st.st_ino};
        if (write(report[1], &held, sizeof held) != sizeof held)
            _exit(2);
        char byte;
        // Blocks until the parent closes its end of the pipe, which also happens if the parent
        // dies. Only an interrupted read is repeated.
        while (read(release[0], &byte, 1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    // With the parent's write end closed, a child that exits without reporting makes the read
    // return 0, and held_ becomes false instead of the read hanging.
    close(report[1]);
    close(release[0]);
    release_fd_ = release[1];
    HeldFile held{};
    held_ = pid_ > 0 && read(report[0], &held, sizeof held) == sizeof held;
    dev_ = held.dev;
    ino_ = held.ino;
    close(report[0]);
}

OtherUserFlock::~OtherUserFlock()
{
    Release();
}

// Closing the pipe tells the child to exit, and waiting for it ensures that its descriptor, and
// with it the lock, is gone on return. Resetting both fields makes a second call harmless, as when
// the destructor follows an explicit Release.
void OtherUserFlock::Release()
{
    if (release_fd_ >= 0)
        close(release_fd_);
    release_fd_ = -1;
    if (pid_ > 0)
        waitpid(pid_, nullptr, 0);
    pid_ = -1;
    held_ = false;
}

bool OtherUserFlock::EndsWhileHeld(const std::function<void()>& work, int seconds)
{
    std::future<void> done = std::async(std::launch::async, work);
    const bool ended = done.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready;
    // The lock has to go before get(), which would otherwise wait for work that is itself waiting
    // on the lock. get() also passes on an exception thrown by `work`.
    if (!ended)
        Release();
    done.get();
    return ended;
}

OtherUserReplanter::OtherUserReplanter(std::vector<std::string> paths, bool toggle)
{
    // Mapped as shared before the fork so that both processes see the same counter; ordinary
    // memory would be copied, and the parent would never see it rise.
    void* shared = mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        return;
    plants_ = static_cast<long*>(shared);
    *plants_ = 0;
    pid_ = fork();
    // The parent leaves here, also when fork failed. The child stays in the loop below until the
    // destructor kills it.
    if (pid_ != 0)
        return;
    if (!BecomeOtherUser())
        _exit(126);
    for (;;) {
        for (const std::string& path : paths) {
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
            // Usually the name is still taken, so she moves on to the next path and tries again on
            // the next round.
            if (fd < 0)
                continue;
            close(fd);
            __atomic_add_fetch(plants_, 1, __ATOMIC_RELAXED);
            if (toggle)
                unlink(path.c_str());
        }
    }
}

OtherUserReplanter::~OtherUserReplanter()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (plants_)
        munmap(plants_, sizeof(long));
}

bool OtherUserReplanter::Started() const
{
    // Far more than a first plant takes on an idle name.
    constexpr int kStartWaits = 5000;
    // Polls for at most 5000 times 2 ms, about 10 seconds plus overhead, and gives up at once when
    // there is no child.
    for (int i = 0; i < kStartWaits && pid_ > 0; ++i) {
        if (Plants() > 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

long OtherUserReplanter::Plants() const
{
    return plants_ ? __atomic_load_n(plants_, __ATOMIC_RELAXED) : 0;
}
