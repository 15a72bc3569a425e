// The bounded read of the table file, written once for both platforms' TableFile.cpp: the
// file is read whole, up to a bound counted on the bytes read, never on the size the file
// reports (a file of /proc reports 0 and reads without end), which only sizes the first
// buffer. Header-only, so that each platform's read stays one source file.
#ifndef OMRU_PLATFORM_BOUNDED_READ_H
#define OMRU_PLATFORM_BOUNDED_READ_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace omru::platform {

enum class BoundedOutcome { Whole, TooLong, Failed };

// Reads through `readSome(data, room)`, which returns the bytes it read, 0 at the end of the
// file, or a negative number when the call failed (the caller then reads its error). `piece`
// is the room kept past the reported size for the read that finds the end. Throws
// std::bad_alloc when the buffer cannot grow.
template <typename ReadSome>
BoundedOutcome ReadBounded(std::size_t limit, std::uint64_t reported, std::size_t piece,
                           std::string& bytes, ReadSome readSome) {
    // One byte past the bound tells a file that is too long.
    const std::size_t most = limit + 1;
    std::size_t used = 0;
    bytes.resize(most > piece && reported < most - piece
                     ? static_cast<std::size_t>(reported) + piece
                     : most);
    for (;;) {
        if (used == bytes.size()) {
            if (used >= most) {
                return BoundedOutcome::TooLong;
            }
            bytes.resize(used * 2 < most ? used * 2 : most);
        }
        const long long got = readSome(&bytes[used], bytes.size() - used);
        if (got < 0) {
            return BoundedOutcome::Failed;
        }
        if (got == 0) {
            break;
        }
        used += static_cast<std::size_t>(got);
    }
    if (used > limit) {
        return BoundedOutcome::TooLong;
    }
    bytes.resize(used);
    return BoundedOutcome::Whole;
}

}  // namespace omru::platform

#endif
