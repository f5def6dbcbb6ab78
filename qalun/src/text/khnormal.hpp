#pragma once
// Khmer normalizer: puts the characters of every written syllable into one canonical order and
// folds redundant or confusable sequences; everything outside syllables is copied unchanged.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mlq::text {

// Sort keys: the numeric order is the canonical order of a syllable's parts.
enum class KhmerCategory : std::uint8_t {
  Other = 0,
  Base = 1,
  Robat = 2,
  Coeng = 3,
  Shift = 4,
  NonJoiner = 5,
  VowelPre = 6,
  VowelBelow = 7,
  VowelAbove = 8,
  VowelPost = 9,
  Sign = 10,
  FinalSign = 11,
  Joiner = 12,
};

// UTF-8 text to code points in text order; a byte that starts no valid sequence gives U+FFFD.
std::vector<char32_t> to_chars(std::string_view text);
// Code points back to UTF-8.
std::string to_utf8(std::span<const char32_t> chars);
void append_utf8(std::string& out, char32_t c);

KhmerCategory char_category(char32_t c);
std::vector<KhmerCategory> char_categories(std::span<const char32_t> chars);

// The canonical form of `text`. Pure; never fails; safe from any thread.
std::string khmer_normalize(std::string_view text);

}  // namespace mlq::text
