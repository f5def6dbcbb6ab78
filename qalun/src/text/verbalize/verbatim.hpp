// Spoken words of symbols: the verbatim table and the two symbol passes.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace mlq::text {

struct VerbatimEntry {
  char32_t character;
  std::string_view word;
  bool spoken;  // replaced by verbalize_symbols
};

// The whole table, ascending by code point.
std::span<const VerbatimEntry> verbatim_words();
// The word of `c`, or an empty view when the table does not hold it.
std::string_view verbatim_word(char32_t c);

// Replaces the nineteen spoken symbols (currency signs, %, &, +, °, ±, ², ³, ×, ÷).
std::string verbalize_symbols(std::string_view text);
// Replaces every character of the verbatim table.
std::string verbalize_all_symbols(std::string_view text);

}  // namespace mlq::text
