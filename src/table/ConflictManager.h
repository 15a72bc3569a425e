// The per-process owner of the conflict table: its document, where the file lives, the
// version of the file this process last loaded or wrote, and whether the document holds
// changes that the file lacks. Every operation runs while the caller holds the lock around
// every call; the object has no lock of its own. Only a write takes the table's lock, which
// keeps the writers of every process apart (see Flush).
#ifndef OMRU_TABLE_CONFLICT_MANAGER_H
#define OMRU_TABLE_CONFLICT_MANAGER_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <tinyxml.h>

#include "omruConfMgr.h"
#include "platform/Platform.h"
#include "table/QueryIndex.h"

namespace omru {

// Running out of memory. TinyXML, std::string and the platform functions that allocate
// (Platform.h names them) report a failed allocation by throwing std::bad_alloc, and a read
// of the table file that finds the system short of memory throws it too, or
// platform::NoDescriptorLeft when the system has no descriptor to give (the file may be fine
// either way); nothing throws anything else. The exception leaves the operation, and the call
// frame calls RecoverFromException and answers CM_ERROR_ALLOC. So at every allocation an operation
// keeps the table fit to be written:
// - A new element is built whole, attributes included, while a unique_ptr holds it, and is
//   linked once nothing can fail (CreateHandler). Only an update of an existing handler can
//   stop half-way, with the values written so far in place.
// - TinyXML links a new attribute into its element before it copies the name and the value
//   in. A failed name copy leaves a nameless attribute, which RecoverFromException removes;
//   a failed value copy leaves an empty one, which the operation that wrote it removes.
// - SetOmruEnabled links its Disabled_Omru entry before it writes the clsid, and
//   SetOmruPreferred writes on the root, because only a write inside the document can set
//   the document's error state: the write check (WriteFailed) sees a failure of a TinyXML
//   that reports it there instead of throwing. Either way of failing, both take back what
//   they added: an entry without its clsid would disable nothing, and an empty preferred
//   mark would name no implementation.
// - A load cut short leaves a half-built document. LoadTable marks it as under way until the
//   load completes, and RecoverFromException then drops it with the dirty flag cleared and
//   the version unknown: no flush writes it, and the next refreshing call loads again.
// RecoverFromException repairs only these leftovers and clears the error state; what an
// operation completed before the exception stays.
//
// The query index (QueryIndex.h) describes the document's resources and disabled entries as
// they were when it was built, so it must never outlive a change of them; unsaved changes
// or not, it answers while it is there. An edit has to set the dirty flag, or its change
// would never reach the file, and setting the flag drops the index (SetDirty, which loads
// and writes use too): so no edit can leave a stale index behind unless it says so. Two
// kinds of edit say so (SetDirtyKeepingIndex): those that change nothing the index
// describes (the preferred mark, the store-conflicts-only setting when nothing is pruned),
// and CreateHandler, which tells the index what it changed, so that a run of additions
// costs no walk of the table each. The index is also dropped whenever the document is
// cleared for a load or the default table (ClearDocument), and by RecoverFromException.
class ConflictManager {
public:
    // The capacity of tablePath, terminating zero included; longer paths count as a failed
    // folder lookup so that no 256-byte caller buffer is ever overrun.
    static constexpr std::size_t kPathCapacity = OMRUCM_PATH_BUFFER_SIZE;

    explicit ConflictManager(CmStatus& status);
    ~ConflictManager() = default;
    ConflictManager(const ConflictManager&) = delete;
    ConflictManager& operator=(const ConflictManager&) = delete;

    // ---- Document lifecycle ----
    CmStatus LocateTableFile(char* path) const;
    // 1 when the file at the table path is not the version this process last loaded or wrote
    // (or found at construction), else 0.
    CmBoolean HasFileChanged() const;
    CmStatus Reload();
    CmStatus ClearEntireTable();
    CmStatus Flush(std::uint16_t flushMode, CmBoolean* fileChanged);
    CmStatus GetIsDirty(CmBoolean* isDirty) const;

    // After std::bad_alloc escaped an operation: see "Running out of memory" above.
    void RecoverFromException();

    // ---- Resource queries ----
    CmStatus GetResourceCount(std::int32_t* resourceCount);
    CmStatus QueryResource(std::int32_t resourceIndex, std::uint16_t* interfaceType,
                           std::uint16_t* interfaceNumber, char* sessionType,
                           std::uint16_t* handlerCount);
    CmStatus QueryResourceHandler(std::int32_t resourceIndex, std::int32_t handlerIndex,
                                  char* clsid, CmBoolean* userSpecified, char* comments);
    CmStatus FindChosenHandler(std::uint16_t interfaceType, std::uint16_t interfaceNumber,
                               const char* sessionType, char* clsid, CmBoolean* userSpecified);

    // ---- Handler edits ----
    CmStatus CreateHandler(std::uint16_t interfaceType, std::uint16_t interfaceNumber,
                           const char* sessionType, const char* clsid, std::uint16_t userSpecified,
                           const char* comments);
    CmStatus DeleteHandler(std::uint16_t interfaceType, std::uint16_t interfaceNumber,
                           const char* sessionType, const char* clsid);
    CmStatus DeleteHandlerByGUID(const char* clsid);
    CmStatus DeleteResourceByIndex(std::int32_t resourceIndex);
    CmStatus ClearResourceHandlersFromTable();
    CmStatus GetStoreConflictsOnly(CmBoolean* storeConflictsOnly);
    CmStatus SetStoreConflictsOnly(std::uint16_t storeConflictsOnly);

    // ---- Disabled and preferred implementations ----
    CmStatus GetOmruEnabled(const char* clsid, CmBoolean* enabled);
    CmStatus SetOmruEnabled(const char* clsid, std::uint16_t enabled);
    CmStatus SetOmruPreferred(const char* preferredOmru);
    CmStatus GetOmruPreferred(char* preferredOmru);

    // ---- Table access helpers ----
    // The first element of the document, whatever its name; null only when the default
    // table could not be built for lack of memory.
    TiXmlElement* TableRoot();
    // Through the index when there is one (counted as a lookup, see QueryIndex::AskedAgain).
    TiXmlElement* FindDisabledEntry(const char* clsid);

private:
    // The index of the document, built by the second lookup since the document last
    // changed; null before that, when memory ran out building it, or when the table's keys
    // defeat its hash: the walks answer then.
    QueryIndex* Index();
    TiXmlElement* DisabledEntry(const QueryIndex* indexed, const char* clsid);
    // The only ways the dirty flag and the document are set anew; all but the second drop
    // the index (see "The query index" above).
    void SetDirty(std::uint8_t value) {
        dirty = value;
        index.Drop();
    }
    void SetDirtyKeepingIndex() { dirty = 1; }
    void ClearDocument() {
        document.Clear();
        index.Drop();
    }

    // Field order mirrors the record the table is kept in. The recorded version stands where
    // the last-write time stood: the version of the file this process last loaded or wrote,
    // or the one construction found there (see HasFileChanged).
    platform::FileVersion recordedVersion = platform::kMissingFile;
    TiXmlDocument document;
    std::uint8_t dirty = 0;
    char tablePath[kPathCapacity] = {};
    // Set once a load showed TinyXML a text beginning with the byte-order mark: from then
    // on the document's SaveFile writes the mark (see RenderDocument).
    bool byteOrderMarkRead = false;
    // Set while a load runs: see "Running out of memory" above.
    bool loadUnderWay = false;
    // The version of the file this process last loaded or wrote, which is known to load. A
    // file at the table path of any other version may be one that does not load, or one this
    // process may not read (see PrepareDamagedCopy).
    platform::FileVersion knownVersion = platform::kMissingFile;
    // The table's lock file and the name a damaged table is kept under, in the data folder.
    std::string lockPath;
    std::string damagedPath;
    QueryIndex index;

    // What a load found at the table path.
    enum class Loaded {
        Table,        // the table, now in the document
        Missing,      // no file
        NotLoadable,  // a whole version was read, and it is no table
        TooLong,      // a file over the size bound: no table, and it cannot be kept whole
        Unreadable,   // a file this process may not read: never written over
    };
    // Replaces the document by the file's content; `seen` receives the version read.
    Loaded LoadTable(platform::FileVersion& seen);

    // What a write of the table did.
    enum class Write {
        Written,  // the file holds the new table
        Changed,  // nothing written: the file changed since the look that decided the write
        Failed,   // nothing written
    };
    // Writes `bytes` in the place of the table file when the file there is the version
    // `expected` (any version, when null), keeping a damaged one first; `replaced` receives
    // the version written over (or found changed).
    Write WriteTable(const std::string& bytes, const platform::FileVersion* expected,
                     platform::FileVersion& replaced);
    // A write replaces the version `replaced` (not missing): when that is no version this
    // process loaded or wrote, the file is read and, should it not load, prepared as the
    // damaged copy in `copy`. Changed when the file is no longer `replaced`; Failed when it
    // cannot be read or copied (it is then not written over).
    Write PrepareDamagedCopy(const platform::FileVersion& replaced, platform::PendingFile*& copy);

    // Prints the document as it goes to disk (CR LF line ends) into `bytes`; false when
    // that fails or when those bytes would not load as the same table.
    bool RenderDocument(std::string& bytes) const;
    // After an attribute write: true (and the error state cleared) when the document
    // entered its error state.
    bool WriteFailed();
    // Sets an attribute; false (and the error state cleared) when the document entered its
    // error state doing it.
    bool SetAttributeChecked(TiXmlElement& element, const char* name, const char* value);
    bool SetAttributeChecked(TiXmlElement& element, const char* name, int value);

    // The two halves of CreateHandler: building an entry the table lacks, whole and not yet
    // linked (null when a write check failed), and updating the marks of the handlers a
    // resource has (false when a write check failed).
    struct HandlerValues {
        const char* clsid;  // upper-cased
        int userSpecified;  // as the table stores it: a signed 16-bit number
        const char* comments;
    };
    std::unique_ptr<TiXmlElement> BuildResource(std::uint16_t interfaceType,
                                                std::uint16_t interfaceNumber,
                                                const char* sessionType);
    std::unique_ptr<TiXmlElement> BuildHandler(const HandlerValues& values);
    bool UpdateHandlerMarks(TiXmlElement& resource, const HandlerValues& values);
};

}  // namespace omru

#endif
