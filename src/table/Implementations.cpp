// Disabled and preferred implementations: the Disabled_Omru entries below the root and the
// root's preferredOmru attribute.
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "table/ConflictManager.h"
#include "table/GuidArgument.h"
#include "table/TableNames.h"
#include "table/Text.h"

namespace omru {

namespace {

// The longest stored preferred mark a caller's OMRUCM_GUID_BUFFER_SIZE bytes hold.
constexpr std::size_t kLongestPreferred = OMRUCM_GUID_BUFFER_SIZE - 1;

}  // namespace

CmStatus ConflictManager::GetOmruEnabled(const char* clsid, CmBoolean* enabled) {
    GuidArgument guid;
    if (const CmStatus taken = guid.Take(clsid, {enabled}); taken != CM_SUCCESS) {
        return taken;
    }
    // Without a root there is no entry: the implementation reads as enabled.
    *enabled = FindDisabledEntry(guid.UpperCased()) == nullptr ? 1 : 0;
    return CM_SUCCESS;
}

CmStatus ConflictManager::SetOmruEnabled(const char* clsid, std::uint16_t enabled) {
    GuidArgument guid;
    if (const CmStatus taken = guid.Take(clsid); taken != CM_SUCCESS) {
        return taken;
    }
    const char* copy = guid.UpperCased();
    TiXmlElement* root = TableRoot();
    if (root == nullptr) {
        // Only running out of memory leaves no root. The dirty flag stays as it is: this
        // export does not refresh, and a set flag would keep the next refreshing call from
        // loading the file again.
        return CM_ERROR_ALLOC;
    }

    if (enabled != 0) {
        // Only the first entry goes; a second one, which only another hand writes, keeps the
        // implementation disabled until the next call.
        if (TiXmlElement* entry = FindDisabledEntry(copy)) {
            SetDirty(1);
            root->RemoveChild(entry);
        }
        return CM_SUCCESS;
    }

    if (FindDisabledEntry(copy) != nullptr) {
        return CM_SUCCESS;
    }
    SetDirty(1);
    // The handlers and the preferred mark go first; they stay gone when the entry then
    // cannot be made.
    DeleteHandlerByGUID(copy);
    const char* preferred = root->Attribute(names::kPreferredOmru);
    if (preferred != nullptr && text::EqualIgnoringCase(preferred, copy)) {
        root->RemoveAttribute(names::kPreferredOmru);
    }

    std::unique_ptr<TiXmlElement> created(new (std::nothrow) TiXmlElement(names::kDisabledOmru));
    if (!created) {
        return CM_ERROR_ALLOC;
    }
    // Linked before its clsid is written, and taken away again when the write fails (see
    // ConflictManager.h).
    TiXmlElement* entry = created.release();
    root->LinkEndChild(entry);
    try {
        entry->SetAttribute(names::kClsid, copy);
    } catch (...) {
        root->RemoveChild(entry);
        throw;
    }
    if (WriteFailed()) {
        root->RemoveChild(entry);
        return CM_ERROR_ALLOC;
    }
    return CM_SUCCESS;
}

CmStatus ConflictManager::SetOmruPreferred(const char* preferredOmru) {
    GuidArgument guid;
    if (const CmStatus taken = guid.Take(preferredOmru); taken != CM_SUCCESS) {
        return taken;
    }
    const char* copy = guid.UpperCased();
    if (FindDisabledEntry(copy) != nullptr) {
        return CM_ERROR_SETUP;
    }
    TiXmlElement* root = TableRoot();
    if (root == nullptr) {
        return CM_ERROR_ALLOC;
    }
    // The mark is no part of what the index describes.
    SetDirtyKeepingIndex();

    // A mark that was not there before goes again when its write fails (see
    // ConflictManager.h).
    const bool wasPresent = root->Attribute(names::kPreferredOmru) != nullptr;
    try {
        root->SetAttribute(names::kPreferredOmru, copy);
    } catch (...) {
        if (!wasPresent) {
            root->RemoveAttribute(names::kPreferredOmru);
        }
        throw;
    }
    if (WriteFailed()) {
        if (!wasPresent) {
            root->RemoveAttribute(names::kPreferredOmru);
        }
        return CM_ERROR_ALLOC;
    }
    return CM_SUCCESS;
}

CmStatus ConflictManager::GetOmruPreferred(char* preferredOmru) {
    if (preferredOmru == nullptr) {
        return CM_ERROR_NULL_ARGUMENT;
    }
    TiXmlElement* root = TableRoot();
    const char* stored = root != nullptr ? root->Attribute(names::kPreferredOmru) : nullptr;
    if (stored == nullptr) {
        return CM_ERROR_NOT_FOUND;
    }
    // The value goes out as stored, unchecked and in its own case; only its length is
    // bounded, since the caller's buffer is sized for what this library writes.
    const std::size_t length = std::strlen(stored);
    if (length > kLongestPreferred) {
        return CM_ERROR_SYSTEM;
    }
    std::memcpy(preferredOmru, stored, length + 1);
    return CM_SUCCESS;
}

}  // namespace omru
