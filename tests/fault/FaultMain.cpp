// The fault tests link the library's objects, not the shared library, so the load and
// unload hooks are theirs to run.
#include <string>

#include <gtest/gtest.h>

#include "boundary/Library.h"
#include "fault/FaultInjection.h"
#include "fault/Harness.h"
#include "platform/Platform.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    omru::fault::InstallIoHooks();
    omru::boundary::OnProcessAttach();
    const int result = RUN_ALL_TESTS();
    omru::boundary::OnProcessDetach();
    return result;
}
