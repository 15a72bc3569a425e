// The table's root and its disabled entries, through the index where there is one.
#include "table/ConflictManager.h"
#include "table/QueryIndex.h"
#include "table/TableWalk.h"
#include "table/TableNames.h"
#include "table/Text.h"

namespace omru {

TiXmlElement* ConflictManager::TableRoot() { return document.RootElement(); }

TiXmlElement* ConflictManager::FindDisabledEntry(const char* clsid) {
    return DisabledEntry(Index(), clsid);
}

TiXmlElement* ConflictManager::DisabledEntry(const QueryIndex* indexed, const char* clsid) {
    return indexed != nullptr ? indexed->FindDisabledEntry(clsid)
                              : WalkForDisabledEntry(TableRoot(), clsid);
}

TiXmlElement* WalkForDisabledEntry(TiXmlElement* root, const char* clsid) {
    if (root == nullptr) {
        return nullptr;
    }
    for (TiXmlElement* entry = walk::NextNamedChildElement(root, names::kDisabledOmru, nullptr);
         entry != nullptr; entry = walk::NextNamedChildElement(root, names::kDisabledOmru, entry)) {
        // An entry without a clsid disables nothing.
        const char* storedClsid = entry->Attribute(names::kClsid);
        if (storedClsid != nullptr && text::EqualIgnoringCase(storedClsid, clsid)) {
            return entry;
        }
    }
    return nullptr;
}

}  // namespace omru
