#include "text/verbalize/currency.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mlq::text {
namespace {

// The currency pass on its own: digits it leaves in place are read by a later pass.
TEST(VerbalizeCurrency, AmountsAndTheirUnits) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"€20", "20▁អឺរ៉ូ"},
      {"20 €", "20▁អឺរ៉ូ"},
      {"5.5€", "5ចុច5▁អឺរ៉ូ"},
      {"$1,000", "1▁ដុល្លារ,000"},
      {"$5.50", "ប្រាំដុល្លារ▁ហាសិបសេន"},
      {"₩ 300 ₭", "300▁វ៉ន់ ₭"},
      {"no money 5", "no money 5"},
      // Dollars in digits of another script cannot be read; the cents still are.
      {"$๑๒.50", "ហាសិបសេន"},
      // U+180E is not white space between an amount and its sign.
      {"20\xE1\xA0\x8E€", "20\xE1\xA0\x8E" "€"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(verbalize_currency(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(VerbalizeCurrency, OverLargeDollarsAreReadDigitByDigit) {
  const std::string dollars(45, '9');
  std::string expected;
  for (int i = 0; i < 45; ++i) expected += i == 0 ? "ប្រាំបួន" : "▁ប្រាំបួន";
  EXPECT_EQ(verbalize_currency("$" + dollars + ".5"), expected + "ដុល្លារ▁ហាសិបសេន");
  EXPECT_EQ(verbalize_currency(dollars + ".05$"), expected + "ដុល្លារ▁ប្រាំសេន");
}

}  // namespace
}  // namespace mlq::text
