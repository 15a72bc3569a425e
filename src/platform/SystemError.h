// A failure at the platform seam with its cause: the system's error and the step that met it,
// carried up to whoever reports it, so that no caller looks at the file system again to guess
// why. The library turns it into its statuses (which stay as they are), the tool into its
// messages.
#ifndef OMRU_PLATFORM_SYSTEM_ERROR_H
#define OMRU_PLATFORM_SYSTEM_ERROR_H

namespace omru::platform {

struct SystemError {
    // errno (Windows: GetLastError) of the call that failed; 0 when the system gave none.
    int code = 0;
    // What failed, as the middle of a sentence ("write", "flush"); null while nothing failed.
    const char* step = nullptr;

    bool Failed() const { return step != nullptr; }
};

// What a system error says about the machine rather than about the file: the system short of
// memory, or of descriptors (the process's or the machine's), or neither.
enum class Cause { NoMemory, NoDescriptor, Other };

// Defined beside the table's read (TableFile.cpp of each platform), which needs it too.
Cause CauseOf(int code);

// What a load throws when the system has no descriptor left for the table file: no fault of
// the file, and no lack of memory either, though the call frame answers it as it answers one
// (CM_ERROR_ALLOC), as the library has always done.
struct NoDescriptorLeft {};

}  // namespace omru::platform

#endif
