// The system calls of the POSIX layer, taken through one table so that a test build
// can make any one of them fail (a full disk, a refused rename) and check what survives.
// The calls are listed in SystemCallList.h.
#ifndef OMRU_PLATFORM_POSIX_SYSTEM_CALLS_H
#define OMRU_PLATFORM_POSIX_SYSTEM_CALLS_H

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

// The calling convention of the calls, for functions that stand in for them.
#define OMRU_SYSTEM_CALL_API

#include "platform/SystemCallTable.h"
#include "platform/posix/SystemCallList.h"

namespace omru::platform::posix {

struct SystemCalls {
    OMRU_POSIX_SYSTEM_CALLS(OMRU_SYSTEM_CALL_FIELD)
};

// The table in use; the real calls unless a test build replaced some of them.
SystemCalls& Sys();

// Calls again for as long as a signal interrupts the call.
template <typename Call>
auto Retrying(Call call) {
    for (;;) {
        auto result = call();
        if (result != -1 || errno != EINTR) {
            return result;
        }
    }
}

}  // namespace omru::platform::posix

#endif
