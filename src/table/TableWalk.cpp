// The walks every operation uses (TableWalk.h). They step through TinyXML's inline accessors
// and compare names by length first: every query walks the whole table.
#include "table/TableWalk.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "table/TableNames.h"
#include "table/Text.h"

namespace omru::walk {

namespace {

// The node's type is a plain member: asking it saves the virtual call of ToElement.
TiXmlElement* AsElement(TiXmlNode* node) {
    return node != nullptr && node->Type() == TiXmlNode::TINYXML_ELEMENT
               ? static_cast<TiXmlElement*>(node)
               : nullptr;
}

// Names compared by length first: most names a walk meets differ in length from the one
// it looks for, and the comparison then costs no call into the C library.
bool IsNamed(const std::string& stored, const char* name, std::size_t length) {
    return stored.size() == length && std::memcmp(stored.data(), name, length) == 0;
}

}  // namespace

// Both walks step as TiXmlNode::IterateChildren does, but through TinyXML's inline
// accessors: every query walks the whole table, and a call into the XML library at each
// step cost as much as the step itself.
TiXmlElement* NextChildElement(TiXmlNode* parent, TiXmlNode* previous) {
    return AsElement(previous != nullptr ? previous->NextSibling() : parent->FirstChild());
}

TiXmlElement* NextNamedChildElement(TiXmlNode* parent, const char* name, TiXmlNode* previous) {
    const std::size_t length = std::strlen(name);
    TiXmlNode* node = previous != nullptr ? previous->NextSibling() : parent->FirstChild();
    while (node != nullptr && !IsNamed(node->ValueStr(), name, length)) {
        node = node->NextSibling();
    }
    return AsElement(node);
}

TiXmlElement* FindResource(TiXmlNode* parent, std::uint16_t interfaceType,
                           std::uint16_t interfaceNumber, const char* sessionType) {
    for (TiXmlElement* resource = NextNamedChildElement(parent, names::kResource, nullptr);
         resource != nullptr;
         resource = NextNamedChildElement(parent, names::kResource, resource)) {
        // A resource whose key numbers cannot be read ends the search: what follows it is
        // not trusted to be a table this library wrote.
        int storedType = 0;
        if (ReadIntAttribute(resource, names::kInterfaceType, &storedType) != TIXML_SUCCESS) {
            return nullptr;
        }
        if (storedType != interfaceType) {
            continue;
        }
        int storedNumber = 0;
        if (ReadIntAttribute(resource, names::kInterfaceNumber, &storedNumber) != TIXML_SUCCESS) {
            return nullptr;
        }
        if (storedNumber != interfaceNumber) {
            continue;
        }
        // A resource without a session type matches no key.
        const char* storedSessionType = resource->Attribute(names::kSessionType);
        if (storedSessionType != nullptr &&
            text::EqualIgnoringCase(storedSessionType, sessionType)) {
            return resource;
        }
    }
    return nullptr;
}

int ReadIntAttribute(const TiXmlElement* element, const char* name, int* value) {
    // TinyXML reads the value with sscanf("%d"), which costs several times a whole step of
    // a walk, and FindResource reads one or two values per resource. strtol converts as
    // "%d" does: it skips white space, takes an optional sign and the decimal digits,
    // ignores what follows them and fails when there are none; the long is then cut to an
    // int.
    // The walk over the attributes is TinyXML's own (the first of that name), with the
    // names compared by length first.
    const std::size_t length = std::strlen(name);
    const TiXmlAttribute* attribute = element->FirstAttribute();
    while (attribute != nullptr && !IsNamed(attribute->NameTStr(), name, length)) {
        attribute = attribute->Next();
    }
    if (attribute == nullptr) {
        return TIXML_NO_ATTRIBUTE;
    }
    const char* text = attribute->Value();
    // The form this library writes (an optional minus sign, at most nine digits, nothing
    // else) cannot overflow and is read directly; every other text goes through strtol.
    const char* digits = text[0] == '-' ? text + 1 : text;
    int count = 0;
    int magnitude = 0;
    while (count < 9 && digits[count] >= '0' && digits[count] <= '9') {
        magnitude = magnitude * 10 + (digits[count] - '0');
        ++count;
    }
    if (count >= 1 && digits[count] == '\0') {
        *value = digits == text ? magnitude : -magnitude;
        return TIXML_SUCCESS;
    }
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (end == text) {
        return TIXML_WRONG_TYPE;
    }
    *value = static_cast<int>(parsed);
    return TIXML_SUCCESS;
}

}  // namespace omru::walk
