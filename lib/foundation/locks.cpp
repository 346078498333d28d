/*
 * Wraps flock and pthread mutexes in objects whose destructors release what they took.
 * FlockNoEintr does the system call for all the file locks; Flock and LockMutex add logging on top
 * of it or of the mutex call. CriticalSection locks in a separate Enter, while MutexFlockGuard and
 * FileLock lock in their constructors, so their callers must check Locked().
 */
#include "foundation/locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "foundation/logger.h"

namespace {

const char kComponent[] = "utility_debug";

const char* FlockOpName(int operation)
{
    switch (operation & ~LOCK_NB) {
    case LOCK_EX: return "LOCK_EX";
    case LOCK_SH: return "LOCK_SH";
    case LOCK_UN: return "LOCK_UN";
    default: return "?";
    }
}

// Logs and reports a failed flock.
bool Flock(int fd, int operation, int line)
{
    if (FlockNoEintr(fd, operation) == 0)
        return true;
    int err = errno;
    Logger::Log(3, kComponent, "[ERROR] utility(%d): flock(%d, %s): %s\n", line, fd,
                FlockOpName(operation), strerror(err));
    // Put back after the logging so that the caller sees the error of flock.
    errno = err;
    return false;
}

bool LockMutex(pthread_mutex_t* mutex, int line)
{
    // pthread calls return their error code and do not set errno, hence strerror(rc).
    int rc = pthread_mutex_lock(mutex);
    if (rc == 0)
        return true;
    Logger::Log(3, kComponent, "[ERROR] utility(%d): pthread_mutex_lock: %s\n", line, strerror(rc));
    return false;
}

void UnlockMutex(pthread_mutex_t* mutex, int line)
{
    int rc = pthread_mutex_unlock(mutex);
    if (rc != 0)
        Logger::Log(3, kComponent, "[ERROR] utility(%d): pthread_mutex_unlock: %s\n", line,
                    strerror(rc));
}

}  // namespace

int FlockNoEintr(int fd, int operation)
{
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    int rc;
    do {
        rc = flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

int FlockWithin(int fd, int operation, int tries, std::chrono::microseconds pause)
{
    // Just a lock held elsewhere is worth another try. With tries = 3 there are three attempts and
    // two pauses; 0 still makes one attempt.
    for (int attempt = 1;; ++attempt) {
        if (FlockNoEintr(fd, operation | LOCK_NB) == 0)
            return 0;
        if (errno != EWOULDBLOCK || attempt >= tries)
            return -1;
        std::this_thread::sleep_for(pause);
    }
}

CriticalSection::CriticalSection(pthread_mutex_t* mutex) : mutex_(mutex), fd_(-1), entered_(false)
{
}

CriticalSection::CriticalSection(int fd) : mutex_(nullptr), fd_(fd), entered_(false) {}

CriticalSection::~CriticalSection()
{
    Leave();
}

int CriticalSection::Enter()
{
    // Entering twice does not lock a mutex this thread already holds, but it is not counted
    // either: one Leave releases it.
    if (entered_)
        return 0;
    bool ok = mutex_ ? LockMutex(mutex_, __LINE__) : Flock(fd_, LOCK_EX, __LINE__);
    if (!ok)
        return -1;
    entered_ = true;
    Logger::Log(7, kComponent, "[DEBUG] utility(%d): entering critical section\n", __LINE__);
    return 0;
}

void CriticalSection::Leave()
{
    if (!entered_)
        return;
    Logger::Log(7, kComponent, "[DEBUG] utility(%d): leaving critical section\n", __LINE__);
    if (mutex_)
        UnlockMutex(mutex_, __LINE__);
    else
        Flock(fd_, LOCK_UN, __LINE__);
    entered_ = false;
}

MutexFlockGuard::MutexFlockGuard(int fd, pthread_mutex_t* mutex)
    : fd_(fd), mutex_(mutex), mutex_held_(false), file_held_(false)
{
    // A null mutex counts as held, which leaves Locked() to depend on the flock alone.
    mutex_held_ = mutex_ == nullptr || LockMutex(mutex_, __LINE__);
    file_held_ = Flock(fd_, LOCK_EX, __LINE__);
}

MutexFlockGuard::~MutexFlockGuard()
{
    // The flock goes first: were the mutex free, another thread could flock the same descriptor,
    // which succeeds at once, and then lose its lock to this unlock.
    if (file_held_)
        Flock(fd_, LOCK_UN, __LINE__);
    if (mutex_ && mutex_held_)
        UnlockMutex(mutex_, __LINE__);
}

FileLock::FileLock(const std::string& path, mode_t mode)
{
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd_ < 0) {
        Logger::Log(3, kComponent, "[ERROR] utility(%d): open(%s): %s\n", __LINE__, path.c_str(),
                    strerror(errno));
        return;
    }
    locked_ = Flock(fd_, LOCK_EX, __LINE__);
}

FileLock::FileLock(int fd) : fd_(fd)
{
    if (fd_ >= 0)
        locked_ = Flock(fd_, LOCK_EX, __LINE__);
}

FileLock::~FileLock()
{
    // An explicit unlock frees the lock even while a forked child has a copy of the descriptor;
    // close alone would not.
    if (locked_)
        Flock(fd_, LOCK_UN, __LINE__);
    if (fd_ >= 0)
        close(fd_);
}

void FileLock::Abandon()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    // Without this the destructor would unlock, and a flock is shared by all copies of the
    // descriptor, the parent's included.
    locked_ = false;
}
