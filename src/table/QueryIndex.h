// What the refreshing queries answer, two ways: by walking the document, and from a compact
// index of the resources built from it. A refreshing call spends most of its time in system
// calls, which leave little of the processor's caches to the walk of the document's
// scattered nodes; the index keeps what the queries read in a few contiguous arrays.
//
// The index answers exactly as the walks do, because it holds what the same per-resource
// readers (ChosenHandlerOf, FactsOf) gave, and its key search keeps FindResource's stopping
// rules. It describes one document: ConflictManager builds it only for a document without
// unsaved changes and drops it whenever the document or the dirty flag changes (see
// ConflictManager.h). The fuzz target holds the index to the walks.
#ifndef OMRU_TABLE_QUERY_INDEX_H
#define OMRU_TABLE_QUERY_INDEX_H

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

class QueryIndex {
public:
    // Indexes the resources below `root` (null: none). False, with nothing kept, when
    // memory runs out: the walks then answer, as they would have.
    bool Build(TiXmlElement* root) noexcept;
    void Drop() noexcept;
    bool Built() const { return built; }
    // Counts a query of the document, and says whether it is at least the second since the
    // index was last dropped. A document that is asked once and then changed or reloaded
    // costs less to walk than to index; one that is asked again tends to be asked often.
    bool AskedAgain() noexcept {
        asked = asked < 2 ? asked + 1 : 2;
        return asked >= 2;
    }

    ChosenHandler FindChosenHandler(std::uint16_t interfaceType, std::uint16_t interfaceNumber,
                                    const char* sessionType) const;
    std::int32_t ResourceCount() const { return static_cast<std::int32_t>(resources.size()); }
    // The resource at `resourceIndex` among the resources in document order; its element
    // is null when there is none.
    ResourceFacts Resource(std::int32_t resourceIndex) const;

private:
    // One resource, in document order, with the answers of both queries.
    struct Record {
        TiXmlElement* element;
        std::size_t sessionType;  // offset in `texts`; 0, the empty text, when missing
        std::size_t clsid;        // offset in `texts`
        std::uint16_t interfaceType;
        std::uint16_t interfaceNumber;
        std::uint16_t handlerCount;
        std::uint16_t userSpecified;
        ResourceFacts::Readable readable;
        ChosenHandler::Kind chosen;
    };
    // A resource a key can find, in the order FindResource meets them; the search stops at
    // the first resource whose key numbers cannot be read, so none past it is here. A
    // resource of a type whose number cannot be read stops the search for that type alone
    // (kStopsType). Resources that match no key are left out.
    struct Key {
        std::uint16_t interfaceType;
        std::uint16_t interfaceNumber;
        std::uint32_t sessionTypeHash;  // of the upper-cased text
        std::uint32_t record;           // or kStopsType
    };
    static constexpr std::uint32_t kStopsType = UINT32_MAX;

    // Adds the resource's record, and its key unless an earlier resource ended the keys.
    void Add(TiXmlElement* resource, bool& keysEnded);
    // The key of the resource last added; false when the resource ends every search.
    bool AddKey(const TiXmlElement* resource, const char* sessionType);
    std::size_t AddText(const char* text);
    void Release() noexcept;

    bool built = false;
    int asked = 0;  // queries since the last Drop, counted up to 2
    std::vector<Key> keys;
    std::vector<Record> resources;
    // The texts the answers hand out, each with its terminating zero; it opens with an
    // empty one.
    std::string texts;
};

}  // namespace omru

#endif
