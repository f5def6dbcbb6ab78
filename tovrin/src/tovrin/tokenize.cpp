/*
 * Turns text into the input labels that a search starts from. The text is walked one UTF-8
 * character at a time, gathered into tokens by the separator, and each token is looked up in the
 * input table. Malformed bytes become characters of their own, so the walk always moves forward
 * and ends.
 */
#include "tovrin/tokenize.hpp"

#include <cstdio>

namespace mlq {
namespace tok {
namespace {

// Length of the UTF-8 sequence starting at text[pos]; 1 for a byte that starts none.
std::size_t char_length(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t len = 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
  } else {
    return 1;
  }
  // Must come before the loop, which would otherwise read past the end. A final E1 9E is cut
  // short, so each byte counts alone.
  if (pos + len > text.size()) return 1;
  for (std::size_t i = 1; i < len; ++i) {
    if ((static_cast<unsigned char>(text[pos + i]) & 0xC0) != 0x80) return 1;
  }
  return len;
}

void report_missing(const std::string& token) {
  // One write, so that reports of searches on other threads do not interleave with it.
  const std::string report =
      "Symbol: '" + token + "' not found in input symbols table.\nMapping to null...\n";
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::vector<std::string> split_chars(std::string_view text) {
  std::vector<std::string> chars;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t len = char_length(text, pos);
    chars.emplace_back(text.substr(pos, len));
    pos += len;
  }
  return chars;
}

Labels text_to_labels(const Tokenizer& tokenizer, std::string_view text) {
  const std::string& separator = tokenizer.separator();
  std::vector<std::string> tokens;
  if (separator.empty()) {
    tokens = split_chars(text);
  } else {
    // Starting with one empty token means that empty text still yields a token, and "a  b" cut by
    // a space yields "a", "" and "b".
    tokens.emplace_back();
    for (std::size_t pos = 0; pos < text.size();) {
      const std::size_t len = char_length(text, pos);
      const std::string_view ch = text.substr(pos, len);
      // One character is compared with the whole separator, so a separator of several characters
      // never matches and the text stays one token.
      if (ch == separator) {
        tokens.emplace_back();
      } else {
        tokens.back().append(ch);
      }
      pos += len;
    }
  }

  Labels labels;
  labels.reserve(tokens.size());
  const SymbolTable& symbols = tokenizer.input_symbols();
  for (const std::string& token : tokens) {
    if (auto label = symbols.label(token)) {
      labels.push_back(*label);
    } else {
      // The token is skipped, so the result can be shorter than the token list.
      report_missing(token);
    }
  }
  return labels;
}

}  // namespace tok
}  // namespace mlq
