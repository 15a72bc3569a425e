// Allocation faults for the test programs. This file replaces the program's global operator
// new and delete, which the library's objects and the XML library linked into the program
// use too, and fails the Nth allocation on demand. Link it, as the object library
// omru_allocation_faults, only into programs that link the library's objects, never into
// one that loads the released library.
#ifndef OMRU_TESTS_SUPPORT_ALLOCATION_FAULTS_H
#define OMRU_TESTS_SUPPORT_ALLOCATION_FAULTS_H

#include <cstdint>

namespace omru::test {

enum class Persistence {
    Transient,   // only the Nth allocation fails
    Persistent,  // the Nth and every later one fail
};

// Arms the fault: counting starts at the next allocation, and the Nth one fails (n >= 1).
void FailAllocation(std::uint64_t n, Persistence persistence);
// Stops failing and counting.
void DisarmAllocation();
// Whether an allocation failed since the last FailAllocation.
bool AllocationFaultMet();
// Allocations counted since the last FailAllocation (the failed ones included).
std::uint64_t AllocationsCounted();
// Whether the failed allocation was made inside the XML library's parser. That parser is
// not exception-safe: an allocation failure there leaks its partly parsed nodes, a leak of
// the distribution's library that no caller can prevent.
bool AllocationFaultInXmlParser();
// Blocks handed out by operator new and not yet deleted: equal before and after a piece of
// work that leaks nothing.
std::int64_t LiveAllocations();

// While it lives, counts allocations without failing any: a sweep learns from it how many
// allocations, and so how many points to fail, a call has.
class AllocationCounter {
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;
    std::uint64_t Count() const;
};

}  // namespace omru::test

#endif
