// Fault injection for the test builds: the Nth allocation of the process fails (see
// support/AllocationFaults.h; only on Linux), or the Nth file-system call of the platform
// layer fails with a chosen error (through the table of platform/posix/SystemCalls.h or
// platform/win32/SystemCalls.h). Nothing of it is linked into the released library.
#ifndef OMRU_TESTS_FAULT_FAULT_INJECTION_H
#define OMRU_TESTS_FAULT_FAULT_INJECTION_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/AllocationFaults.h"

#ifdef _WIN32
#include "platform/win32/SystemCallList.h"
#define OMRU_FAULT_SYSTEM_CALLS OMRU_WIN32_SYSTEM_CALLS
#else
#include "platform/posix/SystemCallList.h"
#define OMRU_FAULT_SYSTEM_CALLS OMRU_POSIX_SYSTEM_CALLS
#endif

namespace omru::fault {

// ---- Allocations (support/AllocationFaults.h) --------------------------------------------

using test::AllocationCounter;
using test::AllocationFaultInXmlParser;
using test::AllocationFaultMet;
using test::AllocationsCounted;
using test::DisarmAllocation;
using test::FailAllocation;
using test::LiveAllocations;
using test::Persistence;

// ---- File-system calls ------------------------------------------------------------------

// One name for each call of the platform layer's table, in its order.
enum class IoCall {
#define OMRU_IO_CALL_NAME(member, Name, Result, failure, parameters, arguments, printed, real, errors) Name,
    OMRU_FAULT_SYSTEM_CALLS(OMRU_IO_CALL_NAME)
#undef OMRU_IO_CALL_NAME
};

const char* IoCallName(IoCall call);

// The errors worth injecting at a call of this kind, as its row of the call list names them:
// errno values, or on Windows the values of GetLastError. For Write, ENOSPC is a full disk: the faulted call writes
// half of its bytes, the next one fails (WriteFile and ERROR_DISK_FULL on Windows).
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
// Runs `action` just before each call of kind `call`, as another process acting at that moment
// would, until ClearBeforeCall; its own file calls go around the table.
void BeforeCall(IoCall call, std::function<void()> action);
void ClearBeforeCall();

std::string ErrorName(int error);

}  // namespace omru::fault

#endif
