// Scoped locks.
//
// CriticalSection takes EITHER a process mutex OR an exclusive flock on a
// descriptor, never both. MutexFlockGuard takes both: the mutex first (it
// orders the threads of this process), then the flock (it orders
// processes); it releases them in reverse order. FileLock opens a lock file
// by its path (or takes an open one) and holds an exclusive flock on it.
//
// flock is retried when a signal interrupts it. A failure (including a
// descriptor of -1) is logged under "utility_debug" and reported: Enter
// returns -1 and the guard's Locked() is false. A failed lock is never
// unlocked later.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <chrono>
#include <string>

// flock(fd, operation), retried on EINTR. 0, or -1 with errno set.
int FlockNoEintr(int fd, int operation);

// flock(fd, operation | LOCK_NB), tried up to `tries` times, `pause` apart,
// while someone else holds it: a bounded wait that no holder can stretch.
// 0 when taken; -1 with errno (EWOULDBLOCK: still held at the last try).
int FlockWithin(int fd, int operation, int tries, std::chrono::microseconds pause);

class CriticalSection {
public:
    explicit CriticalSection(pthread_mutex_t* mutex);
    explicit CriticalSection(int fd);
    ~CriticalSection();  // Leave()
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    // 0 when held (also when it was held already), -1 when the lock could
    // not be taken.
    int Enter();
    // Releases the lock when held; nothing otherwise.
    void Leave();
    bool Entered() const { return entered_; }

private:
    pthread_mutex_t* mutex_;
    int fd_;
    bool entered_;
};

class MutexFlockGuard {
public:
    // Locks `mutex` (may be null: no mutex), then flock(fd, LOCK_EX).
    MutexFlockGuard(int fd, pthread_mutex_t* mutex);
    // flock(fd, LOCK_UN), then unlocks the mutex (only what was taken).
    ~MutexFlockGuard();
    MutexFlockGuard(const MutexFlockGuard&) = delete;
    MutexFlockGuard& operator=(const MutexFlockGuard&) = delete;

    // Both locks were taken.
    bool Locked() const { return mutex_held_ && file_held_; }

private:
    int fd_;
    pthread_mutex_t* mutex_;
    bool mutex_held_;
    bool file_held_;
};

class FileLock {
public:
    // Opens `path` (made with `mode` when missing, never through a symbolic
    // link) and takes flock(LOCK_EX) on it.
    FileLock(const std::string& path, mode_t mode);
    // Takes charge of the open descriptor `fd` (closed with the object) and
    // takes flock(LOCK_EX) on it; not locked when fd is -1.
    explicit FileLock(int fd);
    // Unlocks (when held) and closes.
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // The file was opened and locked.
    bool Locked() const { return locked_; }
    // For a forked child holding a copy of its parent's descriptor: closes
    // the copy without unlocking, so the parent's hold stays.
    void Abandon();

private:
    int fd_ = -1;
    bool locked_ = false;
};
