// A caller's GUID string as every operation that takes one opens with it: checked, then
// used only as its upper-case copy, the form in which the table stores GUID strings.
#ifndef OMRU_TABLE_GUID_ARGUMENT_H
#define OMRU_TABLE_GUID_ARGUMENT_H

#include <cstddef>
#include <initializer_list>

#include "omruConfMgr.h"

namespace omru {

class GuidArgument {
public:
    // CM_ERROR_NULL_ARGUMENT when `text` or one of the operation's other required pointers
    // is null, else CM_ERROR_INVALID_GUID when `text` is not a GUID string, else CM_SUCCESS
    // with the copy made: a null pointer wins over a malformed GUID string.
    CmStatus Take(const char* text, std::initializer_list<const void*> otherRequired = {});

    const char* UpperCased() const { return copy; }

private:
    // Only 36-character GUID strings pass the check, so the copy always fits; it is bounded
    // all the same.
    static constexpr std::size_t kCapacity = 40;
    char copy[kCapacity] = {};
};

}  // namespace omru

#endif
