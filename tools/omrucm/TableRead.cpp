#include "TableRead.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

namespace omrucm {

TableRead ReadTable(const std::string& path) {
    TableRead read;
    const omru::platform::ReadResult result =
        omru::platform::ReadTableFile(path.c_str(), omru::platform::kTableMaxBytes, read.bytes, read.version);
    read.outcome = result.outcome;
    read.systemError = result.systemError;
    if (read.outcome != ReadOutcome::Read) {
        read.bytes.clear();
    }
    return read;
}

FileVersion TableVersion(const std::string& path) { return omru::platform::StatTable(path.c_str()); }

std::uint64_t FileClockStart() {
#ifdef _WIN32
    // File times come from the system time, which moves on at each tick of the clock (about
    // 16 ms); the precise clock can be a tick ahead of the last stamp.
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    const std::uint64_t time = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    constexpr std::uint64_t kTick = 160000;
    return time > kTick ? time - kTick : 0;
#else
    // The kernel stamps files from the coarse clock (or, on newer kernels, a finer time that is
    // never earlier): a file written from now on carries this time or a later one.
    struct timespec now {};
#ifdef CLOCK_REALTIME_COARSE
    const clockid_t clock = CLOCK_REALTIME_COARSE;
    constexpr std::uint64_t kLag = 0;
#else
    const clockid_t clock = CLOCK_REALTIME;
    constexpr std::uint64_t kLag = 20000000;  // a tick of the system's clock, and more
#endif
    if (::clock_gettime(clock, &now) != 0) {
        return 0;
    }
    const std::uint64_t time =
        static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
    return time > kLag ? time - kLag : 0;
#endif
}

bool WrittenSince(const FileVersion& version, std::uint64_t started) {
    return version != omru::platform::kMissingFile && version != omru::platform::kUnknownVersion &&
           version.time >= started;
}

}  // namespace omrucm
