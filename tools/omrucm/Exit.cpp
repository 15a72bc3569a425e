/*
 * Turns a status into text for messages, falling back to eight hexadecimal digits when the library
 * has no name.
 */
#include "Exit.h"

#include <cstdio>

namespace omrucm {

std::string StatusName(CmStatus status) {
    if (const char* name = OMRUCM_StatusName(status)) {
        return name;
    }
    char text[32];
    std::snprintf(text, sizeof text, "status 0x%08X", static_cast<unsigned>(status));
    return text;
}

}  // namespace omrucm
