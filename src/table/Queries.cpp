// Resource queries: read-only walks over the table. Nothing here changes the document or the
// dirty flag, on any path.
#include <cstring>

#include "table/ConflictManager.h"
#include "table/TableNames.h"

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
    for (TiXmlElement* child = ConflictManager::NextNamedChildElement(parent, name, nullptr);
         child != nullptr; child = ConflictManager::NextNamedChildElement(parent, name, child)) {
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
        for (TiXmlElement* child = ConflictManager::NextNamedChildElement(parent, name, nullptr);
             child != nullptr; child = ConflictManager::NextNamedChildElement(parent, name, child)) {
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

// Copies a stored text into a caller buffer of the documented `capacity` (terminator
// included). A longer text, which only another hand can have stored, is refused whole:
// nothing is written, so the caller's buffer is never overrun.
bool CopyBounded(const TiXmlElement* element, const char* name, char* out, std::size_t capacity) {
    const char* value = StoredText(element, name);
    const std::size_t length = std::strlen(value);
    if (length >= capacity) {
        return false;
    }
    std::memcpy(out, value, length + 1);
    return true;
}

}  // namespace

CmStatus ConflictManager::GetResourceCount(std::int32_t* resourceCount) {
    if (resourceCount == nullptr) {
        return CM_ERROR_NULL_ARGUMENT;
    }
    *resourceCount = CountNamedChildren<std::int32_t>(TableRoot(), names::kResource);
    return CM_SUCCESS;
}

CmStatus ConflictManager::QueryResource(std::int32_t resourceIndex, std::uint16_t* interfaceType,
                                        std::uint16_t* interfaceNumber, char* sessionType,
                                        std::uint16_t* handlerCount) {
    if (interfaceType == nullptr || interfaceNumber == nullptr || sessionType == nullptr ||
        handlerCount == nullptr) {
        return CM_ERROR_NULL_ARGUMENT;
    }
    TiXmlElement* resource = NamedChildAt(TableRoot(), names::kResource, resourceIndex);
    if (resource == nullptr) {
        return CM_ERROR_NOT_FOUND;
    }
    int storedType = 0;
    if (ReadIntAttribute(resource, names::kInterfaceType, &storedType) != TIXML_SUCCESS) {
        return CM_ERROR_SYSTEM;
    }
    *interfaceType = AsUnsigned16(storedType);
    int storedNumber = 0;
    if (ReadIntAttribute(resource, names::kInterfaceNumber, &storedNumber) != TIXML_SUCCESS) {
        return CM_ERROR_SYSTEM;
    }
    *interfaceNumber = AsUnsigned16(storedNumber);
    if (!CopyBounded(resource, names::kSessionType, sessionType, OMRUCM_SESSION_TYPE_BUFFER_SIZE)) {
        return CM_ERROR_SYSTEM;
    }
    // The count travels in 16 bits; only a file written by another hand can hold more.
    *handlerCount = CountNamedChildren<std::uint16_t>(resource, names::kManager);
    return CM_SUCCESS;
}

CmStatus ConflictManager::QueryResourceHandler(std::int32_t resourceIndex,
                                               std::int32_t handlerIndex, char* clsid,
                                               CmBoolean* userSpecified, char* comments) {
    if (clsid == nullptr || userSpecified == nullptr) {
        return CM_ERROR_NULL_ARGUMENT;
    }
    TiXmlElement* resource = NamedChildAt(TableRoot(), names::kResource, resourceIndex);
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
    if (ReadIntAttribute(handler, names::kUserSpecified, &storedUserSpecified) != TIXML_SUCCESS) {
        return CM_ERROR_SYSTEM;
    }
    *userSpecified = AsUnsigned16(storedUserSpecified);
    if (comments != nullptr) {
        // Comments have no bound: the caller's buffer must hold the stored comment.
        const char* stored = StoredText(handler, names::kComments);
        std::memcpy(comments, stored, std::strlen(stored) + 1);
    }
    return CM_SUCCESS;
}

CmStatus ConflictManager::FindChosenHandler(std::uint16_t interfaceType,
                                            std::uint16_t interfaceNumber,
                                            const char* sessionType, char* clsid,
                                            CmBoolean* userSpecified) {
    if (sessionType == nullptr || clsid == nullptr || userSpecified == nullptr) {
        return CM_ERROR_NULL_ARGUMENT;
    }
    TiXmlElement* root = TableRoot();
    if (root == nullptr) {
        return CM_ERROR_NOT_FOUND;
    }
    TiXmlElement* resource = FindResource(root, interfaceType, interfaceNumber, sessionType);
    if (resource == nullptr) {
        return CM_ERROR_NOT_FOUND;
    }
    // Every child element counts, whatever its name; the walk ends at the first node that
    // is not an element.
    for (TiXmlElement* child = NextChildElement(resource, nullptr); child != nullptr;
         child = NextChildElement(resource, child)) {
        int stored = 0;
        if (ReadIntAttribute(child, names::kUserSpecified, &stored) != TIXML_SUCCESS ||
            stored == 0) {
            continue;
        }
        *userSpecified = AsUnsigned16(stored);
        if (!CopyBounded(child, names::kClsid, clsid, OMRUCM_GUID_BUFFER_SIZE)) {
            return CM_ERROR_SYSTEM;
        }
        return CM_SUCCESS;
    }
    return CM_ERROR_NOT_FOUND;
}

}  // namespace omru
