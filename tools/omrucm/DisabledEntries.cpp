#include "DisabledEntries.h"

#include <tinyxml.h>

#include "Snapshot.h"
#include "table/MarkupLimits.h"

namespace omrucm {

std::set<std::string> DisabledCandidates(const std::string& bytes) {
    std::set<std::string> names;
    // The bytes come from another hand: the XML library sees them only once the library's
    // own walk has found them within its limits of nesting and attributes.
    std::string text = bytes;
    text.append(omru::markup::kParserPadding, '\0');
    if (!omru::markup::WithinLimits(text.c_str())) {
        return names;
    }
    TiXmlDocument document;
    document.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    const TiXmlElement* root = document.RootElement();
    if (document.Error() || root == nullptr) {
        return names;
    }
    for (const TiXmlElement* entry = root->FirstChildElement(); entry != nullptr; entry = entry->NextSiblingElement()) {
        if (Upper(entry->ValueStr()) != "DISABLED_OMRU") {
            continue;
        }
        if (const char* clsid = entry->Attribute("clsid")) {
            names.insert(Upper(clsid));
        }
    }
    return names;
}

}  // namespace omrucm
