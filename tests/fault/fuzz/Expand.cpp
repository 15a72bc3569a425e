#include "Expand.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace omru::fuzz {

namespace {

std::size_t Digits(unsigned long n) {
    std::size_t digits = 1;
    for (; n >= 10; n /= 10) {
        ++digits;
    }
    return digits;
}

// Appends copies of `text` while the copies and the output stay within their bounds (to
// `out`, or only to its length `written` when `out` is null). The pieces between the "##"
// marks are found once; a number holds no '#', so the marks are the same in every copy.
void AppendCopies(std::string* out, std::size_t& written, std::string_view text, unsigned long copies) {
    std::vector<std::string_view> pieces;
    std::size_t fixed = 0;
    for (std::size_t from = 0;;) {
        const std::size_t mark = text.find("##", from);
        pieces.push_back(text.substr(from, mark == std::string_view::npos ? std::string_view::npos : mark - from));
        fixed += pieces.back().size();
        if (mark == std::string_view::npos) {
            break;
        }
        from = mark + 2;
    }
    if (out != nullptr && pieces.size() == 1 && fixed > 0) {
        // Every copy is the same: the copies made so far are appended again, doubling them.
        unsigned long count = 0;
        for (std::size_t length = written; count < copies && count <= 100000 && length < kMaxExpanded; ++count) {
            length += fixed;
        }
        const std::size_t first = out->size();
        if (count > 0) {
            *out += text;
        }
        for (unsigned long made = 1; made < count;) {
            const unsigned long more = std::min(made, count - made);
            out->append(*out, first, more * fixed);
            made += more;
        }
        written = out->size();
        return;
    }
    for (unsigned long n = 0; n < copies && n <= 100000 && written < kMaxExpanded; ++n) {
        if (out == nullptr) {
            written += fixed + (pieces.size() - 1) * Digits(n);
            continue;
        }
        char number[24];
        const std::string_view digits(
            number, static_cast<std::size_t>(std::to_chars(number, number + sizeof number, n).ptr - number));
        *out += pieces[0];
        for (std::size_t i = 1; i < pieces.size(); ++i) {
            *out += digits;
            *out += pieces[i];
        }
        written = out->size();
    }
}

// Writes the expansion of `in` to `out`, or only counts its bytes when `out` is null.
std::size_t ExpandInto(std::string_view in, std::string* out) {
    std::size_t written = 0;
    const auto put = [&](std::string_view text) {
        written += text.size();
        if (out != nullptr) {
            *out += text;
        }
    };
    std::size_t from = 0;
    for (std::size_t open = in.find("{{"); open != std::string_view::npos; open = in.find("{{", from)) {
        const std::size_t bar = in.find('|', open);
        const std::size_t close = bar == std::string_view::npos ? bar : in.find("}}", bar);
        if (close == std::string_view::npos) {
            break;
        }
        put(in.substr(from, open - from));
        const std::string count(in.substr(open + 2, bar - open - 2));
        const unsigned long copies = count.empty() || count.size() > 6 ? 0 : std::strtoul(count.c_str(), nullptr, 10);
        AppendCopies(out, written, in.substr(bar + 1, close - bar - 1), copies);
        from = close + 2;
    }
    put(in.substr(from));
    return written;
}

}  // namespace

// Measured first, then written into one allocation of that size: a table of half a
// megabyte is made without growing through a copy at each doubling.
std::string Expand(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    std::string out;
    out.reserve(ExpandInto(in, nullptr));
    ExpandInto(in, &out);
    return out;
}

}  // namespace omru::fuzz
