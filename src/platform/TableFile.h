// The table file as every program of the machine opens it: the one safe read (no open that
// blocks, no link of another account, regular files only, up to a bound counted on the bytes
// read) and the stamp of the file version a process holds. The library, the tool and the
// Python package all reach the table through these two, so no program reads the file in a
// way another account can turn against it.
//
// Self-contained (one source file per platform, over the platform's call table), so that the
// tool can link it beside the shared library (the target omru_table_file).
#ifndef OMRU_PLATFORM_TABLE_FILE_H
#define OMRU_PLATFORM_TABLE_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "omruConfMgr.h"
#include "platform/SystemError.h"

namespace omru::platform {

// Two last-write times that no file gives, whatever time it carries (the epoch and times
// before it included): kept for "no file" and "not known".
constexpr std::uint64_t kNoFileTime = 0;
constexpr std::uint64_t kUnknownFileTime = ~std::uint64_t{0};

// Which version of the table file a process holds: its last-write time (POSIX: the
// modification time with its nanoseconds, as one number) and the identity of the file
// version (POSIX: device, inode, size and status-change time; Windows: volume serial number,
// file index and size, and no status-change time). Another account can give a file any
// times it likes, but not another file's identity: a file swapped in with the old one's
// times still differs. Compared for equality only.
struct FileVersion {
    std::uint64_t time = kNoFileTime;
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    std::uint64_t size = 0;
    std::uint64_t changeTime = 0;

    friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

// No file at the path. Every file's version differs from it, as its time is never
// kNoFileTime.
constexpr FileVersion kMissingFile{};
// A version that matches no file and not the missing one: the next comparison differs.
constexpr FileVersion kUnknownVersion{kUnknownFileTime};

constexpr std::size_t kTableMaxBytes = OMRUCM_TABLE_MAX_BYTES;

enum class ReadOutcome {
    // `bytes` holds the whole file, `version` the version that was read.
    Read,
    // Nothing at the path, or an allowed link to nothing (a write creates the link's target).
    Missing,
    // A regular file longer than the bound; `version` is its version, `bytes` nothing useful.
    TooLong,
    // A file this process may not read: the system refused the open or a read (the error is
    // kept), ...
    Refused,
    // ... a symbolic link on the way that belongs to neither root nor this account, ...
    ForeignLink,
    // ... or no regular file (a FIFO, a device, a folder).
    NotAFile,
    // The system is short of memory or descriptors (CauseOf the error tells which): the file
    // may be fine.
    Shortage,
};

struct ReadResult {
    ReadOutcome outcome = ReadOutcome::Refused;
    // errno (Windows: GetLastError) of the call that failed, for Refused and Shortage; else 0.
    int systemError = 0;
};

// Reads the table file at `path` whole, up to `limit` bytes. A symbolic link at the path (and
// each link of a chain) is followed only when it belongs to root or to this process's
// account. The open never blocks (a FIFO or a device is refused, not waited on) and the
// descriptor is tested for a regular file; `limit` is counted on the bytes read, never on
// the size the file reports (a file of /proc reports 0 and reads without end). `bytes` and
// `version` come from one descriptor, so they are one version of the file. Never throws:
// running out of memory is Shortage.
ReadResult ReadTableFile(const char* path, std::size_t limit, std::string& bytes,
                         FileVersion& version);

// The version of the file at `path` now, as ReadTableFile would read it: allowed links
// followed. A link that ReadTableFile refuses gives that link's own version (so a change of
// it is seen); nothing at the path gives kMissingFile, and a look-up that fails
// kUnknownVersion. One look-up of a regular file, for the refreshing calls.
FileVersion StatTable(const char* path);

}  // namespace omru::platform

#endif
