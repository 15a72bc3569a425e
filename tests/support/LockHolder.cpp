// Takes the machine-wide lock, says so on stdout, and holds it until it is killed.
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/Platform.h"

int main() {
    omru::platform::MachineLock* lock = omru::platform::OpenMachineLock();
    if (lock == nullptr) {
        return 2;
    }
    omru::platform::AcquireMachineLock(lock);
    std::puts("locked");
    std::fflush(stdout);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}
