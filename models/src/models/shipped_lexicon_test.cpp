// The shipped pronunciation lexicon as this build's store opens it.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "models/store.hpp"

namespace mlq::models {
namespace {

// Code points of a UTF-8 string (the store has already checked that it is UTF-8).
std::u32string code_points(std::string_view s) {
  // The lead byte gives the sequence length n, and the mask keeps its payload bits. For E1 9E 81,
  // n is 3 and the mask 0xFF >> 4 leaves 1; the next bytes add six bits each, giving 0x5E and then
  // 0x1781.
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : b & (0xFF >> (n + 1));
    for (std::size_t k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

bool phoneme_letter(char32_t c) {
  // In a char32_t string one element is one code point, so a letter such as ŋ is matched whole.
  // The dot is included because it separates syllables.
  static const std::u32string letters = U".acefghijklmnoprstuwzŋɑɓɔɗəɛɨɲʔ";
  return letters.find(c) != std::u32string::npos;
}

// Faults are collected rather than thrown, so one run reports many. A line without exactly one tab
// is skipped; lines with other faults are still entered in the map.
std::unordered_map<std::string, std::string> read_lexicon(std::vector<std::string>* problems) {
  const std::string text = open_lexicon();
  std::unordered_map<std::string, std::string> entries;
  std::size_t start = 0;
  std::size_t line_no = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // The last line may lack a newline. `end` is then the text size, and `start` moves past it,
    // which ends the loop.
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    start = end + 1;
    ++line_no;
    const auto tab = line.find('\t');
    const std::string where = "line " + std::to_string(line_no) + ": '" + std::string(line) + "'";
    if (tab == std::string_view::npos || line.find('\t', tab + 1) != std::string_view::npos) {
      problems->push_back(where + " is not word<TAB>pronunciation");
      continue;
    }
    const std::string_view word = line.substr(0, tab);
    const std::string_view pron = line.substr(tab + 1);
    for (char32_t c : code_points(word)) {
      if (c < 0x1780 || c > 0x17D2) problems->push_back(where + ": the word has a character the converter filters out");
    }
    for (char32_t c : code_points(pron)) {
      if (!phoneme_letter(c)) problems->push_back(where + ": the pronunciation has a character outside the phoneme letters");
    }
    // The emptiness tests come first because front() and back() need a non-empty view. A dot at
    // either end or two in a row means an empty syllable, as in "a..b".
    if (word.empty() || pron.empty() || pron.front() == '.' || pron.back() == '.' ||
        pron.find("..") != std::string_view::npos) {
      problems->push_back(where + ": empty word, or pronunciation with empty syllables");
    }
    // emplace leaves an existing entry alone, so the first pronunciation of a repeated word is the
    // one kept.
    if (!entries.emplace(std::string(word), std::string(pron)).second) {
      problems->push_back(where + ": the word is listed twice");
    }
  }
  return entries;
}

TEST(ShippedLexicon, EveryLineIsOneWordAndItsPronunciation) {
  // Without this skip, open_lexicon would throw Missing in a build that has no lexicon.
  if (!model_present(LEXICON)) GTEST_SKIP() << "this build carries no lexicon";
  std::vector<std::string> problems;
  const auto entries = read_lexicon(&problems);
  EXPECT_GT(entries.size(), 90000u);
  // At most 20 faults are printed one by one; the check below gives the full count.
  for (std::size_t i = 0; i < problems.size() && i < 20; ++i) ADD_FAILURE() << problems[i];
  EXPECT_TRUE(problems.empty()) << problems.size() << " problems";

  const struct {
    const char* word;
    const char* pronunciation;
  } known[] = {
      {"ខ្មែរ", "khmae"},
      {"ភ្នំពេញ", "phnum.peeɲ"},
      {"ការ", "kaa"},
      {"អ្នក", "neak"},          // from the hand-maintained overrides
      {"និង", "nɨŋ"},
      {"ស្រលាញ់", "srɑ.laɲ"},
  };
  for (const auto& k : known) {
    const auto it = entries.find(k.word);
    // ASSERT leaves the test here, so the end iterator is not dereferenced below.
    ASSERT_NE(it, entries.end()) << k.word;
    EXPECT_EQ(it->second, k.pronunciation) << k.word;
  }
}

}  // namespace
}  // namespace mlq::models
