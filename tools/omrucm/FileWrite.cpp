/*
 * Wraps the platform's prepare, commit and finish calls in one object: the constructor prepares,
 * Commit gives the name, and the destructor calls FinishFile on each path, committed or not, also
 * with a null `pending`.
 */
#include "FileWrite.h"

#include "Failures.h"

namespace omrucm {

FileWrite::FileWrite(const std::string& path, const std::string& bytes, const FileRights& rights)
    : target(path), pending(omru::platform::PrepareFile(path.c_str(), bytes, rights, error)) {}

FileWrite::~FileWrite() { omru::platform::FinishFile(pending); }

bool FileWrite::Commit() {
    omru::platform::FileVersion written;
    return omru::platform::CommitFile(pending, written, &error);
}

std::string FileWrite::Failure() const { return SeamFailure(error, target); }

std::string WriteWholeFile(const std::string& path, const std::string& bytes, const FileRights& rights) {
    FileWrite file(path, bytes, rights);
    // Commit runs only after a successful preparation, so the message tells of the first step that
    // failed.
    return file.Prepared() && file.Commit() ? std::string() : file.Failure();
}

}  // namespace omrucm
