// A status as the peer prints it and the tests report it: lower-case hexadecimal ("0",
// "bfff0011"). Header-only, so that the peer, which links nothing of the test support,
// prints what the tests expect.
#ifndef OMRU_TESTS_SUPPORT_STATUS_TEXT_H
#define OMRU_TESTS_SUPPORT_STATUS_TEXT_H

#include <cstdio>
#include <string>

#include "omruConfMgr.h"

namespace omru::test {

inline std::string Hex(CmStatus status) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%x", static_cast<unsigned>(status));
    return buffer;
}

}  // namespace omru::test

#endif
