// The walks over a table document that the operations and the query index share. Their
// stopping rules decide what the operations see in a file that another hand edited: a walk
// over all child elements ends at the first node that is not an element, while a walk by name
// passes over nodes of other names. They read the document alone, so the index can use them
// without knowing the ConflictManager that owns it.
#ifndef OMRU_TABLE_TABLE_WALK_H
#define OMRU_TABLE_TABLE_WALK_H

#include <cstdint>

#include <tinyxml.h>

namespace omru::walk {

// The child element after `previous` (null: the first); null at the first node that is not
// an element.
TiXmlElement* NextChildElement(TiXmlNode* parent, TiXmlNode* previous);
// The next child named `name` after `previous` (null: the first), passing over nodes of other
// names; null at the end or at a node of that name that is not an element.
TiXmlElement* NextNamedChildElement(TiXmlNode* parent, const char* name, TiXmlNode* previous);
// The resource of that key below `parent`; a resource whose key numbers cannot be read ends
// the search.
TiXmlElement* FindResource(TiXmlNode* parent, std::uint16_t interfaceType,
                           std::uint16_t interfaceNumber, const char* sessionType);
// Reads an integer attribute with the results of TiXmlElement::QueryIntAttribute
// (TIXML_SUCCESS, TIXML_NO_ATTRIBUTE, TIXML_WRONG_TYPE; `value` written on success only).
int ReadIntAttribute(const TiXmlElement* element, const char* name, int* value);

}  // namespace omru::walk

#endif
