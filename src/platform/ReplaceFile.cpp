// The atomic replace, written once for both builds over the primitives of FilePrimitives.h:
// a write of the table and the copy of a damaged one take the same steps, and a fault
// injected at any primitive's system call meets the same clean-up.
//
// The new content goes to a temporary file of a unique name in the target's folder, made
// exclusively and open to this account alone. It gets its content, a last-write time later
// than the replaced file's, and the original's owner and rights; it is flushed to stable
// storage and closed. All of that comes before the table's lock, which a writer then holds
// only to look at the file on disk and give the temporary file the target's name in one
// step (a writer that another overtook between the two keeps it for its next attempt, see
// ConflictManager::WriteTable); the folder is flushed after the lock is released. Until it has that
// name it stays marked as a living writer's, so that another writer's clean-up leaves it alone.
// Whatever fails, the target stays as it was and the temporary file goes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform/FilePrimitives.h"
#include "platform/Platform.h"

namespace omru::platform {

namespace files {

namespace {

constexpr std::size_t kUniqueLength = 6;
constexpr const char kUniqueAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kNameAttempts = 100;

}  // namespace

bool IsTemporaryName(const std::string& entry, const std::string& name) {
    const std::string prefix = "." + name + ".";
    if (entry.size() != prefix.size() + kUniqueLength ||
        entry.compare(0, prefix.size(), prefix) != 0) {
        return entry == prefix + "tmp";
    }
    for (std::size_t i = prefix.size(); i < entry.size(); ++i) {
        if (std::strchr(kUniqueAlphabet, entry[i]) == nullptr) {
            return false;
        }
    }
    return true;
}

}  // namespace files

// A write's temporary file, its target, and the file whose metadata it took.
struct PendingFile {
    std::string target;
    std::string directory;
    files::Original* original = nullptr;
    files::Temporary* temporary = nullptr;
    bool committed = false;
};

namespace {

using namespace files;

// The position of the last separator in `path`, or npos.
std::size_t LastSeparator(const std::string& path) {
    for (std::size_t i = path.size(); i > 0; --i) {
        if (IsSeparator(path[i - 1])) {
            return i - 1;
        }
    }
    return std::string::npos;
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = LastSeparator(path);
    if (slash == std::string::npos) {
        return ".";
    }
    return path.substr(0, slash == 0 ? 1 : slash);
}

std::string NameOf(const std::string& path) {
    const std::size_t slash = LastSeparator(path);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void FillUnique(char* letters) {
    unsigned char random[kUniqueLength];
    if (!RandomBytes(random, sizeof random)) {
        // No entropy yet: the exclusive create still keeps two writers apart.
        std::uint64_t mixed = NameNoise();
        for (unsigned char& byte : random) {
            mixed = mixed * 6364136223846793005u + 1442695040888963407u;
            byte = static_cast<unsigned char>(mixed >> 56);
        }
    }
    for (std::size_t i = 0; i < kUniqueLength; ++i) {
        letters[i] = kUniqueAlphabet[random[i] % (sizeof kUniqueAlphabet - 1)];
    }
}

// The file a write takes its metadata from, closed when the write is over.
struct OriginalCloser {
    void operator()(Original* original) const { CloseOriginal(original); }
};
using OriginalFile = std::unique_ptr<Original, OriginalCloser>;

// A new temporary file of a unique name beside `target`; null when none could be made.
Temporary* CreateBeside(const std::string& target, const Original* original) {
    const std::size_t slash = LastSeparator(target);
    std::string path = target.substr(0, slash == std::string::npos ? 0 : slash + 1) + "." +
                       NameOf(target) + "." + std::string(kUniqueLength, 'X');
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        FillUnique(&path[path.size() - kUniqueLength]);
        bool taken = false;
        Temporary* temporary = CreateTemporary(path, original, taken);
        if (temporary != nullptr || !taken) {
            return temporary;
        }
    }
    return nullptr;
}

struct PendingCloser {
    void operator()(PendingFile* file) const { FinishFile(file); }
};

// Writes `bytes` to a new temporary file for `target`: `original` gives it its owner and
// rights (none for a new table), `replaced` the time it must be later than (none for a copy,
// which keeps no time of its own); `rights`, where given, are the caller's instead. `error`,
// where given, receives the step that failed and the system's error, read at once, before
// the clean-up makes calls of its own. The rights come after the content and the time, so the
// file is never open to more accounts than the original while it is written; one flush then
// stores them all, and the close says whether everything was stored.
PendingFile* Prepare(const std::string& target, OriginalFile original, bool replacing,
                     const std::string& bytes, const FileRights* rights = nullptr,
                     SystemError* error = nullptr) {
    std::unique_ptr<PendingFile, PendingCloser> file(new PendingFile);
    file->target = target;
    file->directory = DirectoryOf(target);
    file->original = original.release();
    RemoveLeftovers(file->directory, NameOf(target));
    file->temporary = CreateBeside(target, file->original);
    Temporary* temporary = file->temporary;
    const auto done = [error](bool ok, const char* step) {
        if (!ok && error != nullptr) {
            *error = SystemError{LastSystemError(), step};
        }
        return ok;
    };
    if (!done(temporary != nullptr, "create a temporary file for") ||
        !done(WriteTemporary(temporary, bytes.data(), bytes.size()), "write") ||
        !done(!replacing || file->original == nullptr || MakeLaterThan(temporary, file->original),
              "set the time of") ||
        !done(rights != nullptr ? GiveRights(temporary, *rights)
                                : TakeRights(temporary, file->original, file->directory),
              "set the owner and rights of") ||
        !done(SyncTemporary(temporary), "flush") || !done(CloseWriting(temporary), "close")) {
        return nullptr;
    }
    return file.release();
}

}  // namespace

PendingFile* PrepareReplacement(const char* path, const std::string& bytes, FileVersion& replaced) {
    std::string target;
    if (!FollowLinks(path, target)) {
        return nullptr;
    }
    Original* found = nullptr;
    const Lookup lookup = OpenReplaced(target, found);
    OriginalFile original(found);
    // Only a missing file may be written without knowing the one it replaces: its owner,
    // rights and time, which the new file must be later than.
    if (lookup == Lookup::Refused) {
        return nullptr;
    }
    replaced = original ? VersionOfOriginal(original.get()) : kMissingFile;
    return Prepare(target, std::move(original), true, bytes);
}

PendingFile* PrepareCopy(const char* path, const std::string& bytes, const char* copyPath,
                         FileVersion& source) {
    std::string target;
    if (!FollowLinks(path, target)) {
        return nullptr;
    }
    OriginalFile original(OpenCopied(target));
    if (!original) {
        return nullptr;
    }
    source = VersionOfOriginal(original.get());
    return Prepare(copyPath, std::move(original), false, bytes);
}

PendingFile* PrepareFile(const char* path, const std::string& bytes, const FileRights& rights,
                         SystemError& error) {
    error = SystemError{};
    return Prepare(path, nullptr, false, bytes, &rights, &error);
}

bool RetargetReplacement(PendingFile* file, FileVersion& replaced) {
    Original* found = nullptr;
    const Lookup lookup = OpenReplaced(file->target, found);
    OriginalFile original(found);
    if (lookup == Lookup::Refused ||
        !RetakeFrom(file->temporary, original.get(), file->directory)) {
        return false;
    }
    replaced = original ? VersionOfOriginal(original.get()) : kMissingFile;
    CloseOriginal(file->original);
    file->original = original.release();
    return true;
}

bool CommitFile(PendingFile* file, FileVersion& written, SystemError* error) {
    file->committed = Commit(file->temporary, file->target, file->original);
    if (!file->committed && error != nullptr) {
        *error = SystemError{LastSystemError(), "rename the new file to"};
    }
    if (file->committed && !WrittenVersion(file->temporary, written)) {
        // The next look at the file then finds it changed: one load more, no write missed.
        written = kUnknownVersion;
    }
    return file->committed;
}

void RemoveLeftoversOf(const char* path) {
    const std::string target = path;
    RemoveLeftovers(DirectoryOf(target), NameOf(target));
}

void FinishFile(PendingFile* file) {
    if (file == nullptr) {
        return;
    }
    if (file->committed) {
        SyncFolder(file->directory);
    }
    ReleaseTemporary(file->temporary);
    CloseOriginal(file->original);
    delete file;
}

}  // namespace omru::platform
