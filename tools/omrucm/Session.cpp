#include "Session.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "Failures.h"
#include "Snapshot.h"

namespace omrucm {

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
        if (std::optional<Failure> failure = AccessFailure(Access::Write, path, status)) {
            throw *failure;
        }
        throw Failure{kExitFailure, std::string("cannot write the table file ") + path, status};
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

// The library could not write the default table in place of the file. With no file at all,
// a read-only command shows the default table and says so once; an edit goes on to its own
// write, which reports any failure.
void ExplainUnsaved(const std::string& path, bool readOnly) {
    const bool missing = !std::ifstream(path, std::ios::binary).is_open();
    if (missing && !readOnly) {
        return;
    }
    if (missing) {
        std::cerr << "omrucm: no table yet at " << path << "; the first edit creates it\n";
        return;
    }
    std::cerr << "omrucm: warning: the table file did not load and the default table in its place "
                 "could not be written; the file is left as it is ("
              << StatusName(CM_WARN_TABLE_NOT_SAVED) << ")\n";
}

// When the table file does not load, the library keeps it as ConflictTbl.xml.damaged before
// the default table takes its place. Only a copy made since this command began is its own
// to report.
void ReportDamagedTable(std::filesystem::file_time_type started) {
    char path[OMRUCM_PATH_BUFFER_SIZE];
    if (OMRUCM_GetConflictTableFilename(path) != CM_SUCCESS) {
        return;
    }
    const std::string copy = std::string(path) + ".damaged";
    std::error_code error;
    const auto written = std::filesystem::last_write_time(copy, error);
    // File times lag the clock by up to a tick of the system's (10 ms, 16 ms on Windows).
    if (!error && written >= started - std::chrono::milliseconds(20)) {
        std::cerr << "omrucm: warning: the table file did not load; it is kept as " << copy
                  << " and the default table took its place\n";
    }
}

}  // namespace

Session::Session(bool readOnly) {
    const auto started = std::filesystem::file_time_type::clock::now();
    const CmStatus status = OMRUCM_Initialize();
    if (status >= 0) {
        ReportDamagedTable(started);
    }
    switch (status) {
    case CM_SUCCESS: break;
    case CM_WARN_TABLE_NOT_SAVED: break;
    case CM_ERROR_SETUP:
        throw Failure{kExitFailure,
                      "cannot open the table: the data folder (Kestrune/OMRU below the all-users "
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
    try {
        const std::string path = TablePath();
        // A table this account may not read is not an empty one.
        if (std::optional<Failure> failure = AccessFailure(Access::Read, path, CM_ERROR_FILE_ACCESS)) {
            throw *failure;
        }
        if (status == CM_WARN_TABLE_NOT_SAVED) {
            ExplainUnsaved(path, readOnly);
        }
    } catch (...) {
        End();
        throw;
    }
}

Session::~Session() { End(); }

int Session::Write(bool force) {
    if (Flush(force) == Flushed::kWritten) {
        return kExitSuccess;
    }
    throw Failure{kExitChangedMeanwhile,
                  "another process changed the table meanwhile; nothing written (--force overwrites its change)",
                  CM_WARN_NOTHING_WRITTEN};
}

int Session::Edit(const Scope& scope, const std::function<void()>& change) {
    const ReadHold hold(TablePath());
    std::set<std::string> named;
    if (!scope.guid.empty()) {
        named.insert(Upper(scope.guid));
    }
    Snapshot before;
    ReadChoices(before, static_cast<std::size_t>(hold.fileSize) + 1, named);
    change();
    Snapshot after;
    ReadChoices(after, static_cast<std::size_t>(hold.fileSize) + scope.addedText + 1, named);
    if (SameChoices(before, after)) {
        return kExitSuccess;  // the hold drops the edit
    }
    return Write(scope.force);
}

bool Session::Apply(const std::function<bool(const ReadHold& hold)>& change) {
    const std::string path = TablePath();
    for (int attempt = 0; attempt < 20; ++attempt) {
        // Each attempt holds the version it works on; leaving the scope drops what was refused.
        const ReadHold hold(path);
        if (!change(hold)) {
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
