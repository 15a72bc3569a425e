// Takes the lock that a writer of the table waits for, says so on stdout, and holds it until
// it is killed. Windows: the named mutex that every call takes. POSIX: the table's lock, on
// the lock file given as the argument, else on the one in the data folder below
// OMRU_COMMON_APPDATA.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "omruLayout.h"
#include "platform/Platform.h"

int main(int argc, char** argv) {
#ifdef _WIN32
    (void)argc;
    (void)argv;
    omru::platform::CallLock* lock = omru::platform::OpenCallLock();
    if (lock == nullptr) {
        return 2;
    }
    omru::platform::AcquireCallLock(lock);
#else
    const char* root = std::getenv("OMRU_COMMON_APPDATA");
    const std::string path = argc > 1 ? std::string(argv[1])
                                      : std::string(root != nullptr ? root : OMRU_LAYOUT_COMMON_APPDATA) +
                                            "/" OMRU_LAYOUT_DATA_PARENT "/" OMRU_LAYOUT_DATA_NAME
                                            "/" OMRU_LAYOUT_LOCK_FILE;
    if (omru::platform::LockTable(path.c_str()) == nullptr) {
        return 2;
    }
#endif
    std::puts("locked");
    std::fflush(stdout);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}
