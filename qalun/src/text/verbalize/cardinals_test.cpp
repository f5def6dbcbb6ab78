/*
 * Checks the conversion of numbers to Khmer words against exact expected strings, from the plain
 * number functions up to the passes that rewrite digits inside a text. Large operands are built by
 * arithmetic, since C++ has no standard literal of 128 bits. Parsing is tested on both sides of
 * the signed limits, and the last test covers the text passes and small helpers.
 */
#include "text/verbalize/cardinals.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mlq::text {
namespace {

constexpr std::string_view kSep = "▁";

// Exact for exponents from 0, which gives 1, to 38; 10^39 no longer fits in 128 bits and would
// wrap.
UInt128 power_of_ten(int exponent) {
  UInt128 p = 1;
  for (int i = 0; i < exponent; ++i) p *= 10;
  return p;
}

TEST(NumberToWords, ScalesFollowTheirMultiplier) {
  struct Case {
    UInt128 n;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {0, "សូន្យ"},
      {9, "ប្រាំបួន"},
      {10, "ដប់"},
      {11, "ដប់មួយ"},
      {20, "ម្ភៃ"},
      {99, "កៅសិបប្រាំបួន"},
      {100, "មួយរយ"},
      {101, "មួយរយ▁មួយ"},
      {1020, "មួយពាន់▁ម្ភៃ"},
      {123456, "មួយសែន▁ពីរម៉ឺន▁បីពាន់▁បួនរយ▁ហាសិបប្រាំមួយ"},
      {10000000, "ដប់លាន"},
      {123456789,
       "មួយរយ▁ម្ភៃបីលាន▁បួនសែន▁ប្រាំម៉ឺន▁ប្រាំមួយពាន់▁ប្រាំពីររយ▁ប៉ែតសិបប្រាំបួន"},
      {power_of_ten(36), "មួយអាន់ដេស៊ីលាន"},
      // 2^128 - 1: the multiplier of the largest scale goes up to 340.
      {~UInt128{0},
       "បីរយ▁សែសិបអាន់ដេស៊ីលាន▁ពីររយ▁ប៉ែតសិបពីរដេស៊ីលាន▁បីរយ▁ហុកសិបប្រាំមួយណូនីលាន▁"
       "ប្រាំបួនរយ▁ម្ភៃអុកទីលាន▁ប្រាំបួនរយ▁សាមសិបប្រាំបីសិបទីលាន▁បួនរយ▁ហុកសិបបីសិចទីលាន▁"
       "បួនរយ▁ហុកសិបបីគ្វីនទីលាន▁បីរយ▁ចិតសិបបួនក្វាទ្រីលាន▁ប្រាំមួយរយ▁ប្រាំពីរទ្រីលាន▁"
       "បួនរយ▁សាមសិបមួយប៊ីលាន▁ប្រាំពីររយ▁ហុកសិបប្រាំបីលាន▁ពីរសែន▁មួយម៉ឺន▁មួយពាន់▁"
       "បួនរយ▁ហាសិបប្រាំ"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(number_to_words(c.n, kSep), c.expected);
  }
  EXPECT_EQ(number_to_words(101, "+"), "មួយរយ+មួយ");
}

TEST(NumberToWords, JustBelowAScaleUsesTheNextSmallerOne) {
  // 10^18 - 1 must open with 999 of the 10^15 scale, which guards the comparison at the boundary
  // between two scales.
  EXPECT_TRUE(number_to_words(power_of_ten(18) - 1, kSep).starts_with("ប្រាំបួនរយ▁កៅសិបប្រាំបួនក្វាទ្រីលាន▁"));
  EXPECT_TRUE(number_to_words(power_of_ten(36) - 1, kSep).starts_with("ប្រាំបួនរយ▁កៅសិបប្រាំបួនដេស៊ីលាន▁"));
  EXPECT_EQ(number_to_words(99999, kSep), "ប្រាំបួនម៉ឺន▁ប្រាំបួនពាន់▁ប្រាំបួនរយ▁កៅសិបប្រាំបួន");
}

TEST(SignedNumberToWords, NegativesIncludingTheSmallest) {
  // The cast wraps modulo 2^128, so 2^127 becomes -2^127. That magnitude has no positive Int128
  // counterpart, so plain negation of min would overflow.
  const Int128 min = static_cast<Int128>(UInt128{1} << 127);
  const Int128 max = static_cast<Int128>((UInt128{1} << 127) - 1);
  EXPECT_EQ(signed_number_to_words(-12, kSep, "ដក"), "ដក▁ដប់ពីរ");
  EXPECT_EQ(signed_number_to_words(0, kSep, "ដក"), "សូន្យ");
  EXPECT_EQ(signed_number_to_words(min, kSep, "ដក"),
            "ដក▁" + number_to_words(UInt128{1} << 127, kSep));
  EXPECT_EQ(signed_number_to_words(max, kSep, "ដក"), number_to_words((UInt128{1} << 127) - 1, kSep));
}

TEST(ParseInt128, AcceptsExactlyTheSignedRange) {
  Int128 v = 0;
  EXPECT_TRUE(parse_int128("170141183460469231731687303715884105727", v));
  EXPECT_TRUE(v == static_cast<Int128>((UInt128{1} << 127) - 1));
  EXPECT_FALSE(parse_int128("170141183460469231731687303715884105728", v));
  EXPECT_TRUE(parse_int128("-170141183460469231731687303715884105728", v));
  EXPECT_TRUE(v == static_cast<Int128>(UInt128{1} << 127));
  EXPECT_FALSE(parse_int128("-170141183460469231731687303715884105729", v));
  EXPECT_TRUE(parse_int128("-0", v));
  EXPECT_TRUE(v == 0);
  // Length alone must not decide the range: the zeros make this longer than the 39-digit maximum,
  // yet the value is 7.
  EXPECT_TRUE(parse_int128("000000000000000000000000000000000000000000000000007", v));
  EXPECT_TRUE(v == 7);
  for (const char* bad : {"", "-", "+1", "1a", "--1", " 1", "٣"}) {
    EXPECT_FALSE(parse_int128(bad, v)) << bad;
  }
}

TEST(NumberPasses, OrdinalsIntegersAndHelpers) {
  EXPECT_EQ(verbalize_ordinals("no numbers 3.5"), "no numbers 3.5");
  // One ordinal makes the pass read the other integers too; 3.5 then counts as two integers with
  // the point left between them.
  EXPECT_EQ(verbalize_ordinals("2nd 3.5"), "ទី▁ពីរ បី.ប្រាំ");
  EXPECT_EQ(verbalize_integers("+7 x -0 ++"), "ប្រាំពីរ x សូន្យ ++");
  EXPECT_EQ(verbalize_cardinals("១,០៥"), "មួយ▁ក្បៀស▁សូន្យ▁ប្រាំ");

  std::string out = "x";
  // The initial x shows that the function appends instead of overwriting.
  push_ascii_digits("១២a៩", out);
  EXPECT_EQ(out, "x12a9");
  EXPECT_EQ(digit_words("a1-2"), (std::vector<std::string_view>{"មួយ", "ពីរ"}));
  EXPECT_EQ(char_strings("a១é"), (std::vector<std::string>{"a", "១", "é"}));
  EXPECT_EQ(char_strings("a\xFF"), (std::vector<std::string>{"a", "\xFF"}));
}

}  // namespace
}  // namespace mlq::text
