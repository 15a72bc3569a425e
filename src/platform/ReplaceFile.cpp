// The atomic replace, written once for both builds over the primitives of FilePrimitives.h:
// a write of the table and the copy of a damaged one take the same steps, and a fault
// injected at any primitive's system call meets the same clean-up.
//
// The new content goes to a temporary file of a unique name in the target's folder, made
// exclusively and open to this account alone. It gets its content, a last-write time later
// than the replaced file's, and the original's owner and rights; it is flushed to stable
// storage and closed, and only then takes the target's name in one step. Until it has that
// name it stays marked as a living writer's, so that another writer's clean-up leaves it
// alone. Whatever fails, the target stays as it was and the temporary file goes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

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

// Copies what is left of the original into the temporary file; allocates nothing, so that
// no descriptor is left open by a failed allocation.
bool CopyContent(Original* original, Temporary* temporary) {
    char chunk[8192];
    for (;;) {
        std::size_t got = 0;
        if (!ReadOriginal(original, chunk, sizeof chunk, got)) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        if (!WriteTemporary(temporary, chunk, got)) {
            return false;
        }
    }
}

// The file a write takes its metadata from, closed when the write is over.
class OriginalFile {
public:
    explicit OriginalFile(Original* opened) : original(opened) {}
    ~OriginalFile() { CloseOriginal(original); }
    OriginalFile(const OriginalFile&) = delete;
    OriginalFile& operator=(const OriginalFile&) = delete;
    Original* Get() const { return original; }

private:
    Original* original;
};

// A write's temporary file: a new one of a unique name beside `target`, removed unless it
// took the target's name. Get() is null when no file could be made.
class TemporaryFile {
public:
    TemporaryFile(const std::string& target, const Original* original) {
        const std::size_t slash = LastSeparator(target);
        std::string path = target.substr(0, slash == std::string::npos ? 0 : slash + 1) + "." +
                           NameOf(target) + "." + std::string(kUniqueLength, 'X');
        for (int attempt = 0; attempt < kNameAttempts && temporary == nullptr; ++attempt) {
            FillUnique(&path[path.size() - kUniqueLength]);
            bool taken = false;
            temporary = CreateTemporary(path, original, taken);
            if (!taken) {
                return;
            }
        }
    }
    ~TemporaryFile() { ReleaseTemporary(temporary); }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    Temporary* Get() const { return temporary; }

private:
    Temporary* temporary = nullptr;
};

// Puts a new file at `target` whose content `fill` writes: `original` gives it its owner
// and rights (none for a new table), `replaced` the time it must be later than (none for a
// copy, which keeps no time of its own).
template <typename Fill>
bool WriteInPlaceOf(const std::string& target, const Original* original, const Original* replaced,
                    Fill fill) {
    const std::string directory = DirectoryOf(target);
    RemoveLeftovers(directory, NameOf(target));
    {
        const TemporaryFile temporary(target, original);
        Temporary* file = temporary.Get();
        // The rights come after the content and the time, so the file is never open to more
        // accounts than the original while it is written; one flush then stores them all.
        if (file == nullptr || !fill(file) ||
            (replaced != nullptr && !MakeLaterThan(file, replaced)) ||
            !TakeRights(file, original, directory) || !SyncTemporary(file) || !CloseWriting(file) ||
            !Commit(file, target, original)) {
            return false;
        }
    }
    SyncFolder(directory);
    return true;
}

}  // namespace

bool ReplaceFileContents(const char* path, const std::string& bytes) {
    std::string target;
    if (!FollowLinks(path, target)) {
        return false;
    }
    Original* found = nullptr;
    const Lookup lookup = OpenReplaced(target, found);
    const OriginalFile replaced(found);
    // Only a missing file may be written without knowing the one it replaces: its owner,
    // rights and time, which the new file must be later than.
    if (lookup == Lookup::Refused) {
        return false;
    }
    return WriteInPlaceOf(target, replaced.Get(), replaced.Get(), [&](Temporary* file) {
        return WriteTemporary(file, bytes.data(), bytes.size());
    });
}

bool KeepCopy(const char* path, const char* copyPath) {
    // The table file itself is never moved, so its path always names a whole file.
    const OriginalFile source(OpenCopied(path));
    if (source.Get() == nullptr) {
        return false;
    }
    return WriteInPlaceOf(copyPath, source.Get(), nullptr,
                          [&](Temporary* file) { return CopyContent(source.Get(), file); });
}

}  // namespace omru::platform
