/*
 * Guards the symbol table's order and content, then the two passes that read it. The order matters
 * because lookup is by bisection, so each entry is also looked up through verbatim_word.
 */
#include "text/verbalize/verbatim.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mlq::text {
namespace {

TEST(VerbatimTable, SortedForBisectionAndComplete) {
  const auto table = verbatim_words();
  ASSERT_EQ(table.size(), 100u);
  // Starts at 1 to compare each entry with the one before it. The comparison is strict, so a
  // duplicate character fails as well.
  for (std::size_t i = 1; i < table.size(); ++i) {
    EXPECT_LT(table[i - 1].character, table[i].character) << "entry " << i;
  }
  std::vector<char32_t> spoken;
  for (const VerbatimEntry& e : table) {
    EXPECT_FALSE(e.word.empty());
    EXPECT_EQ(verbatim_word(e.character), e.word);
    if (e.spoken) spoken.push_back(e.character);
  }
  // Setting or clearing a spoken flag changes what verbalize_symbols replaces, so this list must
  // change with it.
  EXPECT_EQ(spoken, (std::vector<char32_t>{0x24, 0x25, 0x26, 0x2B, 0xA3, 0xA5, 0xB0, 0xB1, 0xB2,
                                           0xB3, 0xD7, 0xF7, 0xE3F, 0x17DB, 0x20A9, 0x20AB,
                                           0x20AC, 0x20AD, 0x20BD}));
  EXPECT_EQ(verbatim_word(U'a'), "");
  // E2 80 8B is U+200B, a zero width space: part of the word, though invisible when printed.
  EXPECT_EQ(verbatim_word(0x221A), "ឫសការេ\xE2\x80\x8B" "នៃ");
}

TEST(SymbolPasses, SpokenSymbolsAndAllSymbols) {
  struct Case {
    std::string (*pass)(std::string_view);
    std::string input;
    std::string expected;
  };
  // "α" appears under both passes: it has a word, but only the pass for all symbols uses it.
  const std::vector<Case> cases = {
      {verbalize_symbols, "a+b", "aបូកb"},
      {verbalize_symbols, "x²", "xការេ"},
      {verbalize_symbols, "5°", "5ដឺក្រេ"},
      {verbalize_symbols, "±", "បូក ឬ ដក"},
      {verbalize_symbols, "2×3", "2គុណ នឹង3"},
      {verbalize_symbols, "25%", "25ភាគរយ"},
      {verbalize_symbols, "α", "α"},
      {verbalize_symbols, "(", "("},
      {verbalize_symbols, "-", "-"},
      {verbalize_symbols, "/", "/"},
      {verbalize_all_symbols, "20▁€", "20▁អឺរ៉ូ"},
      {verbalize_all_symbols, "5.5▁£", "5ចុច5▁ផោន"},
      {verbalize_all_symbols, "α", "អាល់ហ្វា"},
      {verbalize_all_symbols, "សួស្តី abc", "សួស្តី abc"},
      {verbalize_all_symbols, "\xFF$", "\xFF" "ដុល្លារ"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.pass(c.input), c.expected) << "input: " << c.input;
  }
}

}  // namespace
}  // namespace mlq::text
