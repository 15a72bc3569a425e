// The machine-wide lock through the platform seam, as every platform provides it.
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
void ExpectAnotherThreadWaits(MachineLock* lock) {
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
}

TEST(MachineLock, ThreadsOfOneProcessAreSerialised) {
    MachineLock* lock = OpenMachineLock();
    ASSERT_NE(lock, nullptr);
    ExpectAnotherThreadWaits(lock);
    CloseMachineLock(lock);
}

TEST(MachineLock, WithoutTheMachineLockThreadsAreStillSerialised) {
    // A null handle stands for a lock the platform refused: the threads of this process
    // must still take turns.
    ExpectAnotherThreadWaits(nullptr);
    CloseMachineLock(nullptr);
}

}  // namespace
}  // namespace omru::platform
