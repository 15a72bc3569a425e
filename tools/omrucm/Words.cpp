/*
 * Builds phrases for messages and guesses which known word a mistyped one meant. The guess
 * lowercases both words, scores each candidate by edit distance and keeps the best within a small
 * limit.
 */
#include "Words.h"

#include <algorithm>
#include <cctype>

namespace omrucm {

namespace {

std::string Lower(std::string text) {
    for (char& c : text) {
        // A negative char passed to tolower is undefined behaviour, hence the unsigned cast.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// Letters to change, add or drop to turn a into b.
std::size_t Distance(const std::string& a, const std::string& b) {
    // One row serves the whole table: before pass i, row[j] is the cost of turning a's first i - 1
    // letters into b's first j.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Saved before the overwrite, as the next column needs it as its diagonal.
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

std::string Count(std::size_t count, const std::string& noun, const std::string& plural) {
    return std::to_string(count) + " " + (count == 1 ? noun : plural.empty() ? noun + "s" : plural);
}

std::optional<std::string> Nearest(const std::string& word, const std::vector<std::string>& candidates) {
    // Nothing this long is a slip of a command's name.
    constexpr std::size_t kLongest = 64;
    if (word.empty() || word.size() > kLongest) {
        return std::nullopt;
    }
    const std::string typed = Lower(word);
    // Words under six letters may be one edit off, longer ones two.
    const std::size_t allowed = std::max<std::size_t>(1, std::min<std::size_t>(2, typed.size() / 3));
    std::optional<std::string> best;
    std::size_t bestDistance = allowed + 1;
    for (const std::string& candidate : candidates) {
        const std::string known = Lower(candidate);
        std::size_t distance = Distance(typed, known);
        // "dif" is seven letters short of "difference" but scores 1; an exact match keeps 0.
        if (typed.size() >= 3 && known.rfind(typed, 0) == 0) {
            distance = std::min<std::size_t>(distance, 1);
        }
        // Strictly less, so the earlier candidate wins a tie.
        if (distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

std::string List(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            text += i + 1 == items.size() ? " and " : ", ";
        }
        text += items[i];
    }
    return text;
}

}  // namespace omrucm
