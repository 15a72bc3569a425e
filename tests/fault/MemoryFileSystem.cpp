/*
 * Serves the library's POSIX calls from memory, so that tests run without touching the disk and
 * can make a chosen call fail. Install fills the system call table with one answer per row; each
 * answer counts the call, asks whether a fault is due, and then hands over to the member of Calls
 * with the same name. Those members walk paths to nodes and reach open files through descriptors.
 * All of it works on one shared State without locking, so calls must come from one thread. Install
 * must run first, since its Reset makes the top folder; every later Reset ends all nodes,
 * descriptors and listings.
 */
#include "fault/MemoryFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/posix/SystemCalls.h"

namespace omru::fault::memory {

namespace {

// Above any descriptor the kernel hands out, so that a real call given one of these fails
// with EBADF rather than touching a real file.
constexpr int kFirstDescriptor = 1 << 24;
// Every node reports this one device, so two files are told apart by inode number alone.
constexpr dev_t kDevice = 0x6d656d;
// Nanoseconds since the epoch. A fixed start gives each run after a Reset the same times.
constexpr std::uint64_t kStartTime = 1700000000ull * 1000000000ull;
// Applied when a call creates a file: a mode of 0666 becomes 0644. The setup functions, such as
// PutFile, use their mode as given.
constexpr mode_t kUmask = 022;
// The links one path lookup may follow, nested ones included; the next one gives ELOOP.
constexpr int kMaxHops = 40;

// Expands to 0 +1 +1 and so on, one for each row of the table. It sizes the array of call counts,
// which is indexed by IoCall, so each IoCall value must lie below it.
constexpr std::size_t kCallKinds = 0
#define OMRU_MEMORY_COUNT(member, Name, Result, failure, parameters, arguments, printed, real, errors) +1
    OMRU_POSIX_SYSTEM_CALLS(OMRU_MEMORY_COUNT)
#undef OMRU_MEMORY_COUNT
    ;

// For states in which a real call would block for good or the caller broke a rule: an abort with a
// message shows up in a test, a hang does not.
[[noreturn]] void Stop(const char* what) {
    std::fprintf(stderr, "memory file system: %s\n", what);
    std::abort();
}

struct Description;

// A file, folder, link or FIFO. Nodes are freed only by Reset, even after their last name is gone,
// so the plain pointers in entries, parents and descriptions hold until then.
struct Node {
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    ino_t ino = 0;
    // The number of folder entries that name the node, kept by Enter and Leave. A folder counts
    // only its own entry here; Fill reports another number for it.
    nlink_t links = 0;
    // A file's content, or a link's target.
    std::string data;
    // A folder's entries, and the folder it is in.
    std::map<std::string, Node*, std::less<>> entries;
    // Null for the top folder, where ".." therefore leads back to itself.
    Node* parent = nullptr;
    // Nanoseconds since the epoch, already rounded to the granularity. Content and entries move
    // both times; mode, owner and link count move only the second.
    std::uint64_t modified = 0;
    std::uint64_t changed = 0;
    // Moves on at every change of the content.
    std::uint64_t generation = 0;
    // Open descriptions, not descriptors: a dup leaves it as it is.
    int opened = 0;
    // The flock: held by one open description of this process, or by another process.
    const Description* holder = nullptr;
    // Set by HoldLock, and cleared by a flock that waits or by EndOtherProcesses.
    bool heldElsewhere = false;
    // Run at most once, by the flock that has to wait for the other process.
    std::function<void()> whileWaited;
};

// What open() makes and dup() shares: the offset, the flags and the flock go with it.
struct Description {
    Node* node = nullptr;
    // As passed to open; read and write check the access mode in them.
    int flags = 0;
    // May lie past the end of the file when another descriptor truncated it. A read then returns
    // 0, and a write fills the gap with zeros.
    std::size_t offset = 0;
    // The descriptors that share this description. It starts at 1 for the one that Open makes
    // straight away.
    int references = 1;
};

// What a DIR pointer really points to here, so such a pointer must go only to the readdir and
// closedir of the table. The names are copied at opening: later changes to the folder do not show.
struct Listing {
    // Owned by the listing; closedir releases it.
    int fd = -1;
    std::vector<std::pair<std::string, unsigned char>> names;
    std::size_t next = 0;
    // The storage that readdir returns, overwritten by the next readdir on the same listing.
    dirent entry{};
};

// Everything the file system knows. The vectors own the nodes and descriptions through unique_ptr,
// so their addresses stay the same when a vector grows.
struct State {
    bool installed = false;
    bool root = false;
    // The effective group and the supplementary groups of the process, read once by Install.
    std::vector<gid_t> groups;
    Behaviour behaviour;
    // Set when a write filled the disk: the bytes the files may hold from then on.
    std::uint64_t fullAt = 0;
    std::vector<std::unique_ptr<Node>> nodes;
    std::vector<std::unique_ptr<Description>> descriptions;
    // After a dup, several descriptors map to one description.
    std::map<int, Description*> descriptors;
    // The descriptors that data was written through: a failed close of one loses that data.
    std::vector<int> writtenThrough;
    // Keyed by the listing's own address, so that a DIR pointer can be looked up before anything
    // is read through it.
    std::map<Listing*, std::unique_ptr<Listing>> listings;
    Node* top = nullptr;
    // Simulated nanoseconds. Only changes, clock reads and sleeps move it, not the passing of real
    // time.
    std::uint64_t clock = kStartTime;
    ino_t nextInode = 2;
    // Counts up and does not reuse a number before the next Reset, so a descriptor used after its
    // close gives EBADF instead of reaching another file.
    int nextDescriptor = kFirstDescriptor;
    // The generator state of getrandom. It must not be zero, because shifts and xors of zero yield
    // zero for good; Reset seeds it.
    std::uint64_t random = 0;
    bool armed = false;
    bool anyKind = false;
    IoCall faulted{};
    // Matching calls still to come, the failing one included.
    std::uint32_t left = 0;
    // Picks among the errors listed for the failing call, wrapping around at the end of the list.
    std::size_t errorIndex = 0;
    // The injected error of the call being answered, for the calls that fail in a way of
    // their own (close, closedir, write).
    int fault = 0;
    // Calls since the last Reset, by kind, whether they failed or not.
    std::uint64_t made[kCallKinds] = {};
};

// Made at first use, so it does not depend on the order in which globals are initialized.
State& S() {
    static State state;
    return state;
}

// ---- Time ---------------------------------------------------------------------------------

std::uint64_t Rounded(std::uint64_t nanoseconds) {
    // A granularity of 0 counts as 1, which avoids a division by zero. With a granularity of 1000,
    // the time 1234567 becomes 1234000.
    const std::uint64_t unit = std::max<std::uint64_t>(S().behaviour.granularity, 1);
    return nanoseconds - nanoseconds % unit;
}

// The time a change made now is stamped with.
std::uint64_t Stamp() {
    // The clock itself stays unrounded, so small ticks add up. With a tick of 4 and a granularity
    // of 10, three changes from 0 are stamped 0, 0 and 10: coarse times can hide a change.
    S().clock += S().behaviour.tick;
    return Rounded(S().clock);
}

// 1500000000 becomes 1 second and 500000000 nanoseconds. Nanoseconds is the way back.
struct timespec TimeOf(std::uint64_t nanoseconds) {
    struct timespec value {};
    value.tv_sec = static_cast<time_t>(nanoseconds / 1000000000u);
    value.tv_nsec = static_cast<long>(nanoseconds % 1000000000u);
    return value;
}

std::uint64_t Nanoseconds(const struct timespec& value) {
    return static_cast<std::uint64_t>(value.tv_sec) * 1000000000u + static_cast<std::uint64_t>(value.tv_nsec);
}

// ---- Nodes and descriptors -----------------------------------------------------------------

Node* NewNode(mode_t mode, uid_t owner, gid_t group) {
    // The new node has no name and is not open. Until Enter or Open is called on it, it does not
    // count as alive and its bytes take no room.
    auto node = std::make_unique<Node>();
    node->mode = mode;
    node->uid = owner;
    node->gid = group;
    node->ino = S().nextInode++;
    node->modified = node->changed = Stamp();
    S().nodes.push_back(std::move(node));
    return S().nodes.back().get();
}

// The group a file made in `folder` gets: the folder's where it has the set-group-id bit.
gid_t GroupFor(const Node* folder) { return (folder->mode & S_ISGID) != 0 ? folder->gid : ::getegid(); }

// The name must be free: an old entry would be overwritten without losing its link. Callers check
// for this or call Leave first.
void Enter(Node* folder, const std::string& name, Node* node) {
    folder->entries[name] = node;
    node->links += 1;
    // Also keeps ".." right when rename moves a folder elsewhere.
    if (S_ISDIR(node->mode)) {
        node->parent = folder;
    }
    folder->modified = folder->changed = Stamp();
}

// The name must be an entry of the folder, since the result of the search is used unchecked. Walk
// resolves "." and ".." without entries, so they do not qualify.
void Leave(Node* folder, const std::string& name) {
    const auto found = folder->entries.find(name);
    Node* node = found->second;
    folder->entries.erase(found);
    // At zero links the node still works through its open descriptors, as an unlinked file does on
    // POSIX.
    node->links -= 1;
    node->changed = Stamp();
    folder->modified = folder->changed = Stamp();
}

// An unlinked file goes on taking disk space until its last open description is gone.
bool Alive(const Node& node) { return node.links > 0 || node.opened > 0; }

// Counts the bytes of regular files only. It goes over nodes, not names, so a file with two hard
// links counts once.
std::uint64_t Used() {
    std::uint64_t used = 0;
    for (const auto& node : S().nodes) {
        if (S_ISREG(node->mode) && Alive(*node)) {
            used += node->data.size();
        }
    }
    return used;
}

// For calls whose failure value is -1. Those that return a pointer set errno themselves.
int Fail(int error) {
    errno = error;
    return -1;
}

// Returns null for a descriptor that is not open and leaves errno to the caller.
Description* Opened(int fd) {
    const auto found = S().descriptors.find(fd);
    return found == S().descriptors.end() ? nullptr : found->second;
}

// Leaves the reference count alone: Open starts it at 1, and dup raises it before coming here.
int NewDescriptor(Description* description) {
    const int fd = S().nextDescriptor++;
    S().descriptors[fd] = description;
    return fd;
}

// Checks no rights and no flags; OpenAt has done so by then.
int Open(Node* node, int flags) {
    auto description = std::make_unique<Description>();
    description->node = node;
    description->flags = flags;
    node->opened += 1;
    S().descriptions.push_back(std::move(description));
    return NewDescriptor(S().descriptions.back().get());
}

// Closes the descriptor; its open description goes with its last descriptor, and the flock
// with it.
int Release(int fd) {
    const auto found = S().descriptors.find(fd);
    if (found == S().descriptors.end()) {
        return Fail(EBADF);
    }
    Description* description = found->second;
    S().descriptors.erase(found);
    // Searched by close to see whether data was written through the descriptor, so close must look
    // before it calls this.
    auto& written = S().writtenThrough;
    written.erase(std::remove(written.begin(), written.end(), fd), written.end());
    // A dup still refers to the description, so the node stays open and the flock stays held.
    if (--description->references > 0) {
        return 0;
    }
    Node* node = description->node;
    // Must happen before the description is freed below, or the node would keep a dangling holder.
    if (node->holder == description) {
        node->holder = nullptr;
    }
    node->opened -= 1;
    auto& all = S().descriptions;
    // Frees the description; callers must not use a pointer to it after Release.
    all.erase(std::find_if(all.begin(), all.end(), [&](const auto& d) { return d.get() == description; }));
    return 0;
}

// ---- Rights ---------------------------------------------------------------------------------

constexpr int kRead = 4;
// These match the bits of one octal digit of a mode, so Permits can compare them with the shifted
// mode directly.
constexpr int kWrite = 2;
constexpr int kSearch = 1;

// Exactly one class decides, as on POSIX: an owner whom the mode denies does not fall back on the
// group's or others' bits. For 0640 and a group member the shift is 3, which leaves 4: reading is
// granted, writing is not. A wanted value of 0 always passes.
bool Permits(const Node* node, int wanted) {
    if (S().root) {
        // Root reads and writes anything; it runs or searches where anyone may.
        return (wanted & kSearch) == 0 || S_ISDIR(node->mode) || (node->mode & 0111) != 0;
    }
    const auto& groups = S().groups;
    int shift = 0;
    if (node->uid == ::geteuid()) {
        shift = 6;
    } else if (std::find(groups.begin(), groups.end(), node->gid) != groups.end()) {
        shift = 3;
    }
    const int granted = static_cast<int>((node->mode >> shift) & 7);
    return (granted & wanted) == wanted;
}

// Changing mode or times takes ownership; the right to write is not enough.
bool Owns(const Node* node) { return S().root || node->uid == ::geteuid(); }

// ---- Paths ----------------------------------------------------------------------------------

// Where a path leads: the folder of its last part, that part's name, and the node there (null
// when there is none, the folder existing).
struct Found {
    // Null after an error, as the node is.
    Node* folder = nullptr;
    std::string name;
    Node* node = nullptr;
    // An errno value, or 0. A missing last part is no error here: callers turn the null node into
    // ENOENT or create the file.
    int error = 0;
};

// Goes through the path part by part from the start, or from the top for an absolute path. Links
// are resolved by recursion, and the hop count is passed by reference so that nested links share
// one limit. Repeated and trailing slashes are skipped: "/a//b/" has the parts "a" and "b", and
// "b" is the last.
Found Walk(Node* start, std::string_view path, bool followLast, int& hops) {
    Found found;
    if (path.empty()) {
        found.error = ENOENT;
        return found;
    }
    Node* folder = path[0] == '/' ? S().top : start;
    std::size_t at = path.find_first_not_of('/');
    // Only slashes, so the path is the top folder itself. The name "." makes rename refuse it.
    if (at == std::string_view::npos) {
        found.folder = folder;
        found.name = ".";
        found.node = folder;
        return found;
    }
    while (at != std::string_view::npos) {
        // The search gives npos for a part with no slash after it; the minimum turns that into the
        // end of the path.
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string_view name = path.substr(at, end - at);
        // Moves on to the next part already, which tells whether this one is the last.
        at = path.find_first_not_of('/', end);
        const bool last = at == std::string_view::npos;
        if (!S_ISDIR(folder->mode)) {
            found.error = ENOTDIR;
            return found;
        }
        // Checked for each folder on the way, the one that holds the last part included.
        if (!Permits(folder, kSearch)) {
            found.error = EACCES;
            return found;
        }
        if (name.size() > 255) {
            found.error = ENAMETOOLONG;
            return found;
        }
        Node* next = nullptr;
        if (name == ".") {
            next = folder;
        } else if (name == "..") {
            next = folder->parent != nullptr ? folder->parent : folder;
        } else {
            const auto entry = folder->entries.find(name);
            next = entry == folder->entries.end() ? nullptr : entry->second;
        }
        // Missing halfway is an error. Missing at the end gives the folder and name, which is what
        // a caller needs to create the entry.
        if (next == nullptr) {
            if (!last) {
                found.error = ENOENT;
                return found;
            }
            found.folder = folder;
            found.name = name;
            return found;
        }
        // Links in the middle of a path are followed whatever the caller asked; only the last part
        // depends on it.
        if (S_ISLNK(next->mode) && (!last || followLast)) {
            // Also ends the recursion of a link that points to itself: 40 hops pass, the 41st
            // fails.
            if (++hops > kMaxHops) {
                found.error = ELOOP;
                return found;
            }
            // A relative target starts at the folder that holds the link, not where the walk
            // began.
            Found target = Walk(folder, next->data, true, hops);
            // For the last part, the folder and name are those of the target. An open with O_CREAT
            // through a dangling link thus creates the file the link points to.
            if (target.error != 0 || last) {
                return target;
            }
            if (target.node == nullptr) {
                found.error = ENOENT;
                return found;
            }
            next = target.node;
        }
        if (last) {
            found.folder = folder;
            found.name = name;
            found.node = next;
            return found;
        }
        folder = next;
    }
    return found;
}

// Starts a fresh hop count, so the limit holds for one path lookup.
Found Walk(Node* start, const char* path, bool followLast) {
    int hops = 0;
    return Walk(start, std::string_view(path), followLast, hops);
}

// The folder a call with `dirFd` starts from; null (errno set) when it names none.
Node* StartOf(int dirFd, const char* path) {
    // The top folder serves as the current directory, and an absolute path makes the descriptor
    // irrelevant, even one that is not open.
    if (dirFd == AT_FDCWD || path[0] == '/') {
        return S().top;
    }
    const Description* description = Opened(dirFd);
    if (description == nullptr) {
        errno = EBADF;
        return nullptr;
    }
    if (!S_ISDIR(description->node->mode)) {
        errno = ENOTDIR;
        return nullptr;
    }
    return description->node;
}

void Fill(struct stat* info, const Node& node) {
    // Gives the fields that are not set below a fixed value.
    std::memset(info, 0, sizeof *info);
    info->st_dev = kDevice;
    info->st_ino = node.ino;
    info->st_mode = node.mode;
    // Folders report fixed values for link count and size, whatever they hold.
    info->st_nlink = S_ISDIR(node.mode) ? 2 : node.links;
    info->st_uid = node.uid;
    info->st_gid = node.gid;
    info->st_size = S_ISDIR(node.mode) ? 4096 : static_cast<off_t>(node.data.size());
    info->st_blksize = 4096;
    // Units of 512 bytes, rounded up: 1 byte gives 1, 513 bytes give 2.
    info->st_blocks = static_cast<blkcnt_t>((info->st_size + 511) / 512);
    info->st_mtim = TimeOf(node.modified);
    info->st_ctim = TimeOf(node.changed);
    // No access time is kept, so reads leave all times unchanged.
    info->st_atim = TimeOf(node.modified);
}

// O_RDONLY is 0 on Linux and cannot be tested as a bit, hence the comparison of the whole access
// mode.
int WantedBy(int flags) {
    switch (flags & O_ACCMODE) {
    case O_WRONLY: return kWrite;
    case O_RDWR: return kRead | kWrite;
    default: return kRead;
    }
}

// Behind open, openat and opendir. The order of the checks decides which error a caller sees when
// several apply. A call that fails creates and truncates nothing.
int OpenAt(Node* start, const char* path, int flags, mode_t mode) {
    const bool writes = (flags & O_ACCMODE) != O_RDONLY;
    // O_TMPFILE contains the bit of O_DIRECTORY, so all its bits must be compared; a test for any
    // of them would catch plain folder opens.
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        if (S().behaviour.noUnnamedFiles) {
            return Fail(EOPNOTSUPP);
        }
        const Found found = Walk(start, path, true);
        if (found.error != 0) {
            return Fail(found.error);
        }
        if (found.node == nullptr) {
            return Fail(ENOENT);
        }
        if (!S_ISDIR(found.node->mode)) {
            return Fail(ENOTDIR);
        }
        if (!writes) {
            return Fail(EINVAL);
        }
        if (!Permits(found.node, kWrite | kSearch)) {
            return Fail(EACCES);
        }
        // Not entered in a folder: the file lives by its descriptor alone until linkat gives it a
        // name.
        Node* node = NewNode(S_IFREG | (mode & 07777 & ~kUmask), ::geteuid(), GroupFor(found.node));
        return Open(node, flags);
    }
    // O_EXCL counts only together with O_CREAT. The last link is then not followed, so even a
    // dangling link gives EEXIST.
    const bool exclusive = (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
    const Found found = Walk(start, path, (flags & O_NOFOLLOW) == 0 && !exclusive);
    if (found.error != 0) {
        return Fail(found.error);
    }
    Node* node = found.node;
    if (node == nullptr) {
        if ((flags & O_CREAT) == 0) {
            return Fail(ENOENT);
        }
        if (!Permits(found.folder, kWrite | kSearch)) {
            return Fail(EACCES);
        }
        node = NewNode(S_IFREG | (mode & 07777 & ~kUmask), ::geteuid(), GroupFor(found.folder));
        Enter(found.folder, found.name, node);
        // The new file's own mode is not checked, as on POSIX: a file created with 0400 can still
        // be written through this descriptor.
        return Open(node, flags);
    }
    if (exclusive) {
        return Fail(EEXIST);
    }
    // Reached only with O_NOFOLLOW, since the walk follows the last link otherwise.
    if (S_ISLNK(node->mode)) {
        return Fail(ELOOP);
    }
    if ((flags & O_DIRECTORY) != 0 && !S_ISDIR(node->mode)) {
        return Fail(ENOTDIR);
    }
    if (S_ISDIR(node->mode) && writes) {
        return Fail(EISDIR);
    }
    if (!Permits(node, WantedBy(flags))) {
        return Fail(EACCES);
    }
    if (S_ISFIFO(node->mode)) {
        // With a single thread nobody could open the other end, so a wait would not finish.
        if ((flags & O_NONBLOCK) == 0) {
            Stop("an open of a FIFO would wait for its other end");
        }
        // The FIFO has no reader, which a non-blocking open for writing reports. Opening it for
        // reading goes through.
        if ((flags & O_ACCMODE) == O_WRONLY) {
            return Fail(ENXIO);
        }
    }
    // Comes after the rights check. The generation moves on even when the file was empty already.
    if ((flags & O_TRUNC) != 0 && writes && S_ISREG(node->mode)) {
        node->data.clear();
        node->generation += 1;
        node->modified = node->changed = Stamp();
    }
    return Open(node, flags);
}

// The most bytes one read or write moves, to exercise callers' loops: with a limit of 3, a request
// for 10 moves 3. A limit of 0 means none.
std::size_t Transfer(std::size_t size) {
    const std::size_t limit = S().behaviour.transfer;
    return limit == 0 ? size : std::min(size, limit);
}

// Room for `more` bytes on the disk.
std::size_t Room(std::size_t more) {
    // The smaller of the two limits counts, and 0 means that one is not set. With a capacity of
    // 100, a disk full at 60 and 55 bytes used, 10 more bytes get room for 5.
    std::uint64_t capacity = S().behaviour.capacity;
    if (S().fullAt != 0) {
        capacity = capacity == 0 ? S().fullAt : std::min(capacity, S().fullAt);
    }
    if (capacity == 0) {
        return more;
    }
    const std::uint64_t used = Used();
    // The comparison comes first because the subtraction is unsigned; a capacity lowered below
    // what is in use leaves no room.
    return used >= capacity ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(more, capacity - used));
}

// The size must be at least 1, as a count of zero is reported as a full disk. Only growth needs
// room: with 10 bytes stored, an offset of 8, 6 bytes to write and room for 1, the end is 14, the
// growth 4 and the count 6 - (4 - 1) = 3. Two bytes overwrite and one is added.
ssize_t WriteAt(int fd, Description* description, const void* data, std::size_t size) {
    Node* node = description->node;
    const std::size_t offset = description->offset;
    const std::size_t end = offset + Transfer(size);
    const std::size_t growth = end > node->data.size() ? end - node->data.size() : 0;
    const std::size_t room = Room(growth);
    const std::size_t count = end - offset - (growth - room);
    if (count == 0) {
        return Fail(ENOSPC);
    }
    // A write at the end (nearly every one) appends: a resize would first fill with zeros
    // the bytes the copy then overwrites.
    if (offset == node->data.size()) {
        node->data.append(static_cast<const char*>(data), count);
    } else {
        if (offset + count > node->data.size()) {
            node->data.resize(offset + count);
        }
        std::memcpy(&node->data[offset], data, count);
    }
    node->generation += 1;
    description->offset += count;
    // Each descriptor is noted once; a failing close asks this list whether it has data to lose.
    auto& written = S().writtenThrough;
    if (std::find(written.begin(), written.end(), fd) == written.end()) {
        written.push_back(fd);
    }
    node->modified = node->changed = Stamp();
    return static_cast<ssize_t>(count);
}

// ---- The calls ------------------------------------------------------------------------------

// The calls of the table as this file system answers them, named as the table's members.
struct Calls {
    // Relative paths start at the top folder.
    static int open(const char* path, int flags, mode_t mode) { return OpenAt(S().top, path, flags, mode); }

    static int openat(int dirFd, const char* path, int flags, mode_t mode) {
        Node* start = StartOf(dirFd, path);
        return start == nullptr ? -1 : OpenAt(start, path, flags, mode);
    }

    static ssize_t read(int fd, void* data, size_t size) {
        Description* description = Opened(fd);
        if (description == nullptr || (description->flags & O_ACCMODE) == O_WRONLY) {
            return Fail(EBADF);
        }
        const Node* node = description->node;
        if (S_ISDIR(node->mode)) {
            return Fail(EISDIR);
        }
        // Covers an offset past the end too, so the subtraction below cannot wrap around. A FIFO
        // reads as ended.
        if (!S_ISREG(node->mode) || description->offset >= node->data.size()) {
            return 0;
        }
        const std::size_t count = std::min(Transfer(size), node->data.size() - description->offset);
        std::memcpy(data, node->data.data() + description->offset, count);
        description->offset += count;
        return static_cast<ssize_t>(count);
    }

    static ssize_t write(int fd, const void* data, size_t size) {
        Description* description = Opened(fd);
        if (description == nullptr || (description->flags & O_ACCMODE) == O_RDONLY) {
            return Fail(EBADF);
        }
        // No FIFO here has a reader. The error comes without the signal a real pipe would raise.
        if (!S_ISREG(description->node->mode)) {
            return Fail(EPIPE);
        }
        // A single byte has no half to store, so it takes the plain failure below.
        if (S().fault == ENOSPC && size > 1) {
            // A disk that fills up part-way: the call stores half, and the disk is full.
            const ssize_t written = WriteAt(fd, description, data, size / 2);
            // From now on writes that grow a file fail, while overwriting still works, until Reset
            // or SetBehaviour. At least 1, because 0 means that the disk has not filled.
            S().fullAt = std::max<std::uint64_t>(Used(), 1);
            return written;
        }
        if (S().fault != 0) {
            return Fail(S().fault);
        }
        // An empty write succeeds without touching the times or the generation.
        return size == 0 ? 0 : WriteAt(fd, description, data, size);
    }

    // Data is stored as soon as it is written, so only the descriptor is checked.
    static int fsync(int fd) { return Opened(fd) == nullptr ? Fail(EBADF) : 0; }

    static int close(int fd) {
        Description* description = Opened(fd);
        if (description == nullptr) {
            return Fail(EBADF);
        }
        if (S().fault != 0) {
            // A close that fails after writes lost them, as a file system that could not
            // store them does; the descriptor is released all the same.
            const auto& written = S().writtenThrough;
            // Must look before Release, which takes the descriptor off the list and may free the
            // description. The whole content is lost, not just the bytes written through this
            // descriptor.
            if (std::find(written.begin(), written.end(), fd) != written.end()) {
                description->node->data.clear();
                description->node->generation += 1;
            }
            Release(fd);
            // Sets errno last, so that the injected error is what the caller sees.
            return Fail(S().fault);
        }
        return Release(fd);
    }

    // All checks come before the first change, so a rename that fails leaves both names as they
    // were. Links are renamed themselves, not followed.
    static int rename(const char* from, const char* to) {
        const Found source = Walk(S().top, from, false);
        if (source.error != 0 || source.node == nullptr) {
            return Fail(source.error != 0 ? source.error : ENOENT);
        }
        const Found target = Walk(S().top, to, false);
        if (target.error != 0) {
            return Fail(target.error);
        }
        // These names lead to a node without being entries, so Leave could not remove them.
        if (source.name == "." || source.name == ".." || target.name == "." || target.name == "..") {
            return Fail(EBUSY);
        }
        if (!Permits(source.folder, kWrite | kSearch) || !Permits(target.folder, kWrite | kSearch)) {
            return Fail(EACCES);
        }
        // Two names of one file: POSIX has rename succeed and keep both.
        if (source.node == target.node) {
            return 0;
        }
        if (target.node != nullptr) {
            if (S_ISDIR(target.node->mode) && !S_ISDIR(source.node->mode)) {
                return Fail(EISDIR);
            }
            if (!S_ISDIR(target.node->mode) && S_ISDIR(source.node->mode)) {
                return Fail(ENOTDIR);
            }
            if (S_ISDIR(target.node->mode) && !target.node->entries.empty()) {
                return Fail(ENOTEMPTY);
            }
            // Takes the link from the replaced node; a descriptor open on it keeps reading the old
            // content.
            Leave(target.folder, target.name);
        }
        Node* moved = source.node;
        Leave(source.folder, source.name);
        // The node itself moves, so its inode, content, open descriptors and flock go along.
        Enter(target.folder, target.name, moved);
        return 0;
    }

    // Removes a link itself, not its target. Only the folder's rights count, not the file's.
    static int unlink(const char* path) {
        const Found found = Walk(S().top, path, false);
        if (found.error != 0 || found.node == nullptr) {
            return Fail(found.error != 0 ? found.error : ENOENT);
        }
        if (S_ISDIR(found.node->mode)) {
            return Fail(EISDIR);
        }
        if (!Permits(found.folder, kWrite | kSearch)) {
            return Fail(EACCES);
        }
        Leave(found.folder, found.name);
        return 0;
    }

    static int linkat(int fromDirFd, const char* from, int toDirFd, const char* to, int flags) {
        // The way an unnamed file gets its name: the path stands for an open descriptor of this
        // process and is answered without a walk.
        static constexpr std::string_view kSelf = "/proc/self/fd/";
        Node* node = nullptr;
        if (std::string_view(from).substr(0, kSelf.size()) == kSelf) {
            // Without /proc the path does not exist. The flag is required because the entries
            // there are links that must be followed to the file.
            const Description* description = S().behaviour.noProc ? nullptr : Opened(std::atoi(from + kSelf.size()));
            if (description == nullptr || (flags & AT_SYMLINK_FOLLOW) == 0) {
                return Fail(ENOENT);
            }
            node = description->node;
        } else {
            Node* start = StartOf(fromDirFd, from);
            if (start == nullptr) {
                return -1;
            }
            const Found source = Walk(start, from, (flags & AT_SYMLINK_FOLLOW) != 0);
            if (source.error != 0 || source.node == nullptr) {
                return Fail(source.error != 0 ? source.error : ENOENT);
            }
            node = source.node;
        }
        if (S_ISDIR(node->mode)) {
            return Fail(EPERM);
        }
        Node* start = StartOf(toDirFd, to);
        if (start == nullptr) {
            return -1;
        }
        // The last part is not followed, so a dangling link counts as existing.
        const Found target = Walk(start, to, false);
        if (target.error != 0) {
            return Fail(target.error);
        }
        if (target.node != nullptr) {
            return Fail(EEXIST);
        }
        if (!Permits(target.folder, kWrite | kSearch)) {
            return Fail(EACCES);
        }
        Enter(target.folder, target.name, node);
        // Enter stamps only the folder, but a new link changes the file's own status as well.
        node->changed = Stamp();
        return 0;
    }

    static int StatAt(Node* start, const char* path, struct stat* info, bool follow) {
        const Found found = Walk(start, path, follow);
        if (found.error != 0 || found.node == nullptr) {
            return Fail(found.error != 0 ? found.error : ENOENT);
        }
        Fill(info, *found.node);
        return 0;
    }

    static int stat(const char* path, struct stat* info) { return StatAt(S().top, path, info, true); }

    static int lstat(const char* path, struct stat* info) { return StatAt(S().top, path, info, false); }

    static int fstat(int fd, struct stat* info) {
        const Description* description = Opened(fd);
        if (description == nullptr) {
            return Fail(EBADF);
        }
        Fill(info, *description->node);
        return 0;
    }

    static int fstatat(int dirFd, const char* path, struct stat* info, int flags) {
        // Means the descriptor itself, of any type. Without the flag, an empty path ends in ENOENT
        // from Walk.
        if (path[0] == '\0' && (flags & AT_EMPTY_PATH) != 0) {
            return fstat(dirFd, info);
        }
        Node* start = StartOf(dirFd, path);
        return start == nullptr ? -1 : StatAt(start, path, info, (flags & AT_SYMLINK_NOFOLLOW) == 0);
    }

    static ssize_t readlink(const char* path, char* buffer, size_t size) {
        const Found found = Walk(S().top, path, false);
        if (found.error != 0 || found.node == nullptr) {
            return Fail(found.error != 0 ? found.error : ENOENT);
        }
        if (!S_ISLNK(found.node->mode)) {
            return Fail(EINVAL);
        }
        // Cuts the target to the buffer and adds no terminating zero, as POSIX has it; callers
        // must use the returned length.
        const std::size_t count = std::min(size, found.node->data.size());
        std::memcpy(buffer, found.node->data.data(), count);
        return static_cast<ssize_t>(count);
    }

    static int faccessat(int dirFd, const char* path, int mode, int flags) {
        Node* start = StartOf(dirFd, path);
        if (start == nullptr) {
            return -1;
        }
        const Found found = Walk(start, path, (flags & AT_SYMLINK_NOFOLLOW) == 0);
        if (found.error != 0 || found.node == nullptr) {
            return Fail(found.error != 0 ? found.error : ENOENT);
        }
        // F_OK sets none of these bits, which leaves 0: a node that was found then passes.
        const int wanted =
            ((mode & R_OK) != 0 ? kRead : 0) | ((mode & W_OK) != 0 ? kWrite : 0) | ((mode & X_OK) != 0 ? kSearch : 0);
        return Permits(found.node, wanted) ? 0 : Fail(EACCES);
    }

    // The descriptor must be an open folder, and from here on it belongs to the listing. Entries
    // come in the order of the map, sorted by name, so runs repeat exactly.
    static DIR* ListOpened(int fd) {
        auto listing = std::make_unique<Listing>();
        listing->fd = fd;
        const Node* folder = Opened(fd)->node;
        listing->names.emplace_back(".", DT_DIR);
        listing->names.emplace_back("..", DT_DIR);
        for (const auto& [name, node] : folder->entries) {
            const unsigned char type = S_ISDIR(node->mode)    ? DT_DIR
                                       : S_ISLNK(node->mode)  ? DT_LNK
                                       : S_ISFIFO(node->mode) ? DT_FIFO
                                                              : DT_REG;
            listing->names.emplace_back(name, type);
        }
        // Taken before the move, which leaves the unique_ptr empty.
        Listing* made = listing.get();
        S().listings[made] = std::move(listing);
        return reinterpret_cast<DIR*>(made);
    }

    static DIR* opendir(const char* path) {
        const int fd = OpenAt(S().top, path, O_RDONLY | O_DIRECTORY, 0);
        return fd < 0 ? nullptr : ListOpened(fd);
    }

    // Hands the caller's descriptor over to the listing: it is released by closedir and must not
    // be closed as well.
    static DIR* fdopendir(int fd) {
        const Description* description = Opened(fd);
        if (description == nullptr) {
            errno = EBADF;
            return nullptr;
        }
        if (!S_ISDIR(description->node->mode)) {
            errno = ENOTDIR;
            return nullptr;
        }
        return ListOpened(fd);
    }

    // Looks the address up without reading through it, so a listing that was closed before stops
    // the program with a message.
    static Listing* ListingOf(DIR* dir) {
        const auto found = S().listings.find(reinterpret_cast<Listing*>(dir));
        if (found == S().listings.end()) {
            Stop("a folder listing that is not open");
        }
        return found->second.get();
    }

    static struct dirent* readdir(DIR* dir) {
        Listing* listing = ListingOf(dir);
        // The end leaves errno untouched, which is how callers tell it from a failure.
        if (listing->next == listing->names.size()) {
            return nullptr;
        }
        const auto& [name, type] = listing->names[listing->next++];
        listing->entry = dirent{};
        // The same number for all entries: a caller that needs a file's inode must stat it.
        listing->entry.d_ino = 1;
        listing->entry.d_type = type;
        listing->entry.d_reclen = sizeof listing->entry;
        std::snprintf(listing->entry.d_name, sizeof listing->entry.d_name, "%s", name.c_str());
        return &listing->entry;
    }

    static int closedir(DIR* dir) {
        Listing* listing = ListingOf(dir);
        // Before the erase, which frees the listing that holds the descriptor.
        Release(listing->fd);
        S().listings.erase(listing);
        // A close that reports an error has still released the listing.
        return S().fault != 0 ? Fail(S().fault) : 0;
    }

    static int fchown(int fd, uid_t owner, gid_t group) {
        Description* description = Opened(fd);
        if (description == nullptr) {
            return Fail(EBADF);
        }
        Node* node = description->node;
        const bool ownerKept = owner == static_cast<uid_t>(-1) || owner == node->uid;
        const auto& groups = S().groups;
        // Without root, an owner may pass a file only to a group the process is in. The value -1
        // keeps what is there, as does naming the present owner or group.
        const bool groupAllowed = group == static_cast<gid_t>(-1) || group == node->gid ||
                                  std::find(groups.begin(), groups.end(), group) != groups.end();
        if (!S().root && (!ownerKept || !groupAllowed || node->uid != ::geteuid())) {
            return Fail(EPERM);
        }
        if (owner != static_cast<uid_t>(-1)) {
            node->uid = owner;
        }
        if (group != static_cast<gid_t>(-1)) {
            node->gid = group;
        }
        node->changed = Stamp();
        return 0;
    }

    static int fchmod(int fd, mode_t mode) {
        Description* description = Opened(fd);
        if (description == nullptr) {
            return Fail(EBADF);
        }
        Node* node = description->node;
        if (!Owns(node)) {
            return Fail(EPERM);
        }
        // Keeps the type bits; losing them would turn a file into something no call recognizes.
        node->mode = (node->mode & S_IFMT) | (mode & 07777);
        node->changed = Stamp();
        return 0;
    }

    static int futimens(int fd, const struct timespec* times) {
        Description* description = Opened(fd);
        if (description == nullptr) {
            return Fail(EBADF);
        }
        Node* node = description->node;
        if (!Owns(node)) {
            return Fail(EPERM);
        }
        // One stamp for both times, so that they agree when the modification time is set to now.
        const std::uint64_t now = Stamp();
        // The null test comes first, as null means now and has no second element. The first
        // element, the access time, is ignored.
        if (times == nullptr || times[1].tv_nsec == UTIME_NOW) {
            node->modified = now;
        } else if (times[1].tv_nsec != UTIME_OMIT) {
            node->modified = Rounded(Nanoseconds(times[1]));
        }
        node->changed = now;
        return 0;
    }

    // Shared locks are taken as exclusive ones: the library takes no other.
    static int flock(int fd, int operation) {
        Description* description = Opened(fd);
        if (description == nullptr) {
            return Fail(EBADF);
        }
        Node* node = description->node;
        // Unlocking through another description leaves the holder's lock alone.
        if ((operation & LOCK_UN) != 0) {
            if (node->holder == description) {
                node->holder = nullptr;
            }
            return 0;
        }
        // Taking a lock again through the same description succeeds, also through a dup, which
        // shares it.
        if (node->holder == description || (node->holder == nullptr && !node->heldElsewhere)) {
            node->holder = description;
            return 0;
        }
        if ((operation & LOCK_NB) != 0) {
            return Fail(EWOULDBLOCK);
        }
        // Only this thread could release the lock, so the wait would not end.
        if (!node->heldElsewhere) {
            Stop("a flock would wait for a lock that this process holds itself");
        }
        // The other process does its work while this one waits, then lets go.
        const std::function<void()> work = std::move(node->whileWaited);
        // A moved-from function is in an unspecified state; this makes sure that the work cannot
        // run a second time.
        node->whileWaited = nullptr;
        // Cleared before the work runs, so the work finds the lock free. The caller becomes the
        // holder only afterwards.
        node->heldElsewhere = false;
        if (work) {
            work();
        }
        node->holder = description;
        return 0;
    }

    static int clockGettime(clockid_t, struct timespec* now) {
        // Reading the clock moves it, so a loop that polls for a deadline ends as long as the tick
        // is not 0. The kind of clock is ignored and the time is not rounded.
        S().clock += S().behaviour.tick;
        *now = TimeOf(S().clock);
        return 0;
    }

    // Returns at once and moves the clock instead, so waits and timeouts take no real time.
    static int nanosleep(const struct timespec* interval, struct timespec* left) {
        S().clock += Nanoseconds(*interval);
        if (left != nullptr) {
            *left = timespec{};
        }
        return 0;
    }

    // The real call, as its stream lives in memory and needs no file.
    static FILE* openMemstream(char** buffer, size_t* size) { return ::open_memstream(buffer, size); }

    static int dup(int fd) {
        Description* description = Opened(fd);
        if (description == nullptr) {
            return Fail(EBADF);
        }
        // The copy shares offset, flags and flock, and the description lasts until both are
        // closed.
        description->references += 1;
        return NewDescriptor(description);
    }

    // A shift and xor generator with a fixed seed: the same calls after a Reset give the same
    // bytes, so temporary names and failures can be repeated.
    static ssize_t getrandom(void* buffer, size_t size, unsigned int) {
        auto* bytes = static_cast<unsigned char*>(buffer);
        for (std::size_t i = 0; i < size; ++i) {
            std::uint64_t& x = S().random;
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            bytes[i] = static_cast<unsigned char>(x >> 24);
        }
        return static_cast<ssize_t>(size);
    }

    // The files carry no access control list beyond their mode bits, and no other attributes.
    static int copyPermissions(const char*, int fromFd, const char*, int toFd) {
        const Description* from = Opened(fromFd);
        Description* to = Opened(toFd);
        if (from == nullptr || to == nullptr) {
            return Fail(EBADF);
        }
        if (!Owns(to->node)) {
            return Fail(EPERM);
        }
        // Copies the nine permission bits only: from 0644 to 04600 gives 04644.
        to->node->mode = (to->node->mode & ~static_cast<mode_t>(0777)) | (from->node->mode & 0777);
        to->node->changed = Stamp();
        return 0;
    }

    static int copyAttributes(const char*, int fromFd, const char*, int toFd) {
        // With no attributes to copy, only the descriptors can be wrong.
        return Opened(fromFd) == nullptr || Opened(toFd) == nullptr ? Fail(EBADF) : 0;
    }
};

// ---- Faults ---------------------------------------------------------------------------------

// The error to fail this call with, or 0.
int Injected(IoCall call) {
    State& state = S();
    state.made[static_cast<std::size_t>(call)] += 1;
    // The order matters: the countdown runs only when armed and only for a matching call. With 3
    // left, the first two calls bring it to 2 and 1 and pass; the third brings it to 0 and fails.
    if (!state.armed || (!state.anyKind && call != state.faulted) || --state.left > 0) {
        return 0;
    }
    // One fault for each arming, so the library's clean-up after it meets working calls.
    state.armed = false;
    const std::vector<int> errors = InterestingErrors(call);
    // Index 5 with three errors picks number 2. A call without listed errors fails with EIO.
    return errors.empty() ? EIO : errors[state.errorIndex % errors.size()];
}

// The calls that fail in a way of their own: the others return their failure value.
bool FailsItsOwnWay(IoCall call) { return call == IoCall::Close || call == IoCall::Closedir || call == IoCall::Write; }

[[noreturn]] void Unanswered(const char* printed) {
    std::fprintf(stderr, "memory file system: no answer for %s\n", printed);
    std::abort();
}

// Each row's entry in the table: the fault, then the call as this file system answers it.
// A row that Calls has no member for stops the program when it is called.
#define OMRU_MEMORY_CALL(member, Name, Result, failure, parameters, arguments, printed, real, errors) \
    template <typename Answers>                                                                       \
    Result Answer##Name parameters {                                                                  \
        const int error = Injected(IoCall::Name);                                                     \
        if (error != 0 && !FailsItsOwnWay(IoCall::Name)) {                                            \
            errno = error;                                                                            \
            return failure;                                                                           \
        }                                                                                             \
        S().fault = error;                                                                            \
        if constexpr (requires { Answers::member arguments; }) {                                      \
            return Answers::member arguments;                                                         \
        } else {                                                                                      \
            Unanswered(printed);                                                                      \
        }                                                                                             \
    }
// Close, closedir and write read the error from the shared state, so each answer that goes through
// sets it anew, to 0 when there is none. The answers are templates because a requires test on a
// missing member gives false only where it depends on a template parameter.
OMRU_POSIX_SYSTEM_CALLS(OMRU_MEMORY_CALL)
#undef OMRU_MEMORY_CALL

void Place(const std::string& path, Node* node) {
    const Found found = Walk(S().top, path.c_str(), false);
    if (found.error != 0 || found.folder == nullptr) {
        return;
    }
    // The old node must lose its link first, as Enter would overwrite the entry without counting.
    if (found.node != nullptr) {
        Leave(found.folder, found.name);
    }
    Enter(found.folder, found.name, node);
}

// The folder that is to hold the path's last part: "/a/b" gives "/a", and "/a" gives "/". The path
// must contain a slash. Links on the way are followed.
Node* Folder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const Found found = Walk(S().top, (slash == 0 ? std::string("/") : path.substr(0, slash)).c_str(), true);
    return found.error == 0 && found.node != nullptr && S_ISDIR(found.node->mode) ? found.node : nullptr;
}

}  // namespace

void Install() {
    State& state = S();
    // A second call changes nothing and keeps the files; a fresh start takes a Reset.
    if (state.installed) {
        return;
    }
    state.root = ::geteuid() == 0;
    // Added by itself because getgroups need not include the effective group.
    state.groups.push_back(::getegid());
    gid_t more[256];
    const int count = ::getgroups(256, more);
    // A failed getgroups returns -1, which counts as no groups.
    state.groups.insert(state.groups.end(), more, more + std::max(count, 0));
    platform::posix::SystemCalls& calls = platform::posix::Sys();
#define OMRU_MEMORY_INSTALL(member, Name, Result, failure, parameters, arguments, printed, real, errors) \
    calls.member = Answer##Name<Calls>;
    OMRU_POSIX_SYSTEM_CALLS(OMRU_MEMORY_INSTALL)
#undef OMRU_MEMORY_INSTALL
    state.installed = true;
    // Makes the top folder, without which no path can be walked.
    Reset(Behaviour{});
}

// Ends all files, descriptors and pointers handed out before, and disarms any fault. The table
// entries and the user's groups stay.
void Reset(const Behaviour& behaviour) {
    State& state = S();
    // Everything freed, the vectors' buffers too: a run that ends with a Reset holds no
    // memory that the fuzzer could take for a leak.
    state.listings.clear();
    state.descriptors.clear();
    std::vector<int>().swap(state.writtenThrough);
    std::vector<std::unique_ptr<Description>>().swap(state.descriptions);
    std::vector<std::unique_ptr<Node>>().swap(state.nodes);
    state.behaviour = behaviour;
    state.fullAt = 0;
    state.clock = kStartTime;
    state.nextInode = 2;
    state.nextDescriptor = kFirstDescriptor;
    state.random = 0x9E3779B97F4A7C15u;
    state.armed = false;
    state.fault = 0;
    std::fill(std::begin(state.made), std::end(state.made), 0);
    // Comes after the clock, the inode counter and the behaviour, since NewNode uses all three.
    // The folder belongs to root with 0755, so under another user only the setup functions can add
    // to it.
    state.top = NewNode(S_IFDIR | 0755, 0, 0);
    // Set by hand, because the top folder is entered in no other.
    state.top->links = 1;
}

// Keeps files and descriptors, but frees a disk that an injected fault had filled.
void SetBehaviour(const Behaviour& behaviour) {
    S().behaviour = behaviour;
    S().fullAt = 0;
}

// Refers to the live settings, so a later SetBehaviour or Reset shows through it.
const Behaviour& CurrentBehaviour() { return S().behaviour; }

// Like the other setup functions, it ignores write rights and the umask and replaces what is at
// the path. The parent must exist.
bool MakeFolder(const std::string& path, mode_t mode) {
    if (Folder(path) == nullptr) {
        return false;
    }
    Place(path, NewNode(S_IFDIR | mode, ::geteuid(), ::getegid()));
    return true;
}

// The capacity is not checked, so a test can start with a disk that is over-full.
bool PutFile(const std::string& path, std::string bytes, mode_t mode, uid_t owner) {
    Node* folder = Folder(path);
    if (folder == nullptr) {
        return false;
    }
    Node* node = NewNode(S_IFREG | mode, owner, GroupFor(folder));
    node->data = std::move(bytes);
    Place(path, node);
    return true;
}

// The target is stored unchecked, so links may dangle or form loops.
bool PutLink(const std::string& path, const std::string& target, uid_t owner) {
    Node* folder = Folder(path);
    if (folder == nullptr) {
        return false;
    }
    Node* node = NewNode(S_IFLNK | 0777, owner, GroupFor(folder));
    node->data = target;
    Place(path, node);
    return true;
}

bool PutFifo(const std::string& path) {
    Node* folder = Folder(path);
    if (folder == nullptr) {
        return false;
    }
    Place(path, NewNode(S_IFIFO | 0644, ::geteuid(), GroupFor(folder)));
    return true;
}

bool Remove(const std::string& path) {
    const Found found = Walk(S().top, path.c_str(), false);
    // The top folder and folders with entries are refused, which keeps every remaining node
    // reachable by its path.
    if (found.error != 0 || found.node == nullptr || found.node == S().top ||
        (S_ISDIR(found.node->mode) && !found.node->entries.empty())) {
        return false;
    }
    Leave(found.folder, found.name);
    return true;
}

bool Look(const std::string& path, FileState& state) {
    const Found found = Walk(S().top, path.c_str(), false);
    if (found.error != 0 || found.node == nullptr || !S_ISREG(found.node->mode)) {
        return false;
    }
    // Points into the node instead of copying: the content changes with later writes, and the
    // pointer dies with the next Reset.
    state = FileState{&found.node->data, found.node->ino, found.node->generation, found.node->modified};
    return true;
}

bool ReadFile(const std::string& path, std::string& bytes) {
    const Found found = Walk(S().top, path.c_str(), false);
    if (found.error != 0 || found.node == nullptr || !S_ISREG(found.node->mode)) {
        return false;
    }
    bytes = found.node->data;
    return true;
}

// Sorted names without "." and "..". A missing path gives the same empty result as an empty
// folder.
std::vector<std::string> List(const std::string& path) {
    std::vector<std::string> names;
    const Found found = Walk(S().top, path.c_str(), true);
    if (found.error == 0 && found.node != nullptr) {
        for (const auto& entry : found.node->entries) {
            names.push_back(entry.first);
        }
    }
    return names;
}

bool SetModified(const std::string& path, std::uint64_t nanoseconds) {
    const Found found = Walk(S().top, path.c_str(), true);
    if (found.error != 0 || found.node == nullptr) {
        return false;
    }
    // Rounded like any stored time, so the value read back may be lower than the one given.
    found.node->modified = Rounded(nanoseconds);
    found.node->changed = Stamp();
    return true;
}

bool Modified(const std::string& path, std::uint64_t& nanoseconds) {
    // Does not follow a last link, while SetModified does.
    const Found found = Walk(S().top, path.c_str(), false);
    if (found.error != 0 || found.node == nullptr) {
        return false;
    }
    nanoseconds = found.node->modified;
    return true;
}

// Reads the clock without moving it, unlike clockGettime.
std::uint64_t Now() { return S().clock; }

// Includes the descriptors of open listings, so a count above the expected one shows a leak of
// either kind.
std::size_t OpenDescriptors() { return S().descriptors.size(); }

bool HoldLock(const std::string& path, std::function<void()> whileWaited) {
    const Found found = Walk(S().top, path.c_str(), true);
    // A lock this process holds already cannot be given to another one. Calling again while it is
    // held elsewhere replaces the work.
    if (found.error != 0 || found.node == nullptr || found.node->holder != nullptr) {
        return false;
    }
    found.node->heldElsewhere = true;
    found.node->whileWaited = std::move(whileWaited);
    return true;
}

// Frees the locks and drops the work without running it.
void EndOtherProcesses() {
    for (const auto& node : S().nodes) {
        node->heldElsewhere = false;
        node->whileWaited = nullptr;
    }
}

// Counts from now: 1 fails the next call of this kind, 0 arms nothing. It replaces a fault armed
// before.
void FailCall(IoCall call, std::uint32_t nth, std::size_t errorIndex) {
    State& state = S();
    state.armed = nth > 0;
    state.anyKind = false;
    state.faulted = call;
    state.left = nth;
    state.errorIndex = errorIndex;
}

void FailAnyCall(std::uint32_t nth, std::size_t errorIndex) {
    FailCall(IoCall{}, nth, errorIndex);
    // Must follow FailCall, which clears it. The kind passed above is then ignored.
    S().anyKind = true;
}

void Disarm() { S().armed = false; }

std::size_t CallKinds() { return kCallKinds; }

std::uint64_t CallsMade(IoCall call) { return S().made[static_cast<std::size_t>(call)]; }

}  // namespace omru::fault::memory
