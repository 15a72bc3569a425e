#include "support/AllocationFaults.h"

#ifndef _WIN32
#include <dlfcn.h>
#include <execinfo.h>
#endif

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#ifndef _WIN32
// Under the sanitizers: the distribution's XML parser is not exception-safe, so an
// allocation that fails inside it leaks the nodes it was building. The allocation sweeps
// and the tests of a reload cut short provoke exactly that, and the sweeps tell such
// points apart from leaks of the library's own (see AllocationFaultInXmlParser). What the
// leaked nodes hold is reported as reachable from them.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:TiXmlNode::Identify\n"
           "leak:TiXmlElement::Parse\n"
           "leak:TiXmlElement::ReadValue\n"
           "leak:TiXmlAttribute::Parse\n"
           "leak:TiXmlDocument::Parse\n";
}
#endif

namespace omru::test {

namespace {

// Nothing here may allocate with operator new: operator new itself reads and writes this
// state.
struct AllocationState {
    bool counting = false;
    bool armed = false;
    Persistence persistence = Persistence::Transient;
    std::uint64_t failAt = 0;
    std::uint64_t counted = 0;
    bool met = false;
    bool inXmlParser = false;
    std::int64_t live = 0;
};

// Walks the stack of the failing allocation, which is safe here because dladdr and
// backtrace (once warmed up) allocate nothing. Windows has neither, so there the answer is
// always no.
bool CalledFromXmlParser() {
#ifdef _WIN32
    return false;
#else
    void* frames[128];
    const int depth = ::backtrace(frames, 128);
    for (int i = 0; i < depth; ++i) {
        Dl_info info{};
        if (::dladdr(frames[i], &info) != 0 && info.dli_sname != nullptr &&
            std::strstr(info.dli_sname, "TiXmlDocument5Parse") != nullptr) {
            return true;
        }
    }
    return false;
#endif
}

AllocationState& Allocations() {
    static constinit AllocationState state;
    return state;
}

// Null when the fault says this allocation fails.
void* Allocate(std::size_t size, std::size_t alignment) noexcept {
    AllocationState& state = Allocations();
    if (state.counting) {
        state.counted += 1;
        if (state.armed && (state.counted == state.failAt ||
                            (state.persistence == Persistence::Persistent && state.counted > state.failAt))) {
            if (!state.met) {
                state.inXmlParser = CalledFromXmlParser();
            }
            state.met = true;
            return nullptr;
        }
    }
    if (size == 0) {
        size = 1;
    }
    void* block = nullptr;
    if (alignment <= alignof(std::max_align_t)) {
        block = std::malloc(size);
    }
#ifndef _WIN32
    else if (::posix_memalign(&block, alignment, size) != 0) {
        block = nullptr;
    }
#endif
    if (block != nullptr) {
        state.live += 1;
    }
    return block;
}

void Release(void* block) noexcept {
    if (block != nullptr) {
        Allocations().live -= 1;
        std::free(block);
    }
}

void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
    void* block = Allocate(size, alignment);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

}  // namespace

void FailAllocation(std::uint64_t n, Persistence persistence) {
    AllocationState& state = Allocations();
    state.failAt = n;
    state.persistence = persistence;
    state.counted = 0;
    state.met = false;
    state.inXmlParser = false;
    state.armed = true;
    state.counting = true;
}

void DisarmAllocation() {
    Allocations().armed = false;
    Allocations().counting = false;
}

bool AllocationFaultMet() { return Allocations().met; }
bool AllocationFaultInXmlParser() { return Allocations().inXmlParser; }
std::uint64_t AllocationsCounted() { return Allocations().counted; }
std::int64_t LiveAllocations() { return Allocations().live; }

AllocationCounter::AllocationCounter() {
    AllocationState& state = Allocations();
    state.armed = false;
    state.counted = 0;
    state.met = false;
    state.counting = true;
}

AllocationCounter::~AllocationCounter() { Allocations().counting = false; }

std::uint64_t AllocationCounter::Count() const { return Allocations().counted; }

}  // namespace omru::test

// ---- The program's allocator ------------------------------------------------------------

void* operator new(std::size_t size) { return omru::test::AllocateOrThrow(size, 0); }
void* operator new[](std::size_t size) { return omru::test::AllocateOrThrow(size, 0); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return omru::test::Allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return omru::test::Allocate(size, 0); }
void operator delete(void* block) noexcept { omru::test::Release(block); }
void operator delete[](void* block) noexcept { omru::test::Release(block); }
void operator delete(void* block, std::size_t) noexcept { omru::test::Release(block); }
void operator delete[](void* block, std::size_t) noexcept { omru::test::Release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { omru::test::Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { omru::test::Release(block); }

// The aligned forms. On Windows an aligned block must be freed by a call of its own, so the
// runtime's aligned forms stay in place there; the library never asks for an aligned block.
#ifndef _WIN32
void* operator new(std::size_t size, std::align_val_t alignment) {
    return omru::test::AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return omru::test::AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return omru::test::Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return omru::test::Allocate(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* block, std::align_val_t) noexcept { omru::test::Release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { omru::test::Release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { omru::test::Release(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { omru::test::Release(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { omru::test::Release(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { omru::test::Release(block); }
#endif
