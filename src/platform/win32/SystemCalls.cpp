#include "platform/win32/SystemCalls.h"

namespace omru::platform::win32 {

SystemCalls& Sys() {
    static SystemCalls calls = {
#define OMRU_SYSTEM_CALL_REAL(member, Name, Result, failure, parameters, arguments, printed, real) .member = real,
        OMRU_WIN32_SYSTEM_CALLS(OMRU_SYSTEM_CALL_REAL)
#undef OMRU_SYSTEM_CALL_REAL
    };
    return calls;
}

}  // namespace omru::platform::win32
