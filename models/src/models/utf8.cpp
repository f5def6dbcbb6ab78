/*
 * Walks the bytes once from the front: the lead byte fixes the sequence length and the bounds of
 * the second byte, then the following bytes are checked one by one. The first fault ends the walk,
 * and its offset is that of the sequence's first byte.
 */
#include "models/utf8.hpp"

#include <cstddef>
#include <cstdint>

namespace mlq::models {

std::optional<std::string> utf8_fault(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint8_t lo = 0x80;  // bounds of the second byte, which rule out overlong forms,
    std::uint8_t hi = 0xBF;  // surrogates and code points above U+10FFFF
    // 0xC0 and 0xC1 could only start overlong forms, so they end in the lead byte error, like a
    // stray 0x80.
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return "invalid UTF-8 lead byte at offset " + std::to_string(i);
    }
    for (std::size_t k = 1; k < len; ++k) {
      if (i + k >= n) return "incomplete UTF-8 sequence at offset " + std::to_string(i);
      const std::uint8_t c = s[i + k];
      const std::uint8_t min = k == 1 ? lo : 0x80;
      const std::uint8_t max = k == 1 ? hi : 0xBF;
      // Here k counts the bytes accepted so far: E1 9E 41 fails at k = 2.
      if (c < min || c > max) {
        return "invalid UTF-8 sequence of " + std::to_string(k) + " bytes at offset " + std::to_string(i);
      }
    }
    i += len;
  }
  return std::nullopt;
}

}  // namespace mlq::models
