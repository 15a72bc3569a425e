// What the library's load and unload hooks (src/entry) call. Kept apart from the rest of the
// boundary so that the Windows entry point, which includes windows.h, sees none of the
// core's names.
#ifndef OMRU_BOUNDARY_ENTRY_H
#define OMRU_BOUNDARY_ENTRY_H

namespace omru::boundary {

void OnProcessAttach();
void OnProcessDetach();

}  // namespace omru::boundary

#endif
