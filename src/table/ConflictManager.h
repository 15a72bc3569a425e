// The per-process owner of the conflict table: its document, where the file lives, the
// file's last-write time as this process last saw it, and whether the document holds
// changes that the file lacks. Every operation runs while the caller holds the machine-wide
// lock; the object has no lock of its own.
#ifndef OMRU_TABLE_CONFLICT_MANAGER_H
#define OMRU_TABLE_CONFLICT_MANAGER_H

#include <cstdint>
#include <cstdio>

#include <tinyxml.h>

#include "omruConfMgr.h"
#include "platform/Platform.h"

namespace omru {

class ConflictManager {
public:
    // The capacity of tablePath, terminating zero included; longer paths count as a failed
    // folder lookup so that no 256-byte caller buffer is ever overrun.
    static constexpr std::size_t kPathCapacity = OMRUCM_PATH_BUFFER_SIZE;
    // The last-write time recorded while no file has been seen: a missing file reads as it.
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

    // Brings the document back to a usable state after an exception escaped an operation.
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
                           const char* sessionType, const char* clsid,
                           std::uint16_t userSpecified, const char* comments);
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
                              char* keyName, char* friendlyName, char* clearedText,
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
    TiXmlElement* FindDisabledEntry(const char* clsid);
    static bool IsValidGuidString(const char* text);
    // Reads an integer attribute with the results of TiXmlElement::QueryIntAttribute
    // (TIXML_SUCCESS, TIXML_NO_ATTRIBUTE, TIXML_WRONG_TYPE; `value` written on success only).
    static int ReadIntAttribute(const TiXmlElement* element, const char* name, int* value);

private:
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
};

}  // namespace omru

#endif
