// How the tool prints a table: aligned columns for a person, JSON for a script.
#ifndef OMRUCM_RENDER_H
#define OMRUCM_RENDER_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "Snapshot.h"

namespace omrucm {

void PrintShow(std::ostream& out, const Snapshot& snapshot);
void PrintShowJson(std::ostream& out, const Snapshot& snapshot);

void PrintInstalled(std::ostream& out, const std::vector<InstalledEntry>& installed, std::uint32_t unlisted);
void PrintInstalledJson(std::ostream& out, const std::vector<InstalledEntry>& installed);

// Text as a terminal may show it: control characters become \xNN, so a stored value can
// neither break the columns nor send escape sequences.
std::string Printable(const std::string& text);

}  // namespace omrucm

#endif
