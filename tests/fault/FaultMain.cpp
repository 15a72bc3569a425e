// The fault tests link the library's objects, not the shared library, so the load and
// unload hooks are theirs to run.
#include <string>

#include <gtest/gtest.h>

#include "boundary/Library.h"
#include "fault/FaultInjection.h"
#include "fault/Harness.h"
#include "platform/Platform.h"
#ifndef _WIN32
#include <unistd.h>

#include "platform/posix/LockFile.h"
#endif

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    omru::fault::InstallIoHooks();
    omru::boundary::OnProcessAttach();
#ifndef _WIN32
    // The lock's calls are counted among the faulted ones, so the program takes a lock file
    // of its own: another test that holds the machine's would add polls to any export and
    // move the call a sweep means to fail. Its tables are in folders of its own as well.
    static const std::string lockPath =
        omru::fault::FastTemporaryBase() + "/omru_fault_tests." + std::to_string(::getpid()) + ".lock";
    omru::platform::CloseMachineLock(omru::boundary::State().mutexHandle);
    omru::boundary::State().mutexHandle = omru::platform::posix::OpenMachineLockAt(lockPath.c_str());
#endif
    const int result = RUN_ALL_TESTS();
    omru::boundary::OnProcessDetach();
#ifndef _WIN32
    ::unlink(lockPath.c_str());
#endif
    return result;
}
