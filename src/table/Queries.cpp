// Resource queries: read-only walks over the table, or the index of it (QueryIndex.h).
// Nothing here changes the document or the dirty flag, on any path.
#include <cstring>

#include "table/ConflictManager.h"
#include "table/QueryIndex.h"
#include "table/TableNames.h"
#include "table/TableWalk.h"

namespace omru {
namespace {

// A stored integer as the unsigned 16-bit value it is handed out as: its low 16 bits, so a
// userSpecified written as -1 comes back as the 65535 it was given as.
constexpr std::uint16_t AsUnsigned16(int value) { return static_cast<std::uint16_t>(value); }

// The child named `name` at `index` among its namesakes in document order, or null. A
// negative index names none.
TiXmlElement* NamedChildAt(TiXmlElement* parent, const char* name, std::int32_t index) {
    if (parent == nullptr) {
        return nullptr;
    }
    std::int32_t position = 0;
    for (TiXmlElement* child = walk::NextNamedChildElement(parent, name, nullptr); child != nullptr;
         child = walk::NextNamedChildElement(parent, name, child)) {
        if (position == index) {
            return child;
        }
        ++position;
    }
    return nullptr;
}

template <typename Count>
Count CountNamedChildren(TiXmlElement* parent, const char* name) {
    Count count = 0;
    if (parent != nullptr) {
        for (TiXmlElement* child = walk::NextNamedChildElement(parent, name, nullptr);
             child != nullptr; child = walk::NextNamedChildElement(parent, name, child)) {
            ++count;
        }
    }
    return count;
}

// A text attribute as it is copied out: one that another hand's file left out is the empty
// text, so that a query neither fails nor reads through a null pointer.
const char* StoredText(const TiXmlElement* element, const char* name) {
    const char* value = element->Attribute(name);
    return value != nullptr ? value : "";
}

// Whether a stored text fits a caller buffer of the documented `capacity` (terminator
// included). A longer text, which only another hand can have stored, is refused whole:
// nothing is written, so the caller's buffer is never overrun.
bool Fits(const char* text, std::size_t capacity) { return std::strlen(text) < capacity; }

bool CopyBounded(const TiXmlElement* element, const char* name, char* out, std::size_t capacity) {
    const char* value = StoredText(element, name);
    if (!Fits(value, capacity)) {
        return false;
    }
    std::memcpy(out, value, std::strlen(value) + 1);
    return true;
}

}  // namespace

CmStatus ChosenHandler::Report(char* clsidOut, CmBoolean* userSpecifiedOut) const {
    if (kind == Kind::None) {
        return CM_ERROR_NOT_FOUND;
    }
    *userSpecifiedOut = userSpecified;
    if (kind == Kind::ClsidTooLong) {
        return CM_ERROR_SYSTEM;
    }
    std::memcpy(clsidOut, clsid, std::strlen(clsid) + 1);
    return CM_SUCCESS;
}

CmStatus ResourceFacts::Report(std::uint16_t* interfaceTypeOut, std::uint16_t* interfaceNumberOut,
                               char* sessionTypeOut, std::uint16_t* handlerCountOut) const {
    if (element == nullptr) {
        return CM_ERROR_NOT_FOUND;
    }
    if (readable == Readable::Nothing) {
        return CM_ERROR_SYSTEM;
    }
    *interfaceTypeOut = interfaceType;
    if (readable == Readable::Type) {
        return CM_ERROR_SYSTEM;
    }
    *interfaceNumberOut = interfaceNumber;
    if (readable == Readable::TypeAndNumber) {
        return CM_ERROR_SYSTEM;
    }
    std::memcpy(sessionTypeOut, sessionType, std::strlen(sessionType) + 1);
    *handlerCountOut = handlerCount;
    return CM_SUCCESS;
}

ChosenHandler ChosenHandlerOf(TiXmlElement* resource) {
    if (resource == nullptr) {
        return {};
    }
    // Every child element counts, whatever its name; the walk ends at the first node that
    // is not an element.
    for (TiXmlElement* child = walk::NextChildElement(resource, nullptr); child != nullptr;
         child = walk::NextChildElement(resource, child)) {
        int stored = 0;
        if (walk::ReadIntAttribute(child, names::kUserSpecified, &stored) != TIXML_SUCCESS ||
            stored == 0) {
            continue;
        }
        const char* clsid = StoredText(child, names::kClsid);
        const bool fits = Fits(clsid, OMRUCM_GUID_BUFFER_SIZE);
        return {fits ? ChosenHandler::Kind::Found : ChosenHandler::Kind::ClsidTooLong,
                AsUnsigned16(stored), fits ? clsid : ""};
    }
    return {};
}

ResourceFacts FactsOf(TiXmlElement* resource) {
    ResourceFacts facts;
    facts.element = resource;
    if (resource == nullptr) {
        return facts;
    }
    int storedType = 0;
    if (walk::ReadIntAttribute(resource, names::kInterfaceType, &storedType) != TIXML_SUCCESS) {
        return facts;
    }
    facts.interfaceType = AsUnsigned16(storedType);
    facts.readable = ResourceFacts::Readable::Type;
    int storedNumber = 0;
    if (walk::ReadIntAttribute(resource, names::kInterfaceNumber, &storedNumber) != TIXML_SUCCESS) {
        return facts;
    }
    facts.interfaceNumber = AsUnsigned16(storedNumber);
    facts.readable = ResourceFacts::Readable::TypeAndNumber;
    const char* sessionType = StoredText(resource, names::kSessionType);
    if (!Fits(sessionType, OMRUCM_SESSION_TYPE_BUFFER_SIZE)) {
        return facts;
    }
    facts.sessionType = sessionType;
    // The count travels in 16 bits; only a file written by another hand can hold more.
    facts.handlerCount = CountNamedChildren<std::uint16_t>(resource, names::kManager);
    facts.readable = ResourceFacts::Readable::All;
    return facts;
}

ChosenHandler WalkForChosenHandler(TiXmlElement* root, std::uint16_t interfaceType,
                                   std::uint16_t interfaceNumber, const char* sessionType) {
    if (root == nullptr) {
        return {};
    }
    return ChosenHandlerOf(walk::FindResource(root, interfaceType, interfaceNumber, sessionType));
}

TiXmlElement* WalkForResource(TiXmlElement* root, std::int32_t resourceIndex) {
    return NamedChildAt(root, names::kResource, resourceIndex);
}

std::int32_t WalkForResourceCount(TiXmlElement* root) {
    return CountNamedChildren<std::int32_t>(root, names::kResource);
}

QueryIndex* ConflictManager::Index() {
    if (!index.Built() && (index.Refused() || !index.AskedAgain() || !index.Build(TableRoot()))) {
        return nullptr;
    }
    return &index;
}

CmStatus ConflictManager::GetResourceCount(std::int32_t* resourceCount) {
    if (resourceCount == nullptr) {
        return CM_ERROR_NULL_ARGUMENT;
    }
    const QueryIndex* indexed = Index();
    *resourceCount =
        indexed != nullptr ? indexed->ResourceCount() : WalkForResourceCount(TableRoot());
    return CM_SUCCESS;
}

CmStatus ConflictManager::QueryResource(std::int32_t resourceIndex, std::uint16_t* interfaceType,
                                        std::uint16_t* interfaceNumber, char* sessionType,
                                        std::uint16_t* handlerCount) {
    if (interfaceType == nullptr || interfaceNumber == nullptr || sessionType == nullptr ||
        handlerCount == nullptr) {
        return CM_ERROR_NULL_ARGUMENT;
    }
    const QueryIndex* indexed = Index();
    const ResourceFacts facts = indexed != nullptr
                                    ? indexed->Resource(resourceIndex)
                                    : FactsOf(WalkForResource(TableRoot(), resourceIndex));
    return facts.Report(interfaceType, interfaceNumber, sessionType, handlerCount);
}

CmStatus ConflictManager::QueryResourceHandler(std::int32_t resourceIndex,
                                               std::int32_t handlerIndex, char* clsid,
                                               CmBoolean* userSpecified, char* comments) {
    if (clsid == nullptr || userSpecified == nullptr) {
        return CM_ERROR_NULL_ARGUMENT;
    }
    const QueryIndex* indexed = Index();
    TiXmlElement* resource = indexed != nullptr ? indexed->Resource(resourceIndex).element
                                                : WalkForResource(TableRoot(), resourceIndex);
    if (resource == nullptr) {
        return CM_ERROR_NOT_FOUND;
    }
    TiXmlElement* handler = NamedChildAt(resource, names::kManager, handlerIndex);
    if (handler == nullptr) {
        return CM_ERROR_NOT_FOUND;
    }
    if (!CopyBounded(handler, names::kClsid, clsid, OMRUCM_GUID_BUFFER_SIZE)) {
        return CM_ERROR_SYSTEM;
    }
    int storedUserSpecified = 0;
    if (walk::ReadIntAttribute(handler, names::kUserSpecified, &storedUserSpecified) !=
        TIXML_SUCCESS) {
        return CM_ERROR_SYSTEM;
    }
    *userSpecified = AsUnsigned16(storedUserSpecified);
    if (comments != nullptr &&
        !CopyBounded(handler, names::kComments, comments, OMRUCM_COMMENT_BUFFER_SIZE)) {
        return CM_ERROR_SYSTEM;
    }
    return CM_SUCCESS;
}

CmStatus ConflictManager::FindChosenHandler(std::uint16_t interfaceType,
                                            std::uint16_t interfaceNumber, const char* sessionType,
                                            char* clsid, CmBoolean* userSpecified) {
    if (sessionType == nullptr || clsid == nullptr || userSpecified == nullptr) {
        return CM_ERROR_NULL_ARGUMENT;
    }
    const QueryIndex* indexed = Index();
    const ChosenHandler chosen =
        indexed != nullptr
            ? indexed->FindChosenHandler(interfaceType, interfaceNumber, sessionType)
            : WalkForChosenHandler(TableRoot(), interfaceType, interfaceNumber, sessionType);
    return chosen.Report(clsid, userSpecified);
}

}  // namespace omru
