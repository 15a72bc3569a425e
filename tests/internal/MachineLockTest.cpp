// The machine-wide lock through the platform seam, as every platform provides it.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Platform.h"

namespace omru::platform {
namespace {

using namespace std::chrono_literals;

TEST(MachineLock, ThreadsOfOneProcessAreSerialised) {
    MachineLock* lock = OpenMachineLock();
    ASSERT_NE(lock, nullptr);
    AcquireMachineLock(lock);
    std::atomic<bool> acquired{false};
    std::thread other([&] {
        AcquireMachineLock(lock);
        acquired = true;
        ReleaseMachineLock(lock);
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(acquired.load());
    ReleaseMachineLock(lock);
    other.join();
    EXPECT_TRUE(acquired.load());
    CloseMachineLock(lock);
}

TEST(MachineLock, WithoutTheMachineLockThreadsAreStillSerialised) {
    // A null handle stands for a lock the platform refused: the threads of this process
    // must still take turns.
    AcquireMachineLock(nullptr);
    std::atomic<bool> acquired{false};
    std::thread other([&] {
        AcquireMachineLock(nullptr);
        acquired = true;
        ReleaseMachineLock(nullptr);
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(acquired.load());
    ReleaseMachineLock(nullptr);
    other.join();
    EXPECT_TRUE(acquired.load());
    CloseMachineLock(nullptr);
}

}  // namespace
}  // namespace omru::platform
