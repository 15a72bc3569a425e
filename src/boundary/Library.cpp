#include "boundary/Library.h"

#include <new>

namespace omru::boundary {

void OnProcessAttach() { State().callLock = platform::OpenCallLock(); }

void OnProcessDetach() {
    LibraryState& state = State();
    // Each call lowers the count, also when its final write fails, so the loop ends; the
    // last one writes pending changes.
    while (state.referenceCount > 0) {
        OMRUCM_Close();
    }
    platform::CloseCallLock(state.callLock);
    state.callLock = nullptr;
}

}  // namespace omru::boundary

using omru::ConflictManager;
using omru::boundary::LibraryState;
using omru::boundary::ScopedCallLock;
using omru::boundary::State;

extern "C" OMRUCM_API CmStatus OMRUCM_Initialize(void) {
    LibraryState& state = State();
    ScopedCallLock lock(state.callLock);
    state.referenceCount += 1;
    if (state.referenceCount > 1) {
        return CM_SUCCESS;
    }
    try {
        CmStatus status = CM_SUCCESS;
        ConflictManager* manager = new (std::nothrow) ConflictManager(status);
        if (manager == nullptr) {
            state.referenceCount = 0;
            return CM_ERROR_ALLOC;
        }
        if (status < 0) {
            delete manager;
            state.referenceCount = 0;
            return status;
        }
        state.managerInstance = manager;
        return status;
    } catch (...) {
        // Out of memory or descriptors while loading: no instance, and nothing was written in place
        // of a table that could not be read into memory.
        state.referenceCount = 0;
        return CM_ERROR_ALLOC;
    }
}

extern "C" OMRUCM_API CmStatus OMRUCM_Close(void) {
    LibraryState& state = State();
    ScopedCallLock lock(state.callLock);
    if (state.referenceCount == 0) {
        return CM_ERROR_CLOSE_FAILED;
    }
    state.referenceCount -= 1;
    if (state.referenceCount != 0) {
        return CM_SUCCESS;
    }
    CmStatus status = CM_SUCCESS;
    ConflictManager* manager = state.managerInstance;
    try {
        CmBoolean isDirty = 0;
        manager->GetIsDirty(&isDirty);
        // Another process's write since this one last loaded or wrote the file wins: the
        // flush then writes nothing, and that is no failure of the close.
        if (isDirty != 0) {
            if (manager->Flush(CM_FLUSH_IF_UNCHANGED, nullptr) < 0) {
                status = CM_ERROR_CLOSE_FAILED;
            }
        }
    } catch (...) {
        status = CM_ERROR_CLOSE_FAILED;
    }
    delete manager;
    state.managerInstance = nullptr;
    return status;
}
