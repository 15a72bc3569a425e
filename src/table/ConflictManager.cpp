// Document lifecycle: finding the table file, loading it, the default table, change
// detection by the version of the file, and writing under the three flush modes.
#include "table/ConflictManager.h"
#include "table/TableNames.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "omruLayout.h"
#include "platform/Platform.h"
#include "table/MarkupLimits.h"

namespace omru {

namespace {

constexpr const char* kDataFolderParent = OMRU_LAYOUT_DATA_PARENT;
constexpr const char* kDataFolderName = OMRU_LAYOUT_DATA_NAME;
constexpr const char* kTableFileName = OMRU_LAYOUT_TABLE_FILE;
// A table file that does not load is kept under the table's name with this added, in the
// data folder, before anything is written in its place.
constexpr const char* kDamagedCopySuffix = OMRU_LAYOUT_DAMAGED_SUFFIX;
// The table's lock, in the data folder: every writer of the machine takes it.
constexpr const char* kLockFileName = OMRU_LAYOUT_LOCK_FILE;

// How often a forced write tries again when another writer replaced the file between its look
// and the lock, a flush decides again, and construction loads again when another process
// wrote the table meanwhile.
constexpr int kWriteAttempts = 8;

// Parses `text` into `document` when it keeps the markup limits; false when it does not,
// or when it does not parse. The text is followed by zeros, so that a multi-byte sequence
// begun at its end never takes the parser past the buffer.
bool ParseWithinLimits(TiXmlDocument& document, std::string& text) {
    const std::size_t length = text.size();
    text.append(markup::kParserPadding, '\0');
    const bool within = markup::WithinLimits(text.c_str());
    if (within) {
        document.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    } else if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        // A document that has read the byte-order mark writes it, whether or not the load
        // succeeded (see LoadTable); refused unparsed, it learns the mark from the mark alone.
        document.Parse("\xEF\xBB\xBF", nullptr, TIXML_DEFAULT_ENCODING);
    }
    text.resize(length);
    return within && !document.Error();
}

// CR LF and a lone CR become LF, and a zero byte ends the text, as the XML library's own
// file loader has it. In place, since the text only shrinks, and a line at a time: a byte
// at a time cost more than a tenth of the whole load.
void NormaliseLineEnds(std::string& text) {
    const std::size_t end = std::min(text.find('\0'), text.size());
    char* const data = &text[0];
    std::size_t to = 0;
    std::size_t from = 0;
    while (from < end) {
        const void* found = std::memchr(data + from, '\r', end - from);
        const std::size_t cr =
            found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - data)
                             : end;
        std::memmove(data + to, data + from, cr - from);
        to += cr - from;
        if (cr == end) {
            break;
        }
        data[to++] = '\n';
        from = cr + 1;
        if (from < end && data[from] == '\n') {
            ++from;
        }
    }
    text.resize(to);
}

// Whether the text is a table: it parses, within the limits, to a document with a root.
bool LoadsAsTable(TiXmlDocument& document, std::string& text) {
    return ParseWithinLimits(document, text) && document.RootElement() != nullptr;
}

// The table file's bytes as a load reads them, or the outcome that stops the load. The
// system running short of memory or descriptors says nothing about the file: it must not be
// taken for one that cannot be read, and the call fails as it does for lack of memory.
platform::ReadOutcome ReadTable(const char* path, std::string& bytes,
                                platform::FileVersion& version) {
    const platform::ReadResult read =
        platform::ReadTableFile(path, platform::kTableMaxBytes, bytes, version);
    if (read.outcome == platform::ReadOutcome::Shortage) {
        if (platform::CauseOf(read.systemError) == platform::Cause::NoDescriptor) {
            throw platform::NoDescriptorLeft{};
        }
        throw std::bad_alloc();
    }
    return read.outcome;
}

struct PendingCloser {
    void operator()(platform::PendingFile* file) const { platform::FinishFile(file); }
};
using Pending = std::unique_ptr<platform::PendingFile, PendingCloser>;

// Holds the table's lock for its lifetime.
class TableWriteLock {
public:
    explicit TableWriteLock(const std::string& lockPath)
        : lock(platform::LockTable(lockPath.c_str())) {}
    ~TableWriteLock() { platform::UnlockTable(lock); }
    TableWriteLock(const TableWriteLock&) = delete;
    TableWriteLock& operator=(const TableWriteLock&) = delete;
    bool Held() const { return lock != nullptr; }

private:
    platform::TableLock* lock;
};

// The XML library links a new attribute into its element before it copies the name in.
// When that copy runs out of memory the element keeps a nameless attribute, which the next
// new attribute of that element trips over (an assertion of the XML library) and which
// prints as a file that no longer loads. No file holds one, so every nameless attribute is
// such a leftover. The walk keeps no stack of its own: a file can nest deeply.
void RemoveNamelessAttributes(TiXmlNode& top) {
    TiXmlNode* node = &top;
    for (;;) {
        if (TiXmlElement* element = node->ToElement()) {
            element->RemoveAttribute("");
        }
        if (TiXmlNode* child = node->FirstChild()) {
            node = child;
            continue;
        }
        while (node != &top && node->NextSibling() == nullptr) {
            node = node->Parent();
        }
        if (node == &top) {
            return;
        }
        node = node->NextSibling();
    }
}

// True when some node of the document passes `test`. The walk keeps no stack of its own.
template <typename Test>
bool AnyNode(const TiXmlDocument& document, Test test) {
    const TiXmlNode* node = document.FirstChild();
    while (node != nullptr) {
        if (test(*node)) {
            return true;
        }
        if (node->FirstChild() != nullptr) {
            node = node->FirstChild();
            continue;
        }
        while (node != &document && node->NextSibling() == nullptr) {
            node = node->Parent();
        }
        node = node != &document ? node->NextSibling() : nullptr;
    }
    return false;
}

// TiXmlPrinter and SaveFile print the same bytes for elements, attributes, comments, unknown
// nodes and a declaration at the top of the document. They differ on text (where the line
// breaks go, CDATA included) and on a declaration inside an element, which SaveFile does
// not indent. Only a file written by another hand holds either.
bool PrintsAlikeEitherWay(const TiXmlDocument& document) {
    return !AnyNode(document, [&](const TiXmlNode& node) {
        const int type = node.Type();
        return type != TiXmlNode::TINYXML_ELEMENT && type != TiXmlNode::TINYXML_COMMENT &&
               type != TiXmlNode::TINYXML_UNKNOWN &&
               !(type == TiXmlNode::TINYXML_DECLARATION && node.Parent() == &document);
    });
}

// Whether the printed form could load as a different document. Elements, attributes (their
// values escaped), comments and unknown nodes load back as they were printed, as long as the
// parser steps one byte at a time, which it does while every byte is below 0x80.
// Declarations are printed without escapes, and text without the white space the parser
// drops. Only a file written by another hand holds either, and its printed form is then
// parsed again to make sure.
bool MayLoadAsAnother(const TiXmlDocument& document, const std::string& printed) {
    const bool eightBit = std::any_of(printed.begin(), printed.end(),
                                      [](char c) { return static_cast<unsigned char>(c) > 0x7F; });
    return eightBit || AnyNode(document, [](const TiXmlNode& node) {
               return node.Type() == TiXmlNode::TINYXML_DECLARATION ||
                      node.Type() == TiXmlNode::TINYXML_TEXT;
           });
}

// What one walk of the document tells the writer, so that it need not print the table
// twice or walk the printed text to learn it.
struct DocumentTraits {
    // See PrintsAlikeEitherWay.
    bool printsAlike = true;
    // A declaration or text: see MayLoadAsAnother.
    bool declarationOrText = false;
    // A comment or unknown node holding a line end, which the printer copies as it is.
    bool lineEndInValue = false;
    // No element nested deeper, or with more attributes, than a load accepts.
    bool withinLimits = true;
};

bool HoldsLineEnd(const char* value) { return std::strpbrk(value, "\r\n") != nullptr; }

// Only elements and the document have children, so an element's depth in the tree is its
// nesting. The walk keeps no stack of its own.
DocumentTraits Examine(const TiXmlDocument& document) {
    DocumentTraits traits;
    int depth = 1;
    const TiXmlNode* node = document.FirstChild();
    while (node != nullptr) {
        switch (node->Type()) {
        case TiXmlNode::TINYXML_ELEMENT: {
            if (depth > markup::kMaxNesting) {
                traits.withinLimits = false;
            }
            int attributes = 0;
            for (const TiXmlAttribute* attribute = node->ToElement()->FirstAttribute();
                 attribute != nullptr && traits.withinLimits; attribute = attribute->Next()) {
                traits.withinLimits = ++attributes <= markup::kMaxAttributes;
            }
            break;
        }
        case TiXmlNode::TINYXML_COMMENT:
        case TiXmlNode::TINYXML_UNKNOWN:
            traits.lineEndInValue = traits.lineEndInValue || HoldsLineEnd(node->Value());
            break;
        case TiXmlNode::TINYXML_DECLARATION:
            traits.declarationOrText = true;
            traits.printsAlike = traits.printsAlike && node->Parent() == &document;
            break;
        default:
            traits.declarationOrText =
                traits.declarationOrText || node->Type() == TiXmlNode::TINYXML_TEXT;
            traits.printsAlike = false;
            break;
        }
        if (node->FirstChild() != nullptr) {
            node = node->FirstChild();
            ++depth;
            continue;
        }
        while (node != &document && node->NextSibling() == nullptr) {
            node = node->Parent();
            --depth;
        }
        node = node != &document ? node->NextSibling() : nullptr;
    }
    return traits;
}

// Eight bytes at a time: a byte at a time cost a tenth of the printing.
bool HoldsByteAbove7F(const std::string& text) {
    const char* bytes = text.data();
    const std::size_t size = text.size();
    std::uint64_t seen = 0;
    std::size_t at = 0;
    for (; at + sizeof seen <= size; at += sizeof seen) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes + at, sizeof word);
        seen |= word;
    }
    for (; at < size; ++at) {
        seen |= static_cast<unsigned char>(bytes[at]);
    }
    return (seen & 0x8080808080808080ULL) != 0;
}

struct MemoryStreamCloser {
    void operator()(platform::MemoryStream* stream) const {
        std::string ignored;
        platform::CloseMemoryStream(stream, ignored);
    }
};

// Prints the document as the XML library writes it, LF line ends.
bool PrintDocument(const TiXmlDocument& document, bool byteOrderMarkRead, std::string& printed) {
    if (!byteOrderMarkRead && PrintsAlikeEitherWay(document)) {
        // TiXmlPrinter prints into one string, at about half the cost of SaveFile's many
        // fprintf calls, where both print the same.
        TiXmlPrinter printer;
        document.Accept(&printer);
        printed = printer.Str();
        return true;
    }
    std::unique_ptr<platform::MemoryStream, MemoryStreamCloser> stream(
        platform::OpenMemoryStream());
    if (!stream) {
        return false;
    }
    const bool wrote = document.SaveFile(platform::MemoryStreamFile(stream.get()));
    const bool closed = platform::CloseMemoryStream(stream.release(), printed);
    return wrote && closed;
}

// Line ends are CR LF on every platform, as a text-mode stream on Windows writes them, so
// that both builds write byte-identical files; this covers the line ends inside a comment
// too. (A line at a time: a byte at a time cost a third as much as the printing.)
void WithCrLf(const std::string& printed, std::string& bytes) {
    bytes.clear();
    bytes.reserve(printed.size() + printed.size() / 16);
    std::size_t from = 0;
    for (std::size_t lf = printed.find('\n'); lf != std::string::npos;
         lf = printed.find('\n', from)) {
        bytes.append(printed, from, lf - from);
        bytes += "\r\n";
        from = lf + 1;
    }
    bytes.append(printed, from, std::string::npos);
}

}  // namespace

ConflictManager::ConflictManager(CmStatus& status) {
    status = LocateTableFile(tablePath);
    if (status < 0) {
        return;
    }
    const std::string table = tablePath;
    lockPath = table.substr(0, table.rfind(platform::PathSeparator()) + 1) + kLockFileName;
    damagedPath = table + kDamagedCopySuffix;
    recordedVersion = platform::StatTable(tablePath);
    // Loads take no lock, so another process may write the table between this load and the
    // write of the default table in its place: the write happens only while the file is
    // still the version that failed to load (or still missing), and otherwise the file is
    // loaded again.
    for (int attempt = 0;; ++attempt) {
        platform::FileVersion seen = platform::kMissingFile;
        const Loaded loaded = LoadTable(seen);
        if (loaded == Loaded::Table) {
            status = CM_SUCCESS;
            return;
        }
        // No loadable file: the default table takes its place on disk too. When even the
        // default table cannot be built, writing whatever is left would replace the file
        // with a broken table, so construction fails instead.
        const CmStatus cleared = ClearEntireTable();
        if (cleared < 0) {
            status = cleared;
            return;
        }
        status = CM_WARN_TABLE_NOT_SAVED;
        std::string bytes;
        // A file this process may not read is no damaged table, and is never replaced; nor
        // is one over the size bound, which cannot be kept whole as the damaged copy.
        if (loaded == Loaded::Unreadable || loaded == Loaded::TooLong ||
            attempt == kWriteAttempts || !RenderDocument(bytes)) {
            return;
        }
        recordedVersion = seen;
        platform::FileVersion replaced;
        switch (WriteTable(bytes, &seen, replaced)) {
        case Write::Written:
            SetDirty(0);
            status = CM_SUCCESS;
            return;
        case Write::Failed: return;
        case Write::Changed: break;
        }
    }
}

CmStatus ConflictManager::LocateTableFile(char* path) const {
    if (path == nullptr) {
        return CM_ERROR_NULL_ARGUMENT;
    }
    std::string folder;
    if (!platform::CommonAppDataFolder(folder)) {
        return CM_ERROR_FILE_ACCESS;
    }
    const char separator = platform::PathSeparator();
    if (folder.empty() || folder.back() != separator) {
        folder += separator;
    }
    folder += kDataFolderParent;
    folder += separator;
    folder += kDataFolderName;

    std::string tableFile = folder;
    tableFile += separator;
    tableFile += kTableFileName;
    if (tableFile.size() >= kPathCapacity) {
        return CM_ERROR_FILE_ACCESS;
    }
    if (!platform::IsDirectory(folder.c_str())) {
        return CM_ERROR_SETUP;
    }
    std::memcpy(path, tableFile.c_str(), tableFile.size() + 1);
    return CM_SUCCESS;
}

CmBoolean ConflictManager::HasFileChanged() const {
    // A file that cannot be looked up reads as missing, so "missing then, missing now" is no
    // change and "present then, missing now" is one.
    return platform::StatTable(tablePath) != recordedVersion ? 1 : 0;
}

ConflictManager::Loaded ConflictManager::LoadTable(platform::FileVersion& seen) {
    ClearDocument();
    // Until the load completes, the document is not the table: should the load be cut short
    // by an exception, RecoverFromException finds this mark.
    loadUnderWay = true;
    std::string text;
    const platform::ReadOutcome read = ReadTable(tablePath, text, seen);
    Loaded loaded = Loaded::Unreadable;
    if (read == platform::ReadOutcome::Missing) {
        loaded = Loaded::Missing;
    } else if (read == platform::ReadOutcome::TooLong) {
        loaded = Loaded::TooLong;
    } else if (read == platform::ReadOutcome::Read) {
        // Once TinyXML has parsed a text that begins with the byte-order mark, the document
        // writes the mark with every SaveFile, even when that parse failed.
        if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
            byteOrderMarkRead = true;
        }
        NormaliseLineEnds(text);
        // A file holding no element (only a declaration or comments) would leave the table
        // without a root; it counts as a failed load.
        loaded = LoadsAsTable(document, text) ? Loaded::Table : Loaded::NotLoadable;
    }
    loadUnderWay = false;
    if (loaded != Loaded::Table) {
        document.ClearError();
        return loaded;
    }
    recordedVersion = seen;
    knownVersion = seen;
    SetDirty(0);
    return loaded;
}

CmStatus ConflictManager::Reload() {
    platform::FileVersion seen;
    if (LoadTable(seen) == Loaded::Table) {
        return CM_SUCCESS;
    }
    return ClearEntireTable();
}

CmStatus ConflictManager::ClearEntireTable() {
    SetDirty(1);
    ClearDocument();
    TiXmlElement* root = new (std::nothrow) TiXmlElement(names::kConflicts);
    if (root == nullptr) {
        return CM_ERROR_ALLOC;
    }
    document.LinkEndChild(root);
    root->SetAttribute(names::kStoreConflictsOnly, names::kNo);
    if (WriteFailed()) {
        return CM_ERROR_ALLOC;
    }
    return CM_SUCCESS;
}

// The decision is made on a look at the file that takes no lock, and so is everything that
// can take long: printing, reading and parsing a file another process wrote, and writing and
// syncing the new file. The table's lock is held only for the look that confirms the file is
// still the one decided on and the rename (WriteTable); when it is not, the flush decides
// again.
CmStatus ConflictManager::Flush(std::uint16_t flushMode, CmBoolean* fileChanged) {
    std::string bytes;
    bool rendered = false;
    for (int attempt = 0;; ++attempt) {
        const CmBoolean changed = HasFileChanged();
        if (fileChanged != nullptr) {
            *fileChanged = changed;
        }
        if (dirty == 0) {
            return CM_WARN_NOTHING_WRITTEN;
        }
        if (changed != 0 && flushMode != CM_FLUSH_FORCE) {
            switch (flushMode) {
            case CM_FLUSH_IF_UNCHANGED: return CM_WARN_NOTHING_WRITTEN;
            case CM_FLUSH_OR_RELOAD: return Reload();
            default: return CM_ERROR_INVALID_MODE;
            }
        }
        // Only a default table that could not be built for lack of memory has no root;
        // writing it would replace the table on disk with a file that loads as nothing.
        if (TableRoot() == nullptr) {
            return CM_ERROR_ALLOC;
        }
        // A file longer than a load reads would come back as a damaged table, the edits lost.
        if (!rendered && (!RenderDocument(bytes) || bytes.size() > platform::kTableMaxBytes)) {
            return CM_ERROR_FILE_ACCESS;
        }
        rendered = true;
        if (attempt == kWriteAttempts) {
            return CM_ERROR_FILE_ACCESS;
        }
        // Every mode but the forced one writes over the version this process holds alone;
        // when the file changed meanwhile, the mode decides again.
        const platform::FileVersion held = recordedVersion;
        platform::FileVersion replaced = held;
        switch (WriteTable(bytes, flushMode == CM_FLUSH_FORCE ? nullptr : &held, replaced)) {
        case Write::Written:
            // A forced write over a file that another process wrote since the decision.
            if (fileChanged != nullptr && replaced != held) {
                *fileChanged = 1;
            }
            SetDirty(0);
            return CM_SUCCESS;
        case Write::Failed: return CM_ERROR_FILE_ACCESS;
        case Write::Changed: break;
        }
    }
}

ConflictManager::Write ConflictManager::WriteTable(const std::string& bytes,
                                                   const platform::FileVersion* expected,
                                                   platform::FileVersion& replaced) {
    replaced = platform::kMissingFile;
    // A writer killed while it kept a damaged table left its temporary file beside the copy;
    // no later copy may come to remove it.
    platform::RemoveLeftoversOf(damagedPath.c_str());
    Pending table(platform::PrepareReplacement(tablePath, bytes, replaced));
    // Once another writer came in between this one's look and its lock, this one keeps the lock
    // for its next look and write: a writer that is slow between the two (a loaded machine)
    // would otherwise be overtaken again and again, and fail a write it may make. Released
    // before the folder is synced, as the pending files are finished after it.
    std::unique_ptr<TableWriteLock> kept;
    for (int attempt = 0;; ++attempt) {
        if (!table) {
            return Write::Failed;
        }
        if (expected != nullptr && replaced != *expected) {
            return Write::Changed;
        }
        if (attempt == kWriteAttempts) {
            return Write::Failed;
        }
        platform::PendingFile* prepared = nullptr;
        const Write copied = PrepareDamagedCopy(replaced, prepared);
        const Pending copy(prepared);
        if (copied == Write::Failed) {
            return copied;
        }
        if (copied == Write::Changed && !kept) {
            // Overtaken before the look under the lock: kept from now on, as below.
            kept = std::make_unique<TableWriteLock>(lockPath);
            if (!kept->Held()) {
                return Write::Failed;
            }
        }
        platform::FileVersion written = platform::kUnknownVersion;
        bool confirmed = false;
        if (copied == Write::Written) {
            std::unique_ptr<TableWriteLock> taken;
            if (!kept) {
                taken = std::make_unique<TableWriteLock>(lockPath);
            }
            if (!(kept ? kept : taken)->Held()) {
                // Never an unlocked write: another writer could be between its look and its
                // rename.
                return Write::Failed;
            }
            // The new file took its rights and time from `replaced`, and only a damaged copy
            // of it may have been prepared: any other file there now is another writer's.
            confirmed = platform::StatTable(tablePath) == replaced;
            platform::FileVersion copyWritten;
            if (confirmed && ((copy && !platform::CommitFile(copy.get(), copyWritten)) ||
                              !platform::CommitFile(table.get(), written))) {
                return Write::Failed;
            }
            if (!confirmed && !kept) {
                kept = std::move(taken);
            }
        }
        // The pending files are finished (the folder synced) after the lock is released.
        if (confirmed) {
            recordedVersion = written;
            knownVersion = written;
            return Write::Written;
        }
        // Another writer replaced the file since it was looked at. The new file is carried
        // over to the file there now (its time and rights); only where that cannot be done
        // is it written again.
        if (!platform::RetargetReplacement(table.get(), replaced)) {
            table.reset(platform::PrepareReplacement(tablePath, bytes, replaced));
        }
    }
}

ConflictManager::Write ConflictManager::PrepareDamagedCopy(const platform::FileVersion& replaced,
                                                           platform::PendingFile*& copy) {
    copy = nullptr;
    if (replaced == platform::kMissingFile || replaced == knownVersion) {
        return Write::Written;
    }
    std::string bytes;
    platform::FileVersion seen;
    switch (ReadTable(tablePath, bytes, seen)) {
    case platform::ReadOutcome::Read: break;
    case platform::ReadOutcome::Missing: return Write::Changed;
    // A file over the bound cannot be copied whole, and a damaged table is never written
    // over without its copy: it stays as it is. Nor is a file this process may not read
    // a damaged one.
    default: return Write::Failed;
    }
    if (seen != replaced) {
        return Write::Changed;
    }
    std::string text = bytes;
    NormaliseLineEnds(text);
    TiXmlDocument found;
    if (LoadsAsTable(found, text)) {
        return Write::Written;
    }
    platform::FileVersion source;
    copy = platform::PrepareCopy(tablePath, bytes, damagedPath.c_str(), source);
    if (copy == nullptr) {
        return Write::Failed;
    }
    return source == replaced ? Write::Written : Write::Changed;
}

CmStatus ConflictManager::GetIsDirty(CmBoolean* isDirty) const {
    if (isDirty == nullptr) {
        return CM_ERROR_NULL_ARGUMENT;
    }
    *isDirty = dirty;
    return CM_SUCCESS;
}

void ConflictManager::RecoverFromException() {
    // Whatever the operation changed before it stopped, the index may no longer say.
    index.Drop();
    document.ClearError();
    RemoveNamelessAttributes(document);
    if (!loadUnderWay) {
        return;
    }
    // The load was cut short. Drop the half-built document: with nothing dirty no flush can
    // write it, and the unknown version makes the next refreshing call load the file again.
    loadUnderWay = false;
    ClearDocument();
    SetDirty(0);
    recordedVersion = platform::kUnknownVersion;
}

// The file written must load as the same table: its bytes, read as a load reads them, must
// parse to a document that prints them again. A document can print as a file that loads as
// something else (bytes above 0x7F that the parser takes for a UTF-8 sequence swallow a
// closing quote; a declaration is printed without escapes), and such a file would lose or
// change entries on the next load without anyone noticing. Where that cannot happen (see
// MayLoadAsAnother) the printed form is only held to the markup limits, which edits can
// pass (an attribute more on a root that had as many as allowed).
bool ConflictManager::RenderDocument(std::string& bytes) const {
    const DocumentTraits traits = Examine(document);
    if (!byteOrderMarkRead && traits.printsAlike && !traits.declarationOrText &&
        !traits.lineEndInValue) {
        // The common case, every table this library writes: the printer's own line breaks
        // are the only line ends, so it can print CR LF itself, and the printed form loads
        // as this document unless it holds bytes above 0x7F, so the limits are the
        // document's own.
        TiXmlPrinter printer;
#if defined(__GNUC__) && !defined(__clang__)
        // At -O3 GCC takes the short-string buffer of the printer's line-break string for
        // uninitialised once the assignment is inlined; it is the constructor's "\n".
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
        printer.SetLineBreak("\r\n");
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        document.Accept(&printer);
        if (!HoldsByteAbove7F(printer.Str())) {
            bytes = printer.Str();
            return traits.withinLimits;
        }
    }
    std::string printed;
    if (!PrintDocument(document, byteOrderMarkRead, printed)) {
        return false;
    }
    WithCrLf(printed, bytes);
    if (!MayLoadAsAnother(document, printed)) {
        // Read back, the bytes give the printed text again (it holds no CR and no zero).
        printed.append(markup::kParserPadding, '\0');
        return markup::WithinLimits(printed.c_str());
    }
    std::string text = bytes;
    NormaliseLineEnds(text);
    TiXmlDocument again;
    std::string reprinted;
    return LoadsAsTable(again, text) && PrintDocument(again, byteOrderMarkRead, reprinted) &&
           reprinted == printed;
}

bool ConflictManager::WriteFailed() {
    if (!document.Error()) {
        return false;
    }
    document.ClearError();
    return true;
}

bool ConflictManager::SetAttributeChecked(TiXmlElement& element, const char* name,
                                          const char* value) {
    element.SetAttribute(name, value);
    return !WriteFailed();
}

bool ConflictManager::SetAttributeChecked(TiXmlElement& element, const char* name, int value) {
    element.SetAttribute(name, value);
    return !WriteFailed();
}

}  // namespace omru
