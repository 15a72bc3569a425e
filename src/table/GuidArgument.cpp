/*
 * Checks every pointer, then the GUID text, and only then writes the copy, so a refused call
 * leaves it as it was.
 */
#include "table/GuidArgument.h"

#include "platform/Platform.h"
#include "table/Text.h"

namespace omru {

CmStatus GuidArgument::Take(const char* text, std::initializer_list<const void*> otherRequired) {
    if (text == nullptr) {
        return CM_ERROR_NULL_ARGUMENT;
    }
    for (const void* pointer : otherRequired) {
        if (pointer == nullptr) {
            return CM_ERROR_NULL_ARGUMENT;
        }
    }
    if (!platform::IsValidGuidString(text)) {
        return CM_ERROR_INVALID_GUID;
    }
    std::size_t length = 0;
    // Stops at index 39 at the latest, leaving room for the zero; 36 characters end it at 36.
    for (; length + 1 < kCapacity && text[length] != '\0'; ++length) {
        copy[length] = text::ToUpper(text[length]);
    }
    copy[length] = '\0';
    return CM_SUCCESS;
}

}  // namespace omru
