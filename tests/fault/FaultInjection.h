// Fault injection for the test builds: the Nth allocation of the process fails (the global
// operator new of the test executable, which the XML library resolves to as well), or the
// Nth file-system call of the platform layer fails with a chosen error (through the table of
// platform/posix/SystemCalls.h or platform/win32/SystemCalls.h; the allocations only on
// Linux). Nothing of it is linked into the released library.
#ifndef OMRU_TESTS_FAULT_FAULT_INJECTION_H
#define OMRU_TESTS_FAULT_FAULT_INJECTION_H

#include <cstdint>
#include <string>
#include <vector>

#ifdef _WIN32
#include "platform/win32/SystemCallList.h"
#define OMRU_FAULT_SYSTEM_CALLS OMRU_WIN32_SYSTEM_CALLS
#else
#include "platform/posix/SystemCallList.h"
#define OMRU_FAULT_SYSTEM_CALLS OMRU_POSIX_SYSTEM_CALLS
#endif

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

// One name for each call of the platform layer's table, in its order.
enum class IoCall {
#define OMRU_IO_CALL_NAME(member, Name, Result, failure, parameters, arguments, printed, real) Name,
    OMRU_FAULT_SYSTEM_CALLS(OMRU_IO_CALL_NAME)
#undef OMRU_IO_CALL_NAME
};

const char* IoCallName(IoCall call);

// The errors worth injecting at a call of this kind: errno values, or on Windows the values
// of GetLastError. For Write, ENOSPC is a full disk: the faulted call writes half of its
// bytes, the next one fails (WriteFile and ERROR_DISK_FULL on Windows).
std::vector<int> InterestingErrors(IoCall call);

// Puts the counting wrappers into the platform layer's call table (once; idempotent).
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
