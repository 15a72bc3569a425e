// The nesting and attribute limits that a table file must keep before the XML library sees
// it. The XML library recurses once per level of nesting (when it parses, prints and frees
// a document) and checks each new attribute against all earlier ones of its element, so a
// file nested thousands deep overflows the caller's stack, and an element with very many
// attributes takes quadratic time while every process of the machine waits for the lock.
#ifndef OMRU_TABLE_MARKUP_LIMITS_H
#define OMRU_TABLE_MARKUP_LIMITS_H

#include <cstddef>

#include "omruConfMgr.h"

namespace omru::markup {

// Zero bytes that must follow the text handed to the XML library: its longest step is a
// four-byte UTF-8 sequence begun at the last byte, and it looks up to three bytes ahead of
// where it stands, so a lead byte at the end never takes it past the zeros.
constexpr std::size_t kParserPadding = 16;

constexpr int kMaxNesting = OMRUCM_TABLE_MAX_NESTING;
constexpr int kMaxAttributes = OMRUCM_TABLE_MAX_ATTRIBUTES;

// True when the XML library, parsing `text` (zero-terminated and followed by
// kParserPadding zero bytes) as a document, nests no element deeper than kMaxNesting and
// gives no element more than kMaxAttributes attributes. One pass, no recursion.
bool WithinLimits(const char* text);

}  // namespace omru::markup

#endif
