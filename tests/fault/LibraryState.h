// What the fault tests do to and read of the library between faulted calls. They link the
// library's objects, so they may look at its reference count, which stays right even when
// an injected fault makes a close report failure.
#ifndef OMRU_TESTS_FAULT_LIBRARY_STATE_H
#define OMRU_TESTS_FAULT_LIBRARY_STATE_H

#include "boundary/Library.h"
#include "omruConfMgr.h"

namespace omru::fault {

// Drops every reference, so that the next run starts without a table.
inline void CloseAll() {
    while (boundary::State().referenceCount > 0) {
        OMRUCM_Close();
    }
}

// The dirty flag, or 7 when it cannot be read: a fault may leave no table to ask.
inline CmBoolean Dirty() {
    CmBoolean dirty = 7;
    OMRUCM_GetIsDirty(&dirty);
    return dirty;
}

}  // namespace omru::fault

#endif
