// The arguments that several commands share, added to a command's parser the same way.
#ifndef OMRUCM_OPTIONS_H
#define OMRUCM_OPTIONS_H

#include "Command.h"

namespace omrucm {

void AddResourceKey(CLI::App& command, Arguments& a);
void AddGuid(CLI::App& command, Arguments& a);
void AddForce(CLI::App& command, Arguments& a);
void AddJson(CLI::App& command, Arguments& a);
void AddName(CLI::App& command, Arguments& a);

}  // namespace omrucm

#endif
