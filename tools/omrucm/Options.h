// The arguments that several commands share, added to a command's parser the same way.
#ifndef OMRUCM_OPTIONS_H
#define OMRUCM_OPTIONS_H

#include <string>

#include "Command.h"

namespace omrucm {

void AddResourceKey(CLI::App& command, Arguments& a);
void AddGuid(CLI::App& command, Arguments& a);
void AddForce(CLI::App& command, Arguments& a);
void AddJson(CLI::App& command, Arguments& a);
void AddName(CLI::App& command, Arguments& a);
void AddQuiet(CLI::App& command, Arguments& a);

// The one line that says what an edit changed, or that nothing needed to; --quiet keeps it.
void Tell(const Arguments& a, const std::string& line);

}  // namespace omrucm

#endif
