// The tool's own files (setup's lock file and its hand-back of the table, the
// installed-implementations entries), written through the library's one write sequence
// (platform/Platform.h, linked from the library's build): a unique temporary file of this
// account's alone, its content and rights, a flush, a checked close, one rename, the folder
// flushed. Whatever fails, the file there stays as it was and nothing is left behind.
#ifndef OMRUCM_FILE_WRITE_H
#define OMRUCM_FILE_WRITE_H

#include <string>

#include "platform/Platform.h"

namespace omrucm {

using omru::platform::FileRights;
using omru::platform::SystemError;

// A file written whole but not yet named, so that the caller can look once more at what it
// replaces before it gives the name (setup does, under the table's lock).
class FileWrite {
public:
    FileWrite(const std::string& path, const std::string& bytes, const FileRights& rights);
    ~FileWrite();
    FileWrite(const FileWrite&) = delete;
    FileWrite& operator=(const FileWrite&) = delete;

    // False when the file could not be written; Failure() says why.
    bool Prepared() const { return pending != nullptr; }
    // Gives the file its name in one step; false when that failed (Failure() says why).
    bool Commit();
    // The failed step and its system error, as a message: "cannot write PATH (reason)".
    std::string Failure() const;
    const SystemError& Error() const { return error; }

private:
    std::string target;
    // Before `pending`, which the constructor's PrepareFile fills it beside.
    SystemError error;
    omru::platform::PendingFile* pending = nullptr;
};

// Writes `bytes` as the file `path` with `rights` in one step; the message of the failure, or
// an empty one.
std::string WriteWholeFile(const std::string& path, const std::string& bytes, const FileRights& rights);

}  // namespace omrucm

#endif
