// The spine of the library: process attach and detach, the lock around every call, the
// reference count with the single ConflictManager, and the call frame every export runs in.
#ifndef OMRU_BOUNDARY_LIBRARY_H
#define OMRU_BOUNDARY_LIBRARY_H

#include <cstdint>

#include "boundary/Entry.h"
#include "omruConfMgr.h"
#include "platform/Platform.h"
#include "table/ConflictManager.h"

namespace omru::boundary {

// One copy per process; zero until the load hook runs.
struct LibraryState {
    platform::CallLock* callLock = nullptr;
    std::int32_t referenceCount = 0;
    ConflictManager* managerInstance = nullptr;
};

// Constant-initialised, so it is usable from the load hook before any constructor runs.
// Inline, as the frame of every call reads it.
inline LibraryState& State() {
    static constinit LibraryState state;
    return state;
}

// Holds the lock around every call for its lifetime.
class ScopedCallLock {
public:
    explicit ScopedCallLock(platform::CallLock* callLock) : handle(callLock) {
        platform::AcquireCallLock(handle);
    }
    ~ScopedCallLock() { platform::ReleaseCallLock(handle); }
    ScopedCallLock(const ScopedCallLock&) = delete;
    ScopedCallLock& operator=(const ScopedCallLock&) = delete;

private:
    platform::CallLock* handle;
};

// Reloads a clean table whose file another process has written; true when it reloaded.
// Inline, as most calls run it.
inline bool RefreshIfChanged(ConflictManager& manager) {
    CmBoolean isDirty = 0;
    manager.GetIsDirty(&isDirty);
    if (isDirty != 0) {
        // Unsaved changes win until this process flushes or reloads.
        return false;
    }
    if (manager.HasFileChanged() == 0) {
        return false;
    }
    manager.Reload();
    return true;
}

enum class Refresh { No, Yes };

// The frame of every export but OMRUCM_Initialize and OMRUCM_Close: lock, instance check
// before any argument is looked at, optional refresh, one operation, unlock. Nothing is
// thrown across the library boundary: running out of memory, or of descriptors for the table
// file (platform::NoDescriptorLeft), is CM_ERROR_ALLOC.
template <typename Operation>
CmStatus RunExport(Refresh refresh, Operation&& operation) noexcept {
    LibraryState& state = State();
    ScopedCallLock lock(state.callLock);
    ConflictManager* manager = state.managerInstance;
    if (manager == nullptr) {
        return CM_ERROR_NOT_INITIALIZED;
    }
    try {
        if (refresh == Refresh::Yes) {
            RefreshIfChanged(*manager);
        }
        return operation(*manager);
    } catch (...) {
        manager->RecoverFromException();
        return CM_ERROR_ALLOC;
    }
}

// The 16-bit value of a parameter that travels in a 32-bit slot.
constexpr std::uint16_t Low16(std::uint32_t slot) {
    return static_cast<std::uint16_t>(slot & 0xFFFFu);
}

}  // namespace omru::boundary

#endif
