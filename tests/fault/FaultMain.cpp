// The fault tests link the library's objects, not the shared library, so the load and
// unload hooks are theirs to run.
#include <gtest/gtest.h>

#include "boundary/Library.h"
#include "fault/FaultInjection.h"

// Under the sanitizers: the distribution's XML parser is not exception-safe, so an
// allocation that fails inside it leaks the nodes it was building. The allocation sweeps
// provoke exactly that and tell such points apart from leaks of the library's own (see
// FaultInjection.h). What the leaked nodes hold is reported as reachable from them.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:TiXmlNode::Identify\n"
           "leak:TiXmlElement::Parse\n"
           "leak:TiXmlElement::ReadValue\n"
           "leak:TiXmlAttribute::Parse\n"
           "leak:TiXmlDocument::Parse\n";
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    omru::fault::InstallIoHooks();
    omru::boundary::OnProcessAttach();
    const int result = RUN_ALL_TESTS();
    omru::boundary::OnProcessDetach();
    return result;
}
