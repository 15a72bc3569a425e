// The spine of the library: process attach and detach, the machine-wide lock, the reference
// count with the single ConflictManager, and the call frame every export runs in.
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
    platform::MachineLock* mutexHandle = nullptr;
    std::int32_t referenceCount = 0;
    ConflictManager* managerInstance = nullptr;
};

// Constant-initialised, so it is usable from the load hook before any constructor runs.
// Inline, as the frame of every call reads it.
inline LibraryState& State() {
    static constinit LibraryState state;
    return state;
}

// Holds the machine-wide lock for its lifetime.
class MutexLock {
public:
    explicit MutexLock(platform::MachineLock* mutexHandle) : handle(mutexHandle) {
        platform::AcquireMachineLock(handle);
    }
    ~MutexLock() { platform::ReleaseMachineLock(handle); }
    // Before the table file is read or written: makes sure the lock is the one every
    // process takes now.
    void Confirm() { platform::ConfirmMachineLock(handle); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    platform::MachineLock* handle;
};

// Reloads a clean table whose file another process has written; true when it reloaded.
// Inline, as most calls run it.
inline bool RefreshIfChanged(ConflictManager& manager, MutexLock& lock) {
    CmBoolean isDirty = 0;
    manager.GetIsDirty(&isDirty);
    if (isDirty != 0) {
        // Unsaved changes win until this process flushes or reloads.
        return false;
    }
    if (manager.HasFileChanged() == 0) {
        return false;
    }
    // Whatever the last-write time said under a lock that is no longer the machine's, the
    // file changed: the reload reads it under the one every process takes.
    lock.Confirm();
    manager.Reload();
    return true;
}

enum class Refresh { No, Yes };

// Whether the operation itself reads or writes the table file. Only those operations (and a
// refresh that reloads) need the other processes held off; the others work on this
// process's document, and the lock is confirmed for them only when they touch the file.
enum class TableFile { Untouched, ReadOrWritten };

// The frame of every export but OMRUCM_Initialize and OMRUCM_Close: lock, instance check
// before any argument is looked at, optional refresh, one operation, unlock. Nothing is
// thrown across the library boundary: running out of memory is CM_ERROR_ALLOC.
template <typename Operation>
CmStatus RunExport(Refresh refresh, TableFile file, Operation&& operation) noexcept {
    LibraryState& state = State();
    MutexLock lock(state.mutexHandle);
    ConflictManager* manager = state.managerInstance;
    if (manager == nullptr) {
        return CM_ERROR_NOT_INITIALIZED;
    }
    try {
        if (file == TableFile::ReadOrWritten) {
            lock.Confirm();
        }
        if (refresh == Refresh::Yes) {
            RefreshIfChanged(*manager, lock);
        }
        return operation(*manager);
    } catch (...) {
        manager->RecoverFromException();
        return CM_ERROR_ALLOC;
    }
}

template <typename Operation>
CmStatus RunExport(Refresh refresh, Operation&& operation) noexcept {
    return RunExport(refresh, TableFile::Untouched, static_cast<Operation&&>(operation));
}

// The 16-bit value of a parameter that travels in a 32-bit slot.
constexpr std::uint16_t Low16(std::uint32_t slot) {
    return static_cast<std::uint16_t>(slot & 0xFFFFu);
}

}  // namespace omru::boundary

#endif
