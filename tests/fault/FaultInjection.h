// Fault injection for the test builds: the Nth allocation of the process fails (the global
// operator new of the test executable, which the XML library resolves to as well), or the
// Nth file-system call of the POSIX layer fails with a chosen errno (through the table of
// platform/posix/SystemCalls.h). Nothing of it is linked into the released library.
#ifndef OMRU_TESTS_FAULT_FAULT_INJECTION_H
#define OMRU_TESTS_FAULT_FAULT_INJECTION_H

#include <cstdint>
#include <string>
#include <vector>

namespace omru::fault {

// ---- Allocations ------------------------------------------------------------------------

enum class Persistence {
    Transient,   // only the Nth allocation fails
    Persistent,  // the Nth and every later one fail
};

// Arms the fault: counting starts at the next allocation, and the Nth one fails (n >= 1).
void FailAllocation(std::uint64_t n, Persistence persistence);
// Stops failing and counting.
void DisarmAllocation();
// Whether an allocation failed since the last FailAllocation.
bool AllocationFaultMet();
// Allocations counted since the last FailAllocation (the failed ones included).
std::uint64_t AllocationsCounted();
// Whether the failed allocation was made inside the XML library's parser. That parser is
// not exception-safe: an allocation failure there leaks its partly parsed nodes, a leak of
// the distribution's library that no caller can prevent.
bool AllocationFaultInXmlParser();
// Blocks handed out by operator new and not yet deleted: equal before and after a piece of
// work that leaks nothing.
std::int64_t LiveAllocations();

// Counts allocations while it lives without failing any: how many points a call has.
class AllocationCounter {
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;
    std::uint64_t Count() const;
};

// ---- File-system calls ------------------------------------------------------------------

enum class IoCall {
    Open,
    Openat,
    Read,
    Write,
    Fsync,
    Close,
    Rename,
    Unlink,
    Stat,
    Lstat,
    Fstat,
    Fstatat,
    Opendir,
    Fdopendir,
    Readdir,
    Closedir,
    Fdopen,
    Fchown,
    Fchmod,
    Flock,
    CopyPermissions,
    CopyAttributes,
};

const char* IoCallName(IoCall call);

// The errors worth injecting at a call of this kind. For Write, ENOSPC is a full disk: the
// faulted call writes half of its bytes, the next one fails.
std::vector<int> InterestingErrors(IoCall call);

// Puts the counting wrappers into the POSIX layer's call table (once; idempotent).
void InstallIoHooks();

// Arms the fault: counting starts at the next call, and the Nth one fails with `error`.
void FailIo(std::uint64_t n, int error);
void DisarmIo();
bool IoFaultMet();
// The calls seen since the last FailIo or StartIoRecording, in order.
const std::vector<IoCall>& IoCallsSeen();
// Records the calls without failing any (disarms a pending fault).
void StartIoRecording();

std::string ErrorName(int error);

}  // namespace omru::fault

#endif
