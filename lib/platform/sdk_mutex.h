// The process-wide recursive lock around the platform SDK calls of this
// layer (`SDK::sdk_mutex`). A thread may take it again while holding it; an
// Unlock by a thread that does not hold it is ignored. It is ready before
// any static initialiser runs and is never torn down, so code in static
// constructors and destructors may use it too.
#pragma once

#include <pthread.h>

#include <cstdint>

namespace SDK {

class ReentrantMutex {
public:
    constexpr ReentrantMutex() noexcept = default;
    ~ReentrantMutex(); // destroys mutex, then guard
    ReentrantMutex(const ReentrantMutex&) = delete;
    ReentrantMutex& operator=(const ReentrantMutex&) = delete;

    // Waits for another owner to finish; nests in the owning thread.
    void Lock();
    // Leaves one level; the last Unlock of the owner releases the lock.
    void Unlock();

    // Recursion depth of the owner (0 = free), and whether the calling
    // thread holds the lock: for checks and tests.
    uint32_t Depth();
    bool HeldByCaller();

private:
    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER; // held by the owner
    pthread_mutex_t guard_ = PTHREAD_MUTEX_INITIALIZER; // protects owner_ and count_
    pthread_t owner_{};
    uint32_t count_ = 0;
};

// The one instance.
extern ReentrantMutex& sdk_mutex;

// Holds `sdk_mutex` (or another ReentrantMutex) for a scope.
class SdkLock {
public:
    explicit SdkLock(ReentrantMutex& mutex = sdk_mutex) : mutex_(mutex) { mutex_.Lock(); }
    ~SdkLock() { mutex_.Unlock(); }
    SdkLock(const SdkLock&) = delete;
    SdkLock& operator=(const SdkLock&) = delete;

private:
    ReentrantMutex& mutex_;
};

} // namespace SDK
