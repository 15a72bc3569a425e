// Words for the people who read the tool's lines: counts that agree with their nouns, and the
// nearest of a few known words to one that was mistyped.
#ifndef OMRUCM_WORDS_H
#define OMRUCM_WORDS_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace omrucm {

// "1 difference", "2 differences", "0 resources"; `plural` for nouns that do not take an s.
std::string Count(std::size_t count, const std::string& noun, const std::string& plural = "");

// The candidate closest to `word` (a few letters changed, added or dropped, or `word` is
// the start of it), compared without regard to case; none when no candidate is close.
std::optional<std::string> Nearest(const std::string& word, const std::vector<std::string>& candidates);

// "A, B and C".
std::string List(const std::vector<std::string>& items);

}  // namespace omrucm

#endif
