// One reference to the table for the life of a command, and the one write an edit makes.
#ifndef OMRUCM_SESSION_H
#define OMRUCM_SESSION_H

#include "Exit.h"

namespace omrucm {

// Runs between an edit and the flush that writes it. Null in the shipped tool; a test build
// sets it to let another process write the table at exactly that moment.
extern void (*beforeFlush)();

class Session {
public:
    // Opens the table; throws Failure when it cannot be opened.
    Session();
    // The command's own flush is its only write. Whatever is still unsaved here (an edit
    // that failed half-way, one refused because another process wrote first) is dropped, so
    // that the last close writes nothing.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Writes the edits made so far. The default flush mode refuses to overwrite another
    // process's write, so nothing that process wrote is lost; force overwrites it.
    int Write(bool force);
};

// The answer to an edit's status that no command explains better: only success returns.
void CheckEdit(CmStatus status);

// The message for a GUID string argument the library refused.
Failure NotAGuid(const std::string& guid, CmStatus status);

}  // namespace omrucm

#endif
