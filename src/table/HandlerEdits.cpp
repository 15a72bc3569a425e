// Handler edits: create, update and delete handlers and resources; store conflicts only.
// How they meet running out of memory is stated once, in ConflictManager.h.
#include <cstring>
#include <memory>
#include <string>

#include "table/ConflictManager.h"
#include "table/GuidArgument.h"
#include "table/QueryIndex.h"
#include "table/TableNames.h"
#include "table/TableWalk.h"
#include "table/Text.h"

namespace omru {

namespace {

// The longest session type a resource key may hold, and the longest comment a handler may
// hold: a caller's buffer of the documented size must be able to take either back whole.
constexpr std::size_t kMaxSessionTypeLength = OMRUCM_SESSION_TYPE_BUFFER_SIZE - 1;
constexpr std::size_t kMaxCommentLength = OMRUCM_COMMENT_BUFFER_SIZE - 1;

// A 16-bit value as the signed number the table stores (65535 is -1).
int AsSigned16(std::uint16_t value) { return static_cast<std::int16_t>(value); }

// A handler without a clsid (another hand's file) matches no GUID string.
bool HasClsid(const TiXmlElement& element, const char* clsid) {
    const char* stored = element.Attribute(names::kClsid);
    return stored != nullptr && text::EqualIgnoringCase(stored, clsid);
}

// The caller's handler as UpdateHandlerMarks meets it: the first Manager with that clsid.
TiXmlElement* FirstHandlerOf(TiXmlElement& resource, const char* clsid) {
    for (TiXmlElement* handler = walk::NextNamedChildElement(&resource, names::kManager, nullptr);
         handler != nullptr;
         handler = walk::NextNamedChildElement(&resource, names::kManager, handler)) {
        if (HasClsid(*handler, clsid)) {
            return handler;
        }
    }
    return nullptr;
}

bool IsResource(const TiXmlElement& element) {
    return text::EqualIgnoringCase(element.Value(), names::kResource);
}

bool HasSibling(const TiXmlNode& node) {
    return node.PreviousSibling() != nullptr || node.NextSibling() != nullptr;
}

}  // namespace

CmStatus ConflictManager::CreateHandler(std::uint16_t interfaceType, std::uint16_t interfaceNumber,
                                        const char* sessionType, const char* clsid,
                                        std::uint16_t userSpecified, const char* comments) {
    GuidArgument guid;
    if (const CmStatus taken = guid.Take(clsid, {sessionType}); taken != CM_SUCCESS) {
        return taken;
    }
    // A longer key or comment could never be handed back through a buffer of the
    // documented size; it is refused before anything changes.
    if (std::strlen(sessionType) > kMaxSessionTypeLength ||
        (comments != nullptr && std::strlen(comments) > kMaxCommentLength)) {
        return CM_ERROR_SYSTEM;
    }
    const std::string session = text::UpperCased(sessionType);
    // One lookup in the index serves both searches, so that a single call on a document
    // asked nothing yet walks it rather than paying for an index.
    QueryIndex* const indexed = Index();
    if (DisabledEntry(indexed, guid.UpperCased()) != nullptr) {
        return CM_ERROR_SETUP;
    }
    TiXmlElement* root = TableRoot();
    if (root == nullptr) {
        // Only running out of memory leaves a document without a root; marking it dirty
        // would let a flush replace the file with an empty document.
        return CM_ERROR_ALLOC;
    }
    // From here on the table counts as changed, also on the paths that change nothing. The
    // index stays: each path below leaves it as the document is.
    SetDirtyKeepingIndex();
    const HandlerValues values{guid.UpperCased(), AsSigned16(userSpecified),
                               comments != nullptr ? comments : ""};
    std::size_t position = QueryIndex::kNoResource;
    TiXmlElement* resource = nullptr;
    if (indexed != nullptr) {
        position = indexed->FindResource(interfaceType, interfaceNumber, session.c_str());
        resource =
            position != QueryIndex::kNoResource ? indexed->ResourceElement(position) : nullptr;
    } else {
        resource = walk::FindResource(root, interfaceType, interfaceNumber, session.c_str());
    }

    // What the resource lacks is built before any mark is cleared, so that running out of
    // memory cannot leave the user's old choice cleared and the new one missing. Until a
    // mark is written, a failure leaves the document, and so the index, as they were.
    std::unique_ptr<TiXmlElement> newResource;
    if (resource == nullptr) {
        newResource = BuildResource(interfaceType, interfaceNumber, session.c_str());
        if (newResource == nullptr) {
            return CM_ERROR_ALLOC;
        }
    }
    std::unique_ptr<TiXmlElement> newHandler;
    if (resource == nullptr || FirstHandlerOf(*resource, values.clsid) == nullptr) {
        newHandler = BuildHandler(values);
        if (newHandler == nullptr) {
            return CM_ERROR_ALLOC;
        }
    }
    if (resource != nullptr && !UpdateHandlerMarks(*resource, values)) {
        // Some marks may be written, some not: the index no longer says which.
        index.Drop();
        return CM_ERROR_ALLOC;
    }
    // Linking allocates nothing: from here on nothing can fail but following the change in
    // the index, which drops it when it cannot.
    if (newResource != nullptr) {
        newResource->LinkEndChild(newHandler.release());
        TiXmlElement* linked = newResource.release();
        root->LinkEndChild(linked);
        if (indexed != nullptr) {
            indexed->ResourceAppended(linked);
        }
        return CM_SUCCESS;
    }
    if (newHandler != nullptr) {
        resource->LinkEndChild(newHandler.release());
    }
    // The caller's handler is there now, and up to date.
    if (indexed != nullptr) {
        indexed->HandlersChanged(position);
    }
    return CM_SUCCESS;
}

std::unique_ptr<TiXmlElement> ConflictManager::BuildResource(std::uint16_t interfaceType,
                                                             std::uint16_t interfaceNumber,
                                                             const char* sessionType) {
    auto resource = std::make_unique<TiXmlElement>(names::kResource);
    if (!(SetAttributeChecked(*resource, names::kInterfaceType, static_cast<int>(interfaceType)) &&
          SetAttributeChecked(*resource, names::kInterfaceNumber,
                              static_cast<int>(interfaceNumber)) &&
          SetAttributeChecked(*resource, names::kSessionType, sessionType))) {
        return nullptr;
    }
    return resource;
}

std::unique_ptr<TiXmlElement> ConflictManager::BuildHandler(const HandlerValues& values) {
    auto handler = std::make_unique<TiXmlElement>(names::kManager);
    if (!(SetAttributeChecked(*handler, names::kClsid, values.clsid) &&
          SetAttributeChecked(*handler, names::kUserSpecified, values.userSpecified) &&
          SetAttributeChecked(*handler, names::kComments, values.comments))) {
        return nullptr;
    }
    return handler;
}

bool ConflictManager::UpdateHandlerMarks(TiXmlElement& resource, const HandlerValues& values) {
    for (TiXmlElement* handler = walk::NextNamedChildElement(&resource, names::kManager, nullptr);
         handler != nullptr;
         handler = walk::NextNamedChildElement(&resource, names::kManager, handler)) {
        if (HasClsid(*handler, values.clsid)) {
            int stored = 0;
            if (walk::ReadIntAttribute(handler, names::kUserSpecified, &stored) == TIXML_SUCCESS &&
                stored == values.userSpecified) {
                // Already so: neither its comment nor any later handler is touched.
                return true;
            }
            if (!(SetAttributeChecked(*handler, names::kUserSpecified, values.userSpecified) &&
                  SetAttributeChecked(*handler, names::kComments, values.comments))) {
                return false;
            }
        } else if (values.userSpecified != 0) {
            // The user's choice stays single per resource.
            if (!SetAttributeChecked(*handler, names::kUserSpecified, 0)) {
                return false;
            }
        }
    }
    return true;
}

CmStatus ConflictManager::DeleteHandler(std::uint16_t interfaceType, std::uint16_t interfaceNumber,
                                        const char* sessionType, const char* clsid) {
    GuidArgument guid;
    if (const CmStatus taken = guid.Take(clsid, {sessionType}); taken != CM_SUCCESS) {
        return taken;
    }
    TiXmlElement* root = TableRoot();
    if (root == nullptr) {
        return CM_ERROR_ALLOC;
    }
    TiXmlElement* resource = walk::FindResource(root, interfaceType, interfaceNumber, sessionType);
    if (resource == nullptr) {
        return CM_SUCCESS;
    }
    for (TiXmlElement* handler = walk::NextChildElement(resource, nullptr); handler != nullptr;
         handler = walk::NextChildElement(resource, handler)) {
        if (!HasClsid(*handler, guid.UpperCased())) {
            continue;
        }
        // Any node beside it, a comment included, keeps the resource.
        if (HasSibling(*handler)) {
            resource->RemoveChild(handler);
        } else {
            root->RemoveChild(resource);
        }
        SetDirty(1);
        return CM_SUCCESS;
    }
    return CM_SUCCESS;
}

CmStatus ConflictManager::DeleteHandlerByGUID(const char* clsid) {
    GuidArgument guid;
    if (const CmStatus taken = guid.Take(clsid); taken != CM_SUCCESS) {
        return taken;
    }
    TiXmlElement* root = TableRoot();
    if (root == nullptr) {
        return CM_ERROR_ALLOC;
    }
    for (TiXmlElement* child = walk::NextChildElement(root, nullptr); child != nullptr;) {
        // Taken before the resource may go.
        TiXmlElement* next = walk::NextChildElement(root, child);
        if (IsResource(*child)) {
            for (TiXmlElement* handler =
                     walk::NextNamedChildElement(child, names::kManager, nullptr);
                 handler != nullptr; handler = walk::NextChildElement(child, handler)) {
                if (!HasClsid(*handler, guid.UpperCased())) {
                    continue;
                }
                const bool emptiesResource = !HasSibling(*handler);
                child->RemoveChild(handler);
                SetDirty(1);
                if (emptiesResource) {
                    root->RemoveChild(child);
                }
                break;
            }
        }
        child = next;
    }
    return CM_SUCCESS;
}

CmStatus ConflictManager::DeleteResourceByIndex(std::int32_t resourceIndex) {
    TiXmlElement* root = TableRoot();
    if (root == nullptr) {
        return CM_ERROR_ALLOC;
    }
    std::int64_t remaining = resourceIndex;
    for (TiXmlElement* child = walk::NextChildElement(root, nullptr); child != nullptr;
         child = walk::NextChildElement(root, child)) {
        if (!IsResource(*child)) {
            continue;
        }
        if (remaining == 0) {
            SetDirty(1);
            root->RemoveChild(child);
            return CM_SUCCESS;
        }
        --remaining;
    }
    return CM_ERROR_NOT_FOUND;
}

CmStatus ConflictManager::ClearResourceHandlersFromTable() {
    TiXmlElement* root = TableRoot();
    if (root == nullptr) {
        return CM_ERROR_ALLOC;
    }
    while (TiXmlElement* resource = walk::NextNamedChildElement(root, names::kResource, nullptr)) {
        root->RemoveChild(resource);
    }
    SetDirty(1);
    return CM_SUCCESS;
}

CmStatus ConflictManager::GetStoreConflictsOnly(CmBoolean* storeConflictsOnly) {
    if (storeConflictsOnly == nullptr) {
        return CM_ERROR_NULL_ARGUMENT;
    }
    const TiXmlElement* root = TableRoot();
    const char* stored = root != nullptr ? root->Attribute(names::kStoreConflictsOnly) : nullptr;
    *storeConflictsOnly = stored != nullptr && std::strcmp(stored, names::kYes) == 0 ? 1 : 0;
    return CM_SUCCESS;
}

CmStatus ConflictManager::SetStoreConflictsOnly(std::uint16_t storeConflictsOnly) {
    TiXmlElement* root = TableRoot();
    if (root == nullptr) {
        return CM_ERROR_ALLOC;
    }
    // The setting is no part of what the index describes; a resource pruned is.
    SetDirtyKeepingIndex();
    const char* value = storeConflictsOnly != 0 ? names::kYes : names::kNo;
    if (!SetAttributeChecked(*root, names::kStoreConflictsOnly, value)) {
        return CM_ERROR_ALLOC;
    }
    if (storeConflictsOnly == 0) {
        return CM_SUCCESS;
    }
    // A resource stays only when its first two child nodes are both elements: in a table this
    // library wrote, when at least two implementations claim it.
    for (TiXmlElement* resource = walk::NextNamedChildElement(root, names::kResource, nullptr);
         resource != nullptr;) {
        TiXmlElement* next = walk::NextNamedChildElement(root, names::kResource, resource);
        const TiXmlNode* first = resource->FirstChild();
        const TiXmlNode* second = first != nullptr ? first->NextSibling() : nullptr;
        const bool isConflict = first != nullptr && first->ToElement() != nullptr &&
                                second != nullptr && second->ToElement() != nullptr;
        if (!isConflict) {
            root->RemoveChild(resource);
            SetDirty(1);
        }
        resource = next;
    }
    return CM_SUCCESS;
}

}  // namespace omru
