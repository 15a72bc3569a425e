// What the commands that edit the table share.
#ifndef OMRUCM_EDITS_H
#define OMRUCM_EDITS_H

#include <functional>
#include <optional>
#include <string>

#include "Command.h"
#include "Session.h"

namespace omrucm {

// Opens the table, makes the change and writes it: every edit command is one of these.
Session::Outcome Edit(const Arguments& a, const std::function<void()>& change);

// The upper-case form of a GUID string argument, checked by the library's rule without a
// table, so that a check that follows can run before the table is opened.
std::string GuidArgument(const std::string& text);

// The chosen handler of a resource (upper-cased), if it has one.
std::optional<std::string> ChosenOf(const ResourceEntry* resource);

// The line that says what an edit did to guid's handler of the resource that `a` names.
std::string ChoiceLine(const Session::Outcome& outcome, const Arguments& a, const std::string& guid);

}  // namespace omrucm

#endif
