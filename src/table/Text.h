// Text rules of the table: only the letters A to Z and a to z have case, whatever the locale.
#ifndef OMRU_TABLE_TEXT_H
#define OMRU_TABLE_TEXT_H

#include <string>

namespace omru::text {

constexpr char ToUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Equal when the texts differ at most in the case of ASCII letters.
inline bool EqualIgnoringCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        if (ToUpper(*a) != ToUpper(*b)) {
            return false;
        }
        if (*a == '\0') {
            return true;
        }
    }
}

inline std::string UpperCased(const char* text) {
    std::string result(text);
    for (char& c : result) {
        c = ToUpper(c);
    }
    return result;
}

}  // namespace omru::text

#endif
