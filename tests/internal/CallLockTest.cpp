// The lock around every call through the platform seam, as every platform provides it.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Platform.h"

namespace omru::platform {
namespace {

using namespace std::chrono_literals;

// Holds `lock` while another thread asks for it: that thread must wait until it is
// released. 200 ms is long enough for a thread that does not wait to get through.
void ExpectAnotherThreadWaits(CallLock* lock) {
    AcquireCallLock(lock);
    std::atomic<bool> acquired{false};
    std::thread other([&] {
        AcquireCallLock(lock);
        acquired = true;
        ReleaseCallLock(lock);
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(acquired.load());
    ReleaseCallLock(lock);
    other.join();
    EXPECT_TRUE(acquired.load());
}

TEST(CallLock, ThreadsOfOneProcessAreSerialised) {
    CallLock* lock = OpenCallLock();
    ASSERT_NE(lock, nullptr);
    ExpectAnotherThreadWaits(lock);
    CloseCallLock(lock);
}

TEST(CallLock, WithoutTheCallLockThreadsAreStillSerialised) {
    // A null handle stands for a lock the platform refused: the threads of this process
    // must still take turns.
    ExpectAnotherThreadWaits(nullptr);
    CloseCallLock(nullptr);
}

}  // namespace
}  // namespace omru::platform
