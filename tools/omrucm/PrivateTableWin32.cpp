// Windows: the library finds the all-users folder through the shell, which no process can
// point elsewhere for itself. A command that only reads opens the machine's table as every
// program there does (see Session).
#include "PrivateTable.h"

namespace omrucm {

std::unique_ptr<PrivateTable> PrivateTable::Make() { return nullptr; }

}  // namespace omrucm
