/*
 * Checks the Khmer normalizer together with the UTF-8 and category helpers. The normalizer cases
 * are lists of hex code points: cps encodes them for the call and hex decodes the result, so a
 * mismatch prints plain numbers instead of stacked marks. The other tests require that a second
 * pass changes nothing, that broken bytes are replaced one by one, and that the category ranges
 * begin and end at the expected code points.
 */
#include "text/khnormal.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace mlq::text {
namespace {

// "1780 17B6" -> UTF-8 of those code points.
std::string cps(std::string_view hex) {
  // Extraction skips the spaces, so an empty list gives an empty string. A group that does not
  // begin with a hex number makes std::stoul throw, which fails the test.
  std::istringstream in{std::string(hex)};
  std::string out;
  for (std::string h; in >> h;) append_utf8(out, static_cast<char32_t>(std::stoul(h, nullptr, 16)));
  return out;
}

std::string hex(std::string_view text) {
  std::ostringstream out;
  // The cast is needed to print a number: C++20 deletes the insertion of char32_t into a narrow
  // stream.
  for (char32_t c : to_chars(text)) out << std::hex << std::uppercase << static_cast<std::uint32_t>(c) << ' ';
  return out.str();
}

struct Case {
  const char* in;
  const char* out;
};

TEST(KhmerNormalize, CanonicalForms) {
  // Neighbouring rows pin opposite outcomes. After 179F, 17BB becomes 17CA when 17B6 17C6 follows
  // but stays when 17B6 stands alone, so loosening one rule shows up in the row beside it. In 1780
  // 17B6 17BB the last mark moves forward because VowelPost (9) sorts after the other vowel
  // categories.
  const Case cases[] = {
      // Unchanged: no syllable, or syllables already canonical.
      {"", ""},
      {"0061 0062 0031 0020", "0061 0062 0031 0020"},
      {"200C 200D", "200C 200D"},
      {"1780 17B6 0020 1781 17B7", "1780 17B6 0020 1781 17B7"},
      // A mark that follows no syllable stays where it stands.
      {"17B6 1780", "17B6 1780"},
      // Order by category.
      {"1780 17B6 17BB", "1780 17BB 17B6"},
      // Split and confusable vowels.
      {"1780 17C1 17B8", "1780 17BE"},
      {"1780 17C1 17B6", "1780 17C4"},
      {"1780 17BE 17B6", "1780 17C4 17B8"},
      {"1780 17C1 17B8 17B6", "1780 17BE 17B6"},
      {"1780 17C1 17BB 17B8", "1780 17CA 17BE"},
      {"1780 17C1 17BC 17B6", "1780 17C4 17BC"},
      // Shifters.
      {"179F 17BB 17B8", "179F 17CA 17B8"},
      {"1798 17BB 17B8", "1798 17C9 17B8"},
      {"1794 17BB 17B8", "1794 17C9 17B8"},
      {"1784 17BB 17B8", "1784 17C9 17B8"},
      {"179F 17BB 17B6 17C6", "179F 17CA 17B6 17C6"},
      {"179F 17BB 17B6", "179F 17BB 17B6"},
      {"179F 17C2 17BB 17B7", "179F 17C2 17CA 17B7"},
      {"1794 17D2 1794 17BB 17B8", "1794 17D2 1794 17C9 17B8"},  // BA with a subscript group
      {"179F 17D2 1780 17BB 17B8", "179F 17D2 1780 17CA 17B8"},  // triisap form with subscript
      {"17BB 17B8", "17BB 17B8"},                                // no base at all
      // Subscripts.
      {"1780 17D2 178A", "1780 17D2 178F"},
      {"1780 17D2 179A 17D2 178F", "1780 17D2 178F 17D2 179A"},
      // Invisible runs.
      {"1780 17D2 17D2 1780", "1780 17D2 1780"},
      {"1780 17D2 200D 200C 1780", "1780 17D2 1780"},
      {"1780 200D 17D2 1780 17B6", "1780 17B6 200D 17D2 1780"},
      // Text around syllables is copied.
      {"0041 1780 17B6 17BB 0042", "0041 1780 17BB 17B6 0042"},
      {"1780 17D4 17E1 1781", "1780 17D4 17E1 1781"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(khmer_normalize(cps(c.in))), hex(cps(c.out))) << "input " << c.in;
  }
}

TEST(KhmerNormalize, IsIdempotentOnItsOutput) {
  const char* texts[] = {"ខ្ញុំស្រឡាញ់អ្នក", "សុីន", "កេីត ១២", "ម្ដង"};
  // The second pass is compared with the first result, not with the literal, because the first
  // pass may rewrite the text.
  for (const char* t : texts) {
    const std::string once = khmer_normalize(t);
    EXPECT_EQ(khmer_normalize(once), once) << t;
  }
  EXPECT_EQ(khmer_normalize("ម្ដង"), "ម្តង");  // subscript DA becomes TA
}

TEST(ToChars, DecodesAndReplacesInvalidBytes) {
  EXPECT_EQ(to_chars("a\xE1\x9E\x80"), (std::vector<char32_t>{0x61, 0x1780}));
  EXPECT_EQ(to_chars("\xF0\x9F\x8E\xB5"), (std::vector<char32_t>{0x1F3B5}));
  // The explicit length keeps the zero byte; built from the literal alone, the view would be
  // empty.
  EXPECT_EQ(to_chars(std::string_view("\0", 1)), (std::vector<char32_t>{0}));
  // A three-byte sequence cut after two bytes gives one U+FFFD for each byte, not one for the
  // whole sequence.
  EXPECT_EQ(to_chars("\xE1\x9E"), (std::vector<char32_t>{0xFFFD, 0xFFFD}));
  EXPECT_EQ(to_chars("\xC0\xAF"), (std::vector<char32_t>{0xFFFD, 0xFFFD}));  // overlong
  EXPECT_EQ(to_utf8(to_chars("ក a 🎵")), "ក a 🎵");
}

TEST(KhmerCategories, TableEdges) {
  // Pairs sit on both sides of a border, such as 17A2 (Base) and 17A3 (Other), to catch a range
  // that is off by one.
  const std::pair<char32_t, KhmerCategory> cases[] = {
      {0x1780, KhmerCategory::Base},      {0x17A2, KhmerCategory::Base},       {0x17A3, KhmerCategory::Other},
      {0x17B3, KhmerCategory::Base},      {0x17B4, KhmerCategory::Other},      {0x17B6, KhmerCategory::VowelPost},
      {0x17BA, KhmerCategory::VowelAbove}, {0x17BD, KhmerCategory::VowelBelow}, {0x17C5, KhmerCategory::VowelPre},
      {0x17C6, KhmerCategory::Sign},      {0x17C8, KhmerCategory::FinalSign},  {0x17CA, KhmerCategory::Shift},
      {0x17CC, KhmerCategory::Robat},     {0x17D2, KhmerCategory::Coeng},      {0x17D4, KhmerCategory::Other},
      {0x17DD, KhmerCategory::Sign},      {0x17DE, KhmerCategory::Other},      {0x17E1, KhmerCategory::Other},
      {0x200C, KhmerCategory::NonJoiner}, {0x200D, KhmerCategory::Joiner},     {0x0041, KhmerCategory::Other},
  };
  for (auto [c, k] : cases) EXPECT_EQ(char_category(c), k) << std::hex << static_cast<std::uint32_t>(c);
}

}  // namespace
}  // namespace mlq::text
