// Numbers read aloud in Khmer: integers over the signed 128-bit range, decimals,
// negative numbers and English ordinals.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mlq::text {

__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

// Khmer words of `n`; the scale words follow their multiplier directly and `sep` stands
// between a scale word and the rest.
std::string number_to_words(UInt128 n, std::string_view sep);
// As number_to_words, with `minus` and `sep` before the magnitude of a negative value.
std::string signed_number_to_words(Int128 n, std::string_view sep, std::string_view minus);

// Reads an optional "-" and one or more ASCII digits (leading zeros allowed) as a signed
// 128-bit value; false when the text has another form or the value is out of range.
bool parse_int128(std::string_view text, Int128& value);

// Every signed run of ASCII or Khmer digits becomes its words; a run outside the
// 128-bit range is read digit by digit.
std::string verbalize_integers(std::string_view text);
// Decimals (point or comma) and then every remaining digit run.
std::string verbalize_cardinals(std::string_view text);
// ‘21st’ and the like become "ទី" readings; when there is one, every other integer of
// the text is read as well.
std::string verbalize_ordinals(std::string_view text);

// The word of every ASCII digit of the text, in order.
std::vector<std::string_view> digit_words(std::string_view text);
// One string per character of the text (a byte that is not valid UTF-8 counts as one).
std::vector<std::string> char_strings(std::string_view text);
// Appends `text` to `out` with Khmer digits turned into ASCII digits.
void push_ascii_digits(std::string_view text, std::string& out);

}  // namespace mlq::text
