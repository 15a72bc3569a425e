// The shorthand of the fuzz target's inputs: "{{N|text}}" stands for N copies of text (N at
// most 100000, 512 KiB in all), each with "##" replaced by its number, so that small inputs
// reach files nested deep or with many attributes.
#ifndef OMRU_TESTS_FAULT_FUZZ_EXPAND_H
#define OMRU_TESTS_FAULT_FUZZ_EXPAND_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace omru::fuzz {

constexpr std::size_t kMaxExpanded = 512 << 10;

// The table with every "{{N|text}}" written out.
std::string Expand(const std::uint8_t* data, std::size_t size);

}  // namespace omru::fuzz

#endif
