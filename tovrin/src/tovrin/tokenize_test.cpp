/*
 * Checks how text is cut into characters and tokens, and what is reported for tokens the input
 * table lacks. Each token case builds a small model with its own separator, then compares both the
 * labels and the exact text written to standard error.
 */
#include "tovrin/tokenize.hpp"

#include <gtest/gtest.h>

#include "tovrin/test_fixtures.hpp"

namespace mlq {
namespace tok {
namespace {

using testing_fixtures::FstBuilder;

// Must match the message of report_missing byte for byte.
std::string missing(const std::string& token) {
  return "Symbol: '" + token + "' not found in input symbols table.\nMapping to null...\n";
}

TEST(SplitChars, OneStringPerCodePoint) {
  EXPECT_EQ(split_chars(""), std::vector<std::string>{});
  // Khmer KA followed by the vowel sign AA is two characters.
  EXPECT_EQ(split_chars("a\xE1\x9E\x80\xE1\x9E\xB6z"),
            (std::vector<std::string>{"a", "\xE1\x9E\x80", "\xE1\x9E\xB6", "z"}));
  // A stray continuation byte and a cut sequence count as single characters.
  EXPECT_EQ(split_chars("\x80"
                        "a\xE1\x9E"),
            (std::vector<std::string>{"\x80", "a", "\xE1", "\x9E"}));
}

TEST(TextToLabels, CutsByTheSeparatorAndReportsMissingTokens) {
  // Positions become labels: a is 3, Khmer KA is 6 and "a b" is 7.
  const std::vector<std::string> inputs{"<eps>", "|", "<s>", "a", "b", "c", "\xE1\x9E\x80", "a b"};
  struct Case {
    const char* separator;
    const char* text;
    Labels labels;
    std::string report;
  };
  // Cutting " a " by a space gives an empty token on each side of "a", hence two reports.
  const Case cases[] = {
      {"", "abc", {3, 4, 5}, ""},
      {"", "", {}, ""},
      {"", "a\xE1\x9E\x80", {3, 6}, ""},
      {"", "axb", {3, 4}, missing("x")},
      {"", "A", {}, missing("A")},
      {"", "|<", {1}, missing("<")},
      {"", "xy", {}, missing("x") + missing("y")},
      {" ", "a  b", {3, 4}, missing("")},
      {" ", " a ", {3}, missing("") + missing("")},
      {" ", "", {}, missing("")},
      {" ", "a b", {3, 4}, ""},
      {"ab", "ab", {}, missing("ab")},
      {"a b", "a b", {7}, ""},
      {"\xE1\x9E\x80",
       "a\xE1\x9E\x80"
       "b",
       {3, 4},
       ""},
  };
  for (const Case& c : cases) {
    FstBuilder builder(inputs, {"<eps>", "|", "<s>"});
    builder.start(0).final(0);
    const Tokenizer tokenizer = builder.tokenizer(c.separator);
    ::testing::internal::CaptureStderr();
    // Capture starts after the model is built, so the report holds just what this call writes.
    const Labels labels = text_to_labels(tokenizer, c.text);
    const std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(labels, c.labels) << "separator '" << c.separator << "' text '" << c.text << "'";
    EXPECT_EQ(report, c.report) << "separator '" << c.separator << "' text '" << c.text << "'";
  }
}

}  // namespace
}  // namespace tok
}  // namespace mlq
