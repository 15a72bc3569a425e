// One reference to the table for the life of a command, and the one write an edit makes.
#ifndef OMRUCM_SESSION_H
#define OMRUCM_SESSION_H

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Exit.h"
#include "Snapshot.h"

namespace omru::platform {
struct FileVersion;
}

namespace omrucm {

class PrivateTable;

// The test build's hooks; null in the shipped tool. afterOpen runs once the library is open
// and before the command reads anything of the table, beforeFlush between an edit and the
// flush that writes it: a test lets another process write the table at exactly that moment.
extern void (*afterOpen)();
extern void (*beforeFlush)();

class Session {
public:
    // Opens the table; throws Failure when it cannot be opened or this account may not read
    // it. A `readOnly` command changes nothing on the machine: where no table loads (none
    // yet, a damaged one, one over the size bound) it answers from the default table and
    // says so once. On POSIX it reads the table once and answers from a private copy.
    explicit Session(bool readOnly);
    // The command's own flush is its only write. Whatever is still unsaved here (an edit
    // that failed half-way, one refused because another process wrote first) is dropped, so
    // that the last close writes nothing.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Whether the library reads a private copy of the table, which no other process changes:
    // then no hold is needed to read one version, and nothing is ever written.
    bool ReadsCopy() const { return copy != nullptr; }

    // Writes the edits made so far. The default flush mode refuses to overwrite another
    // process's write, so nothing that process wrote is lost; force overwrites it.
    int Write(bool force);

    // Makes one edit on a held version of the table and writes it. The library marks many
    // edits as changes that change nothing the exports can read; those are not written.
    // Returns the table's choices before and after the edit, with the installed
    // implementations in `before`, for the line that says what changed.
    struct Scope {
        bool force = false;
        std::string guid;  // the implementation the edit names, if any
    };
    struct Outcome {
        Snapshot before;
        Snapshot after;
        bool changed = false;
    };
    Outcome Edit(const Scope& scope, const std::function<void()>& change);

    // The bytes of the table as this session's copy loaded them (a private copy), or as the
    // file holds them now; empty where the table does not load.
    std::string TableBytes() const;

    // For a change worked out from the table itself: change reads the held version, edits it
    // and says whether it changed anything. When another process writes the table first, the
    // change is worked out again on that process's version; nothing is ever overwritten. On
    // a private copy the change is worked out once and never written. Returns whether
    // anything was written.
    bool Apply(const std::function<bool()>& change);

private:
    // Opens the library on the private table; returns the machine's table path.
    std::string OpenCopy(PrivateTable& privateTable);
    void ReadIntoCopy(const std::string& path);
    void OpenInPlace(bool readOnly, const std::optional<omru::platform::FileVersion>& damagedBefore);

    std::unique_ptr<PrivateTable> copy;
    std::string copyBytes;  // what the private copy loaded
};

// The answer to an edit's status that no command explains better: only success returns.
void CheckEdit(CmStatus status);

// The message for a GUID string argument the library refused.
Failure NotAGuid(const std::string& guid, CmStatus status);

// Whether the library takes text as a GUID string, by the library's own rule and without
// an open table (opening one where none exists yet would create it).
bool PlatformAcceptsGuid(const std::string& text);

}  // namespace omrucm

#endif
