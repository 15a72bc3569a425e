// The limits are checked by walking the text exactly as the XML library's parser walks it
// (the same steps over characters, entities, white space and markup), only without
// building anything and with a counter in place of its recursion. A looser walk would not
// do: wherever it stepped differently (over a multi-byte sequence, an entity, a quoted
// value), a file could hide from it elements that the parser then nests. Where the parser
// gives up on a file, so does the walk; what it has counted by then is all the parser sees.
//
// The parser takes its character set from a byte-order mark at the start or from the
// encoding of the first declaration at the top level; until then it steps byte by byte.
// The walk runs once for each character set the parser may end up with.
#include "table/MarkupLimits.h"

#include <cctype>
#include <cstdint>
#include <cstring>

#include <tinyxml.h>

namespace omru::markup {

namespace {

enum class Steps { kBytes, kUtf8 };

// The parser's own table of UTF-8 sequence lengths by lead byte.
int Utf8Length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 1;
}

// The parser's character classes (the C library's, in the current locale), looked up once
// per walk: calling the C library for every byte cost more than the rest of the walk.
struct CharClasses {
    bool space[256];
    bool nameStart[256];
    bool name[256];

    CharClasses() {
        for (int c = 0; c < 256; ++c) {
            space[c] = std::isspace(c) != 0 || c == '\n' || c == '\r';
            nameStart[c] = (c < 127 ? std::isalpha(c) != 0 : true) || c == '_';
            name[c] = (c < 127 ? std::isalnum(c) != 0 : true) || c == '_' || c == '-' || c == '.' ||
                      c == ':';
        }
    }
};

class Walk {
public:
    Walk(const CharClasses& classes, const char* text, Steps initialSteps, bool utf8AtDeclaration)
        : is(classes), p(text), steps(initialSteps), utf8AfterDeclaration(utf8AtDeclaration) {}

    // False when the text goes past a limit.
    bool Run();
    // Whether the walk met a declaration at the top level (after which the parser may
    // step by UTF-8 sequences).
    bool DeclarationSeen() const { return declarationSeen; }

private:
    enum class Node { kDeclaration, kComment, kCData, kUnknown, kElement };
    enum class Tag { kEmpty, kOpen, kStop };

    const CharClasses& is;
    const char* p;
    Steps steps;
    bool utf8AfterDeclaration;
    int depth = 0;
    bool overLimit = false;
    bool declarationSeen = false;

    bool IsWhiteSpace(char c) const { return is.space[static_cast<unsigned char>(c)]; }

    int ToLower(char c) const {
        const int v = c;
        if (steps == Steps::kUtf8 && v >= 128) {
            return v;
        }
        return std::tolower(v);
    }

    bool StartsWith(const char* at, const char* tag, bool ignoreCase) const;
    // Most calls find nothing to skip; they answer here, without a call.
    const char* SkipWhiteSpace(const char* at) const {
        if (at != nullptr && *at != 0 && !IsWhiteSpace(*at) &&
            static_cast<unsigned char>(*at) != 0xEF) {
            return at;
        }
        return SkipWhiteSpaceRun(at);
    }
    const char* SkipWhiteSpaceRun(const char* at) const;
    const char* ReadName(const char* at) const;
    const char* Entity(const char* at) const;
    const char* Character(const char* at) const;
    const char* ReadText(const char* at, const char* end, bool trim) const;
    Node Identify(const char* at) const;
    const char* Attribute(const char* at) const;
    const char* Declaration(const char* at) const;
    const char* Leaf(Node node, const char* at) const;
    Tag StartTag();
    const char* EndTag(const char* at) const;
    const char* Element();
};

bool Walk::StartsWith(const char* at, const char* tag, bool ignoreCase) const {
    while (*at != 0 && *tag != 0 && (ignoreCase ? ToLower(*at) == ToLower(*tag) : *at == *tag)) {
        ++at;
        ++tag;
    }
    return *tag == 0;
}

const char* Walk::SkipWhiteSpaceRun(const char* at) const {
    if (at == nullptr || *at == 0) {
        return nullptr;
    }
    while (*at != 0) {
        const auto* u = reinterpret_cast<const unsigned char*>(at);
        // In UTF-8 the parser also passes over a byte-order mark and two non-characters.
        if (steps == Steps::kUtf8 && u[0] == 0xEF &&
            ((u[1] == 0xBB && u[2] == 0xBF) || (u[1] == 0xBF && (u[2] == 0xBE || u[2] == 0xBF)))) {
            at += 3;
            continue;
        }
        if (!IsWhiteSpace(*at)) {
            break;
        }
        ++at;
    }
    return at;
}

const char* Walk::ReadName(const char* at) const {
    if (*at == 0 || !is.nameStart[static_cast<unsigned char>(*at)]) {
        return nullptr;
    }
    while (*at != 0 && is.name[static_cast<unsigned char>(*at)]) {
        ++at;
    }
    return at;
}

// A character reference is checked backwards from the first ';' to the first 'x' or '#',
// as the parser checks it, so it may pass over anything before that.
const char* Walk::Entity(const char* at) const {
    if (at[1] == '#' && at[2] != 0) {
        const bool hex = at[2] == 'x';
        if (hex && at[3] == 0) {
            return nullptr;
        }
        const char* semicolon = std::strchr(at + (hex ? 3 : 2), ';');
        if (semicolon == nullptr) {
            return nullptr;
        }
        for (const char* q = semicolon - 1; *q != (hex ? 'x' : '#'); --q) {
            const bool digit = *q >= '0' && *q <= '9';
            const bool hexDigit = (*q >= 'a' && *q <= 'f') || (*q >= 'A' && *q <= 'F');
            if (!(digit || (hex && hexDigit))) {
                return nullptr;
            }
        }
        return semicolon + 1;
    }
    static const char* const kNamed[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
    for (const char* named : kNamed) {
        if (std::strncmp(named, at, std::strlen(named)) == 0) {
            return at + std::strlen(named);
        }
    }
    return at + 1;
}

const char* Walk::Character(const char* at) const {
    const int length = steps == Steps::kUtf8 ? Utf8Length(static_cast<unsigned char>(*at)) : 1;
    if (length == 1) {
        return *at == '&' ? Entity(at) : at + 1;
    }
    return at + length;
}

// Whether a byte of `word` is zero.
constexpr std::uint64_t HasZeroByte(std::uint64_t word) {
    return (word - 0x0101010101010101ULL) & ~word & 0x8080808080808080ULL;
}

// Past the bytes that the parser, reading text up to `stop`, steps over one at a time
// whatever its character set: anything but the end, `stop`, an entity and a byte above
// 0x7F. Most of a table is such bytes, so they go eight at a time; reading ahead stays
// within the zeros that follow the text.
const char* SkipPlainText(const char* at, char stop) {
    const std::uint64_t stops = 0x0101010101010101ULL * static_cast<unsigned char>(stop);
    const std::uint64_t entities = 0x0101010101010101ULL * static_cast<unsigned char>('&');
    for (;;) {
        std::uint64_t word = 0;
        std::memcpy(&word, at, sizeof word);
        if (((word & 0x8080808080808080ULL) | HasZeroByte(word) | HasZeroByte(word ^ stops) |
             HasZeroByte(word ^ entities)) != 0) {
            break;
        }
        at += sizeof word;
    }
    for (;;) {
        const unsigned char c = static_cast<unsigned char>(*at);
        if (c == 0 || c == static_cast<unsigned char>(stop) || c == '&' || c > 0x7F) {
            return at;
        }
        ++at;
    }
}

const char* Walk::ReadText(const char* at, const char* end, bool trim) const {
    if (trim) {
        at = SkipWhiteSpace(at);
    }
    const bool oneCharacterEnd = end[0] != 0 && end[1] == 0;
    while (at != nullptr && *at != 0) {
        if (oneCharacterEnd) {
            at = SkipPlainText(at, end[0]);
        }
        if (*at == 0 || StartsWith(at, end, false)) {
            break;
        }
        at = trim && IsWhiteSpace(*at) ? at + 1 : Character(at);
    }
    if (at != nullptr && *at != 0) {
        at += std::strlen(end);
    }
    return at != nullptr && *at != 0 ? at : nullptr;
}

Walk::Node Walk::Identify(const char* at) const {
    if (StartsWith(at, "<?xml", true)) {
        return Node::kDeclaration;
    }
    if (StartsWith(at, "<!--", false)) {
        return Node::kComment;
    }
    if (StartsWith(at, "<![CDATA[", false)) {
        return Node::kCData;
    }
    if (StartsWith(at, "<!", false)) {
        return Node::kUnknown;
    }
    if (is.nameStart[static_cast<unsigned char>(at[1])]) {
        return Node::kElement;
    }
    return Node::kUnknown;
}

const char* Walk::Attribute(const char* at) const {
    at = SkipWhiteSpace(at);
    if (at == nullptr) {
        return nullptr;
    }
    at = ReadName(at);
    if (at == nullptr || *at == 0) {
        return nullptr;
    }
    at = SkipWhiteSpace(at);
    if (at == nullptr || *at != '=') {
        return nullptr;
    }
    at = SkipWhiteSpace(at + 1);
    if (at == nullptr) {
        return nullptr;
    }
    if (*at == '\'' || *at == '"') {
        const char end[2] = {*at, 0};
        return ReadText(at + 1, end, false);
    }
    while (*at != 0 && !IsWhiteSpace(*at) && *at != '/' && *at != '>') {
        if (*at == '\'' || *at == '"') {
            return nullptr;
        }
        ++at;
    }
    return at;
}

const char* Walk::Declaration(const char* at) const {
    at += 5;
    while (at != nullptr && *at != 0) {
        if (*at == '>') {
            return at + 1;
        }
        at = SkipWhiteSpace(at);
        if (at == nullptr || *at == 0) {
            break;
        }
        if (StartsWith(at, "version", true) || StartsWith(at, "encoding", true) ||
            StartsWith(at, "standalone", true)) {
            at = Attribute(at);
        } else {
            while (*at != 0 && *at != '>' && !IsWhiteSpace(*at)) {
                ++at;
            }
        }
    }
    return nullptr;
}

// Nodes that hold no element. A null result ends the parse; so does one at the end.
const char* Walk::Leaf(Node node, const char* at) const {
    switch (node) {
    case Node::kDeclaration: return Declaration(at);
    case Node::kComment: {
        const char* close = std::strstr(at + 4, "-->");
        return close != nullptr ? close + 3 : at + std::strlen(at);
    }
    case Node::kCData: {
        const char* close = std::strstr(at + 9, "]]>");
        return ReadText(close != nullptr ? close : at + std::strlen(at), "]]>", false);
    }
    default: {
        const char* close = std::strchr(at + 1, '>');
        return close != nullptr ? close + 1 : at + std::strlen(at);
    }
    }
}

// An element's start tag at p: its name and attributes, up to "/>" or ">".
Walk::Tag Walk::StartTag() {
    const char* at = SkipWhiteSpace(p + 1);
    at = at != nullptr ? ReadName(at) : nullptr;
    if (at == nullptr || *at == 0) {
        return Tag::kStop;
    }
    int attributes = 0;
    while (*at != 0) {
        at = SkipWhiteSpace(at);
        if (at == nullptr) {
            return Tag::kStop;
        }
        if (*at == '/') {
            if (at[1] != '>') {
                return Tag::kStop;
            }
            p = at + 2;
            return Tag::kEmpty;
        }
        if (*at == '>') {
            p = at + 1;
            return Tag::kOpen;
        }
        if (++attributes > kMaxAttributes) {
            overLimit = true;
            return Tag::kStop;
        }
        at = Attribute(at);
        if (at == nullptr || *at == 0) {
            return Tag::kStop;
        }
    }
    return Tag::kStop;
}

// An end tag at `at`. Its name is not matched against the element's: where it differs the
// parser stops, and a walk that goes on can only count more than the parser sees.
const char* Walk::EndTag(const char* at) const {
    at = ReadName(at + 2);
    at = at != nullptr ? SkipWhiteSpace(at) : nullptr;
    return at != nullptr && *at == '>' ? at + 1 : nullptr;
}

// The element at p with everything inside it; null where the parse ends or a limit is
// passed.
const char* Walk::Element() {
    depth = 0;
    for (;;) {
        if (depth + 1 > kMaxNesting) {
            overLimit = true;
            return nullptr;
        }
        const Tag tag = StartTag();
        if (tag == Tag::kStop) {
            return nullptr;
        }
        if (tag == Tag::kOpen) {
            ++depth;
        } else if (depth == 0) {
            return p;
        }
        // The content of the innermost open element, up to a child element or its end.
        for (;;) {
            const char* withWhiteSpace = p;
            p = SkipWhiteSpace(p);
            if (p == nullptr) {
                return nullptr;
            }
            if (*p != '<') {
                // Text runs to the next '<', which the parser then reads again. A program
                // may have told the XML library to keep white space in text: it then
                // steps over it character by character.
                const bool condensed = TiXmlBase::IsWhiteSpaceCondensed();
                p = ReadText(condensed ? p : withWhiteSpace, "<", condensed);
                if (p == nullptr) {
                    return nullptr;
                }
                --p;
                continue;
            }
            if (StartsWith(p, "</", false)) {
                p = EndTag(p);
                if (p == nullptr) {
                    return nullptr;
                }
                if (--depth == 0) {
                    return p;
                }
                continue;
            }
            const Node node = Identify(p);
            if (node == Node::kElement) {
                break;
            }
            p = Leaf(node, p);
            if (p == nullptr) {
                return nullptr;
            }
        }
    }
}

bool Walk::Run() {
    p = SkipWhiteSpace(p);
    while (p != nullptr && *p == '<') {
        const Node node = Identify(p);
        p = node == Node::kElement ? Element() : Leaf(node, p);
        if (node == Node::kDeclaration && !declarationSeen) {
            declarationSeen = true;
            if (utf8AfterDeclaration) {
                steps = Steps::kUtf8;
            }
        }
        p = SkipWhiteSpace(p);
    }
    return !overLimit;
}

}  // namespace

bool WithinLimits(const char* text) {
    const CharClasses classes;
    if (std::strncmp(text, "\xEF\xBB\xBF", 3) == 0) {
        return Walk(classes, text, Steps::kUtf8, false).Run();
    }
    // The first declaration at the top level decides between the two; without one the
    // parser steps byte by byte throughout.
    Walk bytes(classes, text, Steps::kBytes, false);
    if (!bytes.Run()) {
        return false;
    }
    return !bytes.DeclarationSeen() || Walk(classes, text, Steps::kBytes, true).Run();
}

}  // namespace omru::markup
