// Load and unload hooks of the shared library: the unload hook runs on dlclose and at a
// normal exit, and closes the references still open, the last with its final write.
#include "boundary/Entry.h"

namespace {

__attribute__((constructor)) void OnLoad() { omru::boundary::OnProcessAttach(); }

__attribute__((destructor)) void OnUnload() { omru::boundary::OnProcessDetach(); }

}  // namespace
