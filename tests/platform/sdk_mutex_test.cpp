#include "platform/sdk_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using SDK::sdk_mutex;

TEST(SdkMutex, NestsInOneThreadAndBlocksOthersUntilTheLastUnlock)
{
    sdk_mutex.Lock();
    sdk_mutex.Lock(); // does not block
    EXPECT_EQ(2u, sdk_mutex.Depth());
    EXPECT_TRUE(sdk_mutex.HeldByCaller());

    std::atomic<bool> entered{false};
    std::thread other([&] {
        SDK::SdkLock lock;
        entered = true;
        EXPECT_TRUE(sdk_mutex.HeldByCaller());
    });
    sdk_mutex.Unlock();
    // Still held once: the other thread must not get in. (A pause only
    // gives it the chance to show a fault; passing never depends on it.)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered);
    EXPECT_EQ(1u, sdk_mutex.Depth());
    sdk_mutex.Unlock();
    other.join();
    EXPECT_TRUE(entered);
    EXPECT_EQ(0u, sdk_mutex.Depth());
    EXPECT_FALSE(sdk_mutex.HeldByCaller());
}

TEST(SdkMutex, UnlockByAThreadThatDoesNotHoldItIsIgnored)
{
    SDK::SdkLock outer;
    SDK::SdkLock inner;
    std::thread stranger([] {
        sdk_mutex.Unlock();
        sdk_mutex.Unlock();
        EXPECT_FALSE(sdk_mutex.HeldByCaller());
    });
    stranger.join();
    EXPECT_EQ(2u, sdk_mutex.Depth());
    EXPECT_TRUE(sdk_mutex.HeldByCaller());

    // An Unlock with nobody holding it changes nothing either.
    SDK::ReentrantMutex free_mutex;
    free_mutex.Unlock();
    EXPECT_EQ(0u, free_mutex.Depth());
    free_mutex.Lock();
    EXPECT_EQ(1u, free_mutex.Depth());
    free_mutex.Unlock();
}

namespace {
// Runs at exit, after ordinary statics of this file are gone.
struct LocksAtExit {
    ~LocksAtExit()
    {
        SDK::SdkLock lock;
    }
} locks_at_exit;
} // namespace

TEST(SdkMutex, UsableBeforeMainAndFromStaticDestructors)
{
    // locks_at_exit takes the lock during exit; reaching here and exiting
    // cleanly is the check.
    EXPECT_EQ(0u, sdk_mutex.Depth());
}
