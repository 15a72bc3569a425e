// The per-process owner of the conflict table: its document, where the file lives, the
// file's last-write time as this process last saw it, and whether the document holds
// changes that the file lacks. Every operation runs while the caller holds the machine-wide
// lock; the object has no lock of its own.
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
// (Platform.h names them) report a failed allocation by throwing std::bad_alloc, and
// platform::OpenForReading throws it too when the system is short of descriptors; nothing
// throws anything else. The exception leaves the operation, and the call frame calls
// RecoverFromException and answers CM_ERROR_ALLOC. So at every allocation an operation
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
// - A load cut short leaves a half-built document. LoadTable marks it by an unknown
//   last-write time until the load completes, and RecoverFromException then drops it with
//   the dirty flag cleared: no flush writes it, and the next refreshing call loads again.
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
    // The last-write time of a missing file, and the one recorded before any file was seen.
    static constexpr std::uint64_t kNoFileTime = platform::kNoFileTime;

    explicit ConflictManager(CmStatus& status);
    ~ConflictManager() = default;
    ConflictManager(const ConflictManager&) = delete;
    ConflictManager& operator=(const ConflictManager&) = delete;

    // ---- Document lifecycle ----
    CmStatus LocateTableFile(char* path) const;
    CmStatus ReadLastWriteTime(std::uint64_t& time) const;
    CmBoolean HasFileChanged() const;
    bool LoadTable(const char* path);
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

    // ---- Installed implementations ----
    CmStatus GetInstalledOmruCount(std::uint32_t* installedCount);
    CmStatus GetInstalledOmru(std::uint32_t installedIndex, std::int16_t* clearedNumber,
                              char* keyName, char* clearedText, char* friendlyName,
                              char* clearedOptionalText);

    // ---- Table access helpers ----
    // The first element of the document, whatever its name; null only when the default
    // table could not be built for lack of memory.
    TiXmlElement* TableRoot();
    static TiXmlElement* NextChildElement(TiXmlNode* parent, TiXmlNode* previous);
    static TiXmlElement* NextNamedChildElement(TiXmlNode* parent, const char* name,
                                               TiXmlNode* previous);
    static TiXmlElement* FindResource(TiXmlNode* parent, std::uint16_t interfaceType,
                                      std::uint16_t interfaceNumber, const char* sessionType);
    // Through the index when there is one (counted as a lookup, see QueryIndex::AskedAgain).
    TiXmlElement* FindDisabledEntry(const char* clsid);
    static bool IsValidGuidString(const char* text);
    // Reads an integer attribute with the results of TiXmlElement::QueryIntAttribute
    // (TIXML_SUCCESS, TIXML_NO_ATTRIBUTE, TIXML_WRONG_TYPE; `value` written on success only).
    static int ReadIntAttribute(const TiXmlElement* element, const char* name, int* value);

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

    // Field order mirrors the record the table is kept in.
    std::uint64_t lastWriteTime = kNoFileTime;
    TiXmlDocument document;
    std::uint8_t dirty = 0;
    char tablePath[kPathCapacity] = {};
    // Set once a load showed TinyXML a text beginning with the byte-order mark: from then
    // on the document's SaveFile writes the mark (see RenderDocument).
    bool byteOrderMarkRead = false;
    // The last-write time of the file this process last loaded or wrote. A file at the
    // table path with any other time may be one that does not load, or one this process
    // may not read (see MayWriteOverFile).
    std::uint64_t knownFileTime = kNoFileTime;
    QueryIndex index;

    // Prints the document as it goes to disk (CR LF line ends) into `bytes`; false when
    // that fails or when those bytes would not load as the same table.
    bool RenderDocument(std::string& bytes) const;
    // Before the table file is written over: a file there that does not load is kept as
    // the damaged copy first, and one that this process cannot read is never written over
    // (it is not a damaged file). False when the write must not happen.
    bool MayWriteOverFile() const;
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
