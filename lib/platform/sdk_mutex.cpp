/*
 * Builds a recursive lock from two plain mutexes: `mutex_` is held for the whole ownership,
 * `guard_` just for the moment it takes to read or change the owner and depth.
 */
#include "platform/sdk_mutex.h"

namespace SDK {

ReentrantMutex::~ReentrantMutex()
{
    pthread_mutex_destroy(&mutex_);
    pthread_mutex_destroy(&guard_);
}

void ReentrantMutex::Lock()
{
    pthread_t self = pthread_self();
    pthread_mutex_lock(&guard_);
    if (count_ > 0 && pthread_equal(owner_, self)) {
        ++count_;
        pthread_mutex_unlock(&guard_);
        return;
    }
    // `guard_` must be free during the wait: the owner needs it in Unlock, so waiting with it held
    // would deadlock both threads.
    pthread_mutex_unlock(&guard_);
    pthread_mutex_lock(&mutex_);
    pthread_mutex_lock(&guard_);
    owner_ = self;
    count_ = 1;
    pthread_mutex_unlock(&guard_);
}

void ReentrantMutex::Unlock()
{
    pthread_mutex_lock(&guard_);
    if (count_ > 0 && pthread_equal(owner_, pthread_self())) {
        // The depth reaches 0 before `mutex_` is released, so the next owner's count of 1 cannot
        // be overwritten by this thread.
        bool release = --count_ == 0;
        pthread_mutex_unlock(&guard_);
        if (release)
            pthread_mutex_unlock(&mutex_);
        return;
    }
    pthread_mutex_unlock(&guard_);
}

uint32_t ReentrantMutex::Depth()
{
    pthread_mutex_lock(&guard_);
    uint32_t depth = count_;
    pthread_mutex_unlock(&guard_);
    return depth;
}

bool ReentrantMutex::HeldByCaller()
{
    pthread_mutex_lock(&guard_);
    bool held = count_ > 0 && pthread_equal(owner_, pthread_self());
    pthread_mutex_unlock(&guard_);
    return held;
}

namespace {
// Constant-initialised storage whose destructor never runs: the lock stays
// usable from static destructors of other files.
union Storage {
    constexpr Storage() : mutex() {}
    ~Storage() {}
    ReentrantMutex mutex;
};
constinit Storage storage;
} // namespace

constinit ReentrantMutex& sdk_mutex = storage.mutex;

} // namespace SDK
