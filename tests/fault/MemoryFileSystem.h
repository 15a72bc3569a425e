// A file system in memory behind the POSIX layer's call table, for the fuzz target: the
// library's reads, writes, renames, locks and folder listings run on it as they would on a
// disk, thousands of times a second, and the target chooses what a disk would do besides:
// a coarse clock, short reads and writes, a full disk, no files without a name, a lock held
// by another process, and any call failing with one of the errors its row lists.
//
// One process's view: the process is the account of geteuid(), the clock is virtual, and
// nothing reaches the real file system. A call that would wait for ever (a blocking open of
// a FIFO, a lock held by this process itself) stops the program with a message.
#ifndef OMRU_TESTS_FAULT_MEMORY_FILE_SYSTEM_H
#define OMRU_TESTS_FAULT_MEMORY_FILE_SYSTEM_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fault/FaultInjection.h"

namespace omru::fault::memory {

// What the file system does besides answering, chosen anew for each run.
struct Behaviour {
    // Times are stored rounded down to this many nanoseconds (2 s on some file systems).
    std::uint64_t granularity = 1;
    // How far the clock moves at each call that changes something; 0 stops it.
    std::uint64_t tick = 1000;
    // The most bytes one read or write moves; 0 for no limit.
    std::size_t transfer = 0;
    // The bytes all files may hold together; 0 for no limit.
    std::uint64_t capacity = 0;
    // Files without a name (O_TMPFILE) are refused with EOPNOTSUPP.
    bool noUnnamedFiles = false;
    // No /proc: a file without a name cannot be named through its descriptor.
    bool noProc = false;
};

// Puts the file system behind the call table (once); the program's own calls stay real.
void Install();
// Everything removed but "/", every descriptor closed, no fault armed, the clock at its
// start: each run of the fuzz target begins alike.
void Reset(const Behaviour& behaviour);
void SetBehaviour(const Behaviour& behaviour);
const Behaviour& CurrentBehaviour();

// ---- What the test puts there (never faulted, no links followed) --------------------------

bool MakeFolder(const std::string& path, mode_t mode);
// Creates or replaces (as another process's rename would) the regular file at `path`.
bool PutFile(const std::string& path, std::string bytes, mode_t mode, uid_t owner);
bool PutLink(const std::string& path, const std::string& target, uid_t owner);
bool PutFifo(const std::string& path);
// Removes the entry at `path` (a folder only when it is empty).
bool Remove(const std::string& path);
// One version of a regular file: its content stays readable through `bytes` for the rest of
// the run unless the file is written in place (its generation then moves on).
struct FileState {
    const std::string* bytes = nullptr;
    std::uint64_t inode = 0;
    std::uint64_t generation = 0;
    std::uint64_t modified = 0;
    bool operator==(const FileState& other) const { return inode == other.inode && generation == other.generation; }
};
// The regular file at `path` (no link followed); false when there is none.
bool Look(const std::string& path, FileState& state);
// The content of the regular file at `path`; false when there is none.
bool ReadFile(const std::string& path, std::string& bytes);
// The names in the folder at `path`, "." and ".." left out.
std::vector<std::string> List(const std::string& path);
// Sets the modification time of the file at `path` as another account may (the change time
// moves on, as it does on a disk).
bool SetModified(const std::string& path, std::uint64_t nanoseconds);
// The modification time of the entry at `path` (no link followed); false when there is none.
bool Modified(const std::string& path, std::uint64_t& nanoseconds);
// The clock now, in nanoseconds.
std::uint64_t Now();
// The descriptors open now (folder listings included).
std::size_t OpenDescriptors();
// Another process takes the flock on the file at `path` and holds it until a process here
// waits for it: `whileWaited` runs then (the holder's work), and the holder lets go.
bool HoldLock(const std::string& path, std::function<void()> whileWaited);
// The other processes end: the locks they held are free, their work undone.
void EndOtherProcesses();

// ---- Faults ---------------------------------------------------------------------------------

// The `nth` call (1 for the next) of kind `call` from now fails with the `errorIndex`th of the
// errors its row lists (counted round). A failed close still releases the descriptor and
// loses what was written through it; a write failing with ENOSPC stores half and fills the
// disk.
void FailCall(IoCall call, std::uint32_t nth, std::size_t errorIndex);
// The `nth` call of any kind from now fails likewise.
void FailAnyCall(std::uint32_t nth, std::size_t errorIndex);
void Disarm();
// The number of kinds of call (the rows of the call list).
std::size_t CallKinds();
// The calls made since Reset, of each kind.
std::uint64_t CallsMade(IoCall call);

}  // namespace omru::fault::memory

#endif
