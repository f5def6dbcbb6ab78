/*
 * Pins down the romanizer's steps on literal examples: splitting a pronunciation into spaced
 * symbols, grouping those into onset, vowel and coda, and spelling the result in Latin letters.
 */
#include "romanize/spelling.hpp"

#include <gtest/gtest.h>

namespace mlq::romanize {
namespace {

// Symbols of several letters such as aa, ph and ɨə must stay whole, while str splits into three.
// The empty syllable in a..b vanishes together with its separator.
TEST(Spelling, TokenizesPronunciations) {
  struct Case {
    const char* input;
    const char* want;
  } cases[] = {
      {"kaa", "k aa"}, {"phoo.ŋɨə", "ph oo . ŋ ɨə"}, {"aəj", "aə j"}, {"a..b", "a . b"}, {"str", "s t r"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tokenize_pronunciation(c.input), c.want) << c.input;
}

// Spelling depends on what follows: k ɑ ŋ alone gives kong, but kang before another syllable.
TEST(Spelling, SpellsSyllablesByTheRules) {
  struct Case {
    const char* tokens;
    const char* want;
  } cases[] = {
      {"k aa", "ka"},          {"k aa m", "kaam"},       {"s r ɑ . l a ɲ", "sra-lanh"}, {"t ɑ . m ɑɑ", "ta-mor"},
      {"k ɑ ŋ", "kong"},       {"k ɑ ŋ . k aa", "kang-ka"}, {"kh m ae", "k'mae"},     {"s t ae", "stae"},
      {"ph r ɑ", "pra"},       {"ʔ a", "a"},             {"ʔ k a", "aka"},            {"ʔ ʔ a", "aa"},
      {"k a ʔ", "ka"},         {"ʔ . k a", "ka"},        {"k a w", "kao"},            {"k aa j", "kai"},
      {"k ɛ j", "key"},        {"k u m", "kom"},         {"k ə ŋ", "keung"},          {"k ɨ ɲ", "kenh"},
      {"", ""},                {" . . ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(spell_pronunciation(c.tokens, "-"), c.want) << c.tokens;
}

TEST(Spelling, ParsesSyllablesWithoutAVowelAsOnsetOnly) {
  auto syllables = parse_syllable("s t r . k a ŋ");
  ASSERT_EQ(syllables.size(), 2u);
  EXPECT_FALSE(syllables[0].vowel.has_value());
  EXPECT_EQ(syllables[0].onset.size(), 3u);
  EXPECT_EQ(*syllables[1].vowel, "a");
  EXPECT_EQ(syllables[1].coda, std::vector<std::string_view>{"ŋ"});
}

}  // namespace
}  // namespace mlq::romanize
