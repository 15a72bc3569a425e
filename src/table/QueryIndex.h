// What the lookups of the table answer, two ways: by walking the document, and from a compact
// index built from it. A refreshing call spends most of its time in system calls, which leave
// little of the processor's caches to the walk of the document's scattered nodes; the index
// keeps what the queries read in a few contiguous arrays, and finds a resource key or a
// disabled implementation through a hash of it, at a cost that does not grow with the table.
//
// The index answers exactly as the walks do, because it holds what the same per-resource
// readers (ChosenHandlerOf, FactsOf) gave, its key search keeps FindResource's stopping rules,
// and a hash only ever picks candidates: each is compared whole, as the walk compares. It
// describes one document: ConflictManager drops it on every change of what it describes,
// except the two it follows itself (see ConflictManager.h). The fuzz target holds the index
// to the walks.
#ifndef OMRU_TABLE_QUERY_INDEX_H
#define OMRU_TABLE_QUERY_INDEX_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "omruConfMgr.h"

namespace omru {

// FindChosenHandler's answer for one resource.
struct ChosenHandler {
    enum class Kind : std::uint8_t { None, Found, ClsidTooLong };
    Kind kind = Kind::None;
    std::uint16_t userSpecified = 0;  // the mark's low 16 bits, unless None
    const char* clsid = "";           // Found only

    // Writes the answer as the export hands it out: the mark is written before a clsid is
    // found too long for the caller's buffer.
    CmStatus Report(char* clsidOut, CmBoolean* userSpecifiedOut) const;
};

// QueryResource's answer for one resource. The key's texts are read in order, and the
// first that cannot be read or handed out fails the query after the ones before it were.
struct ResourceFacts {
    enum class Readable : std::uint8_t { Nothing, Type, TypeAndNumber, All };
    TiXmlElement* element = nullptr;  // null: no resource at that position
    Readable readable = Readable::Nothing;
    std::uint16_t interfaceType = 0;
    std::uint16_t interfaceNumber = 0;
    std::uint16_t handlerCount = 0;  // All only
    const char* sessionType = "";    // All only

    CmStatus Report(std::uint16_t* interfaceTypeOut, std::uint16_t* interfaceNumberOut,
                    char* sessionTypeOut, std::uint16_t* handlerCountOut) const;
};

// The chosen handler of `resource` (null: none): its first child element with a readable,
// non-zero mark; the walk over the children ends at the first node that is not an element.
ChosenHandler ChosenHandlerOf(TiXmlElement* resource);
// What QueryResource reports of `resource` (null: no resource).
ResourceFacts FactsOf(TiXmlElement* resource);

// The answers as the walks of the document give them, `root` null for a table without one.
ChosenHandler WalkForChosenHandler(TiXmlElement* root, std::uint16_t interfaceType,
                                   std::uint16_t interfaceNumber, const char* sessionType);
TiXmlElement* WalkForResource(TiXmlElement* root, std::int32_t resourceIndex);
std::int32_t WalkForResourceCount(TiXmlElement* root);
// The first Disabled_Omru entry below `root` whose clsid equals `clsid` without regard to
// case; an entry without a clsid disables nothing.
TiXmlElement* WalkForDisabledEntry(TiXmlElement* root, const char* clsid);

// Positions of entries by a hash of their key, the first of each key in the order they were
// added: open addressing over a table at most half full. The hash only narrows the search;
// the caller's comparison of the whole key decides.
//
// The hash is no secret, and a table file may come from another account: keys made to
// share a hash, or to fall on neighbouring slots, would make every search step through
// all of them. No run of filled slots is let grow past kLongestRun, so that every search
// takes a bounded number of steps; a table that would need a longer one is refused, and
// the walks answer for it. Real keys come nowhere near: at half full, a run of 256 is
// expected about once in 10^20 tables of 100,000 keys.
class PositionTable {
public:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    static constexpr std::size_t kLongestRun = 256;

    // `sameKey(position)`: whether the entry at `position` has the key looked for.
    template <typename SameKey>
    std::uint32_t Find(std::uint32_t hash, SameKey sameKey) const;
    // Adds `position` under `hash`; the caller has found no entry of that key. False, with
    // the table unusable until released, when the entry would make a run too long.
    bool Add(std::uint32_t hash, std::uint32_t position);
    void Release() noexcept;

private:
    struct Slot {
        std::uint32_t hash;
        std::uint32_t position;  // kNone: free
    };
    bool Grow();
    bool Place(std::uint32_t hash, std::uint32_t position);

    std::vector<Slot> slots;  // a power of two of them, or none
    std::size_t used = 0;
};

class QueryIndex {
public:
    static constexpr std::size_t kNoResource = SIZE_MAX;

    // Indexes the resources and the disabled implementations below `root` (null: none).
    // False, with nothing kept, when memory runs out: the walks then answer, as they would
    // have.
    // A table whose keys defeat the hash (see PositionTable) is refused: false as well, and
    // Refused() until the next Drop, so that it is not tried again for every lookup.
    bool Build(TiXmlElement* root) noexcept;
    void Drop() noexcept;
    bool Built() const { return built; }
    bool Refused() const { return refused; }
    // Counts a lookup in the document, and says whether it is at least the second since the
    // index was last dropped. A document that is asked once and then changed or reloaded
    // costs less to walk than to index; one that is asked again tends to be asked often.
    bool AskedAgain() noexcept {
        asked = asked < 2 ? asked + 1 : 2;
        return asked >= 2;
    }

    ChosenHandler FindChosenHandler(std::uint16_t interfaceType, std::uint16_t interfaceNumber,
                                    const char* sessionType) const;
    // The position of the resource FindResource finds for the key, or kNoResource.
    std::size_t FindResource(std::uint16_t interfaceType, std::uint16_t interfaceNumber,
                             const char* sessionType) const;
    TiXmlElement* ResourceElement(std::size_t position) const {
        return resources[position].element;
    }
    // As WalkForDisabledEntry.
    TiXmlElement* FindDisabledEntry(const char* clsid) const;
    std::int32_t ResourceCount() const { return static_cast<std::int32_t>(resources.size()); }
    // The resource at `resourceIndex` among the resources in document order; its element
    // is null when there is none.
    ResourceFacts Resource(std::int32_t resourceIndex) const;

    // The two edits the index follows rather than being dropped: the handlers of the
    // resource at `position` changed, and a resource was linked as the last child of the
    // root. When memory runs out for the second, or its key defeats the hash, the index is
    // dropped instead.
    void HandlersChanged(std::size_t position) noexcept;
    void ResourceAppended(TiXmlElement* resource) noexcept;

private:
    // One resource, in document order, with the answers of both queries.
    struct Record {
        TiXmlElement* element;
        std::size_t sessionType;  // offset in `texts`; 0, the empty text, when missing
        std::size_t clsid;        // offset in `texts` of room for the chosen clsid
        std::uint16_t interfaceType;
        std::uint16_t interfaceNumber;
        std::uint16_t handlerCount;
        std::uint16_t userSpecified;
        ResourceFacts::Readable readable;
        ChosenHandler::Kind chosen;
    };
    struct DisabledEntry {
        TiXmlElement* element;
        std::size_t clsid;  // offset in `texts`
    };

    // Add the resource's record, with its key where FindResource could find it, or a
    // disabled entry; false when the key defeats the hash.
    bool AddResource(TiXmlElement* resource);
    bool AddKey(std::uint32_t position);
    bool AddDisabledEntry(TiXmlElement* entry);
    bool Refuse() noexcept;
    // Reads the resource's answers into its record (again); allocates nothing.
    void Describe(Record& record) noexcept;
    bool TypeStopped(std::uint16_t interfaceType) const;
    void StopType(std::uint16_t interfaceType);
    std::size_t AddText(const char* text);
    void Release() noexcept;

    bool built = false;
    bool refused = false;
    int asked = 0;  // lookups since the last Drop, counted up to 2
    std::vector<Record> resources;
    std::vector<DisabledEntry> disabled;
    PositionTable keys;          // of `resources`, by resource key
    PositionTable disabledKeys;  // of `disabled`, by clsid
    // FindResource's stopping rules as they stand after the last resource: a resource whose
    // interface type cannot be read ended every search; one whose interface number cannot be
    // read ended the searches of its type (a bit per type, none until one does). And the
    // walk of the resources itself ends at a node named Resource that is not an element:
    // a resource linked after it is found by no query.
    bool keysEnded = false;
    bool resourcesEnded = false;
    std::vector<std::uint64_t> stoppedTypes;
    // The texts the answers hand out, each with its terminating zero; it opens with an
    // empty one.
    std::string texts;
};

}  // namespace omru

#endif
