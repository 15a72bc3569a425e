#include "Session.h"

#include <iostream>
#include <optional>
#include <string>

#include "Failures.h"
#include "PrivateTable.h"
#include "omruLayout.h"
#include "Snapshot.h"
#include "TableRead.h"

namespace omrucm {

void (*afterOpen)() = nullptr;
void (*beforeFlush)() = nullptr;

namespace {

enum class Flushed { kWritten, kChangedMeanwhile };

Flushed Flush(bool force) {
    if (beforeFlush != nullptr) {
        beforeFlush();
    }
    CmBoolean dirty = 0;
    if (OMRUCM_GetIsDirty(&dirty) == CM_SUCCESS && dirty == 0) {
        return Flushed::kWritten;  // nothing to write
    }
    CmBoolean changed = 0;
    const CmStatus status = OMRUCM_FlushConflictFile(force ? CM_FLUSH_FORCE : CM_FLUSH_IF_UNCHANGED, &changed);
    if (status == CM_SUCCESS) {
        return Flushed::kWritten;
    }
    if (status == CM_WARN_NOTHING_WRITTEN) {
        return changed == 0 ? Flushed::kWritten : Flushed::kChangedMeanwhile;
    }
    if (status == CM_ERROR_FILE_ACCESS) {
        char path[OMRUCM_PATH_BUFFER_SIZE] = {};
        if (OMRUCM_GetConflictTableFilename(path) != CM_SUCCESS) {
            throw Failure{kExitFailure, "cannot write the table file", status};
        }
        throw WriteFailure(path, status);
    }
    throw Failure{kExitFailure, "cannot write the table", status};
}

// Whatever is still unsaved is dropped, so that the last close writes nothing.
void End() {
    CmBoolean dirty = 0;
    if (OMRUCM_GetIsDirty(&dirty) == CM_SUCCESS && dirty != 0) {
        OMRUCM_ReloadFile();
    }
    OMRUCM_Close();
}

// What a failed open says; the library's look-up of the table's path fails alike.
[[noreturn]] void OpenFailed(CmStatus status) {
    switch (status) {
    case CM_ERROR_SETUP:
        throw Failure{kExitFailure,
                      "cannot open the table: the data folder (" OMRU_LAYOUT_DATA_PARENT "/" OMRU_LAYOUT_DATA_NAME
                      " below the all-users "
                      "folder) is missing or not a folder; see omrucm setup",
                      status};
    case CM_ERROR_FILE_ACCESS:
        throw Failure{kExitFailure,
                      "cannot open the table: the all-users folder cannot be determined, or the "
                      "table's path would be longer than 255 characters",
                      status};
    case CM_ERROR_ALLOC: throw Failure{kExitFailure, "cannot open the table: out of memory", status};
    default: throw Failure{kExitFailure, "cannot open the table", status};
    }
}

// The machine's table path, as the library composes it.
std::string LocateTable() {
    char path[OMRUCM_PATH_BUFFER_SIZE] = {};
    const CmStatus status = OMRUCM_GetConflictTableFilename(path);
    if (status != CM_SUCCESS) {
        OpenFailed(status);
    }
    return path;
}

void Warn(const std::string& text) { std::cerr << "omrucm: " << text << '\n'; }

std::string NoTableYet(const std::string& path) { return "no table yet at " + path + "; the first edit creates it"; }

std::string OverTheBound(const std::string& path) {
    return "the table file " + path + " is longer than " + std::to_string(OMRUCM_TABLE_MAX_BYTES) +
           " bytes, the most a load reads";
}

// A command that only reads, where the table does not load: it answers from the default
// table, once it has said so, and changes nothing.
void ExplainDefault(const std::string& path, ReadOutcome outcome) {
    const std::string answer = "this command answers from the default table and leaves the file as it is";
    switch (outcome) {
    case ReadOutcome::Missing: Warn(NoTableYet(path)); break;
    case ReadOutcome::TooLong: Warn("warning: " + OverTheBound(path) + "; " + answer); break;
    default:
        Warn("warning: the table file " + path + " does not load; " + answer + " (the next edit keeps it as " + path +
             ".damaged)");
        break;
    }
}

// The library could not write the default table in place of the file, or may not read the
// file: it says why, from one safe read of the file.
void ExplainUnsaved(const std::string& path, bool readOnly) {
    const TableRead read = ReadTable(path);
    if (std::optional<Failure> failure = ReadFailure(path, read)) {
        throw *failure;
    }
    if (read.outcome == ReadOutcome::Missing) {
        // An edit goes on to its own write, which reports any failure.
        if (readOnly) {
            Warn(NoTableYet(path));
        }
        return;
    }
    if (read.outcome == ReadOutcome::TooLong) {
        // The library never writes over it: it cannot be kept whole as the damaged copy.
        if (readOnly) {
            ExplainDefault(path, read.outcome);
            return;
        }
        throw Failure{kExitFailure,
                      OverTheBound(path) + ", so it does not load and is never written over; nothing written",
                      CM_WARN_TABLE_NOT_SAVED};
    }
    Warn(
        "warning: the table file did not load and the default table in its place could not be written; the file is "
        "left as it is (" +
        StatusName(CM_WARN_TABLE_NOT_SAVED) + ")");
}

// When the table file does not load, the first OMRUCM_Initialize keeps it as
// ConflictTbl.xml.damaged and writes the default table in its place. Only a copy that this
// command's call made is its own to report: one that differs from the copy before the call,
// or where that is not known, one written since the command began beside a table written
// since then too (a command that ran a moment before can have left both).
void ReportDamagedCopy(const std::string& path, const std::optional<FileVersion>& before, std::uint64_t started) {
    const std::string copy = path + ".damaged";
    const FileVersion now = TableVersion(copy);
    const bool made = before ? now != *before && now != omru::platform::kMissingFile
                             : WrittenSince(now, started) && WrittenSince(TableVersion(path), started);
    if (made) {
        Warn("warning: the table file did not load; it is kept as " + copy + " and the default table took its place");
    }
}

}  // namespace

// On POSIX the library is opened first on a private copy holding the default table, which
// tells the machine's table path without touching the machine's table. A command that only
// reads goes on with that copy; an edit closes it (nothing was written) and opens the
// machine's table, knowing the damaged copy as it was before.
Session::Session(bool readOnly) {
    std::unique_ptr<PrivateTable> privateTable;
    try {
        privateTable = PrivateTable::Make();
    } catch (const Failure&) {
        if (readOnly) {
            throw;
        }
        // An edit can do without: it changes the machine's table anyway.
    }
    if (!privateTable) {
        OpenInPlace(readOnly, std::nullopt);
        return;
    }
    const std::string path = OpenCopy(*privateTable);
    if (readOnly) {
        copy = std::move(privateTable);
        try {
            ReadIntoCopy(path);
        } catch (...) {
            End();
            throw;
        }
        return;
    }
    End();
    privateTable.reset();
    OpenInPlace(readOnly, TableVersion(path + ".damaged"));
}

std::string Session::OpenCopy(PrivateTable& privateTable) {
    const CmStatus status = privateTable.Initialize();
    if (status != CM_SUCCESS) {
        if (status >= 0) {
            OMRUCM_Close();
        }
        OpenFailed(status);
    }
    try {
        return LocateTable();
    } catch (...) {
        End();
        throw;
    }
}

// The machine's table is read once, safely, and its bytes become the copy that every query
// then reads.
void Session::ReadIntoCopy(const std::string& path) {
    if (afterOpen != nullptr) {
        afterOpen();
    }
    const TableRead read = ReadTable(path);
    if (std::optional<Failure> failure = ReadFailure(path, read)) {
        throw *failure;
    }
    if (read.outcome != ReadOutcome::Read || !copy->Load(read.bytes)) {
        ExplainDefault(path, read.outcome);
        return;
    }
    copyBytes = read.bytes;
}

std::string Session::TableBytes() const {
    if (copy) {
        return copyBytes;
    }
    TableRead read = ReadTable(TablePath());
    return read.outcome == ReadOutcome::Read ? std::move(read.bytes) : std::string();
}

// The library opens the machine's table itself: for an edit, and for every command where no
// private copy can be made (Windows). The first OMRUCM_Initialize writes the default table
// where none loads, keeping a damaged one as its copy, as it does for every program.
void Session::OpenInPlace(bool readOnly, const std::optional<FileVersion>& damagedBefore) {
    const std::uint64_t started = FileClockStart();
    const CmStatus status = OMRUCM_Initialize();
    if (status < 0) {
        OpenFailed(status);
    }
    try {
        const std::string path = LocateTable();
        if (status == CM_SUCCESS) {
            ReportDamagedCopy(path, damagedBefore, started);
        } else {
            ExplainUnsaved(path, readOnly);
        }
        if (afterOpen != nullptr) {
            afterOpen();
        }
    } catch (...) {
        End();
        throw;
    }
}

Session::~Session() { End(); }

int Session::Write(bool force) {
    if (copy) {
        throw Failure{kExitFailure,
                      "internal error: a command that only reads tried to write the table; nothing written",
                      CM_WARN_NOTHING_WRITTEN};
    }
    if (Flush(force) == Flushed::kWritten) {
        return kExitSuccess;
    }
    throw Failure{kExitChangedMeanwhile,
                  "another process changed the table meanwhile; nothing written (--force overwrites its change)",
                  CM_WARN_NOTHING_WRITTEN};
}

Session::Outcome Session::Edit(const Scope& scope, const std::function<void()>& change) {
    const ReadHold hold(TablePath());
    std::set<std::string> named;
    if (!scope.guid.empty()) {
        named.insert(Upper(scope.guid));
    }
    Outcome outcome;
    outcome.before.installed = ReadInstalled(nullptr);
    ReadChoices(outcome.before, named);
    change();
    ReadChoices(outcome.after, named);
    outcome.after.installed = outcome.before.installed;
    outcome.changed = !SameChoices(outcome.before, outcome.after);
    if (outcome.changed) {
        Write(scope.force);
    }
    return outcome;  // unchanged: the hold drops the edit
}

bool Session::Apply(const std::function<bool()>& change) {
    if (copy) {
        change();
        return false;  // dropped when the session ends
    }
    const std::string path = TablePath();
    for (int attempt = 0; attempt < 20; ++attempt) {
        // Each attempt holds the version it works on; leaving the scope drops what was refused.
        const ReadHold hold(path);
        if (!change()) {
            return false;
        }
        if (Flush(false) == Flushed::kWritten) {
            return true;
        }
    }
    throw Failure{kExitChangedMeanwhile, "other processes keep changing the table; nothing written; try again",
                  CM_WARN_NOTHING_WRITTEN};
}

void CheckEdit(CmStatus status) {
    switch (status) {
    case CM_SUCCESS: return;
    case CM_ERROR_ALLOC: throw Failure{kExitFailure, "out of memory; nothing written", status};
    case CM_ERROR_SYSTEM: throw Failure{kExitFailure, "the table holds an entry that cannot be read", status};
    default: throw Failure{kExitFailure, "the library refused the change", status};
    }
}

Failure NotAGuid(const std::string& guid, CmStatus status) {
    return Failure{kExitUsage, "not a GUID string: " + guid, status};
}

}  // namespace omrucm
