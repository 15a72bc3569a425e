// Fault injection for the test builds: the Nth allocation of the process fails (see
// support/AllocationFaults.h), or the Nth file-system call of the POSIX layer fails with a
// chosen errno (through the table of platform/posix/SystemCalls.h). Nothing of it is
// linked into the released library.
#ifndef OMRU_TESTS_FAULT_FAULT_INJECTION_H
#define OMRU_TESTS_FAULT_FAULT_INJECTION_H

#include <cstdint>
#include <string>
#include <vector>

#include "support/AllocationFaults.h"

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
