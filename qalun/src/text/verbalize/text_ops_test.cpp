/*
 * Checks how written forms such as dates, times, codes, currency and numbers become words to be
 * sung. One table runs whole inputs through verbalize_text, and a second calls single passes, so a
 * broken chain row can be traced to the pass behind it. The passes build on each other: the date
 * pass turns "2024-01-15" into "2024 01 15", and the chain's result then has each of those numbers
 * in words. The remaining tests cover the offset rules of apply_replacements, invalid UTF-8, and
 * first use from several threads, which reuses the chain table.
 */
#include "text/verbalize/text_ops.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace mlq::text {
namespace {

// One row of the chain table. In the expected text, U+2581 (▁) joins the parts of one spoken
// number, as in "-12", which becomes "ដក▁ដប់ពីរ", while blanks kept from the input stay plain
// spaces.
struct Case {
  std::string input;
  std::string expected;
};

// The whole chain on lyric-like inputs: deletions, dates, times, codes, currency,
// ordinals, symbols and numbers, as a singer would read them.
const std::vector<Case> kChainCases = {
    // Deletions.
    {"#ស្នេហា love", " love"},
    {"wait..... no!!", "wait no!!"},
    {"--- a -- b", " a -- b"},
    {"song (live) [remix] end", "song  end"},
    {"«hello»", " hello "},
    {"", ""},
    {"សួស្តី", "សួស្តី"},
    {"hello world", "hello world"},
    // Dates, times and codes.
    {"2024-01-15", "ពីរពាន់▁ម្ភៃបួន មួយ ដប់ប្រាំ"},
    {"15/01/2024", "ដប់ប្រាំ មួយ ពីរពាន់▁ម្ភៃបួន"},
    {"2024/01-15", "ពីរពាន់▁ម្ភៃបួន/មួយដក▁ដប់ប្រាំ"},
    {"9:05pm", "ប្រាំបួន ប្រាំ▁p▁m"},
    {"10:30 abc", "ដប់ សាមសិបabc"},
    {"2AB-1234", "ពីរ A B ដប់ពីរ▁សាមសិបបួន"},
    {"2AB-8888", "ពីរ A B ការ៉េប្រាំបី"},
    // Numbers.
    {"0", "សូន្យ"},
    {"05", "ប្រាំ"},
    {"007", "ប្រាំពីរ"},
    {"-0", "សូន្យ"},
    {"-12", "ដក▁ដប់ពីរ"},
    {"10-20", "ដប់ដក▁ម្ភៃ"},
    {"១២៣", "មួយរយ▁ម្ភៃបី"},
    {"3.14", "បី▁ចុច▁ដប់បួន"},
    {"៣.៥", "បី▁ចុច▁ប្រាំ"},
    {"-2.5", "ដក▁ពីរ▁ចុច▁ប្រាំ"},
    {"1.05", "មួយ▁ចុច▁សូន្យ▁ប្រាំ"},
    {"1.00", "មួយ▁ចុច▁សូន្យ▁សូន្យ"},
    {"1.050", "មួយ▁ចុច▁សូន្យ▁ហាសិប"},
    {"1,000", "មួយ▁ក្បៀស▁សូន្យ▁សូន្យ▁សូន្យ"},
    {"1,234,567", "មួយ▁ក្បៀស▁ពីររយ▁សាមសិបបួន,ប្រាំរយ▁ហុកសិបប្រាំពីរ"},
    {"1st", "ទី▁មួយ"},
    {"21st", "ទី▁ម្ភៃមួយ"},
    {"1th", "ទី▁មួយ"},
    {"1st 3.5", "ទី▁មួយ បី.ប្រាំ"},
    {"999999999999999",
     "ប្រាំបួនរយ▁កៅសិបប្រាំបួនទ្រីលាន▁ប្រាំបួនរយ▁កៅសិបប្រាំបួនប៊ីលាន▁ប្រាំបួនរយ▁"
     "កៅសិបប្រាំបួនលាន▁ប្រាំបួនសែន▁ប្រាំបួនម៉ឺន▁ប្រាំបួនពាន់▁ប្រាំបួនរយ▁កៅសិបប្រាំបួន"},
    {"999999999999999999",
     "ប្រាំបួនរយ▁កៅសិបប្រាំបួនក្វាទ្រីលាន▁ប្រាំបួនរយ▁កៅសិបប្រាំបួនទ្រីលាន▁ប្រាំបួនរយ▁"
     "កៅសិបប្រាំបួនប៊ីលាន▁ប្រាំបួនរយ▁កៅសិបប្រាំបួនលាន▁ប្រាំបួនសែន▁ប្រាំបួនម៉ឺន▁"
     "ប្រាំបួនពាន់▁ប្រាំបួនរយ▁កៅសិបប្រាំបួន"},
    {"1000000000000000000000000000000000000", "មួយអាន់ដេស៊ីលាន"},
    // 2^127 - 1, the largest value read as a number.
    {"170141183460469231731687303715884105727",
     "មួយរយ▁ចិតសិបអាន់ដេស៊ីលាន▁មួយរយ▁សែសិបមួយដេស៊ីលាន▁មួយរយ▁ប៉ែតសិបបីណូនីលាន▁"
     "បួនរយ▁ហុកសិបអុកទីលាន▁បួនរយ▁ហុកសិបប្រាំបួនសិបទីលាន▁ពីររយ▁សាមសិបមួយសិចទីលាន▁"
     "ប្រាំពីររយ▁សាមសិបមួយគ្វីនទីលាន▁ប្រាំមួយរយ▁ប៉ែតសិបប្រាំពីរក្វាទ្រីលាន▁បីរយ▁"
     "បីទ្រីលាន▁ប្រាំពីររយ▁ដប់ប្រាំប៊ីលាន▁ប្រាំបីរយ▁ប៉ែតសិបបួនលាន▁មួយសែន▁ប្រាំពាន់▁"
     "ប្រាំពីររយ▁ម្ភៃប្រាំពីរ"},
    // 2^127 is out of range: digit by digit, sign not spoken.
    {"170141183460469231731687303715884105728",
     "មួយ▁ប្រាំពីរ▁សូន្យ▁មួយ▁បួន▁មួយ▁មួយ▁ប្រាំបី▁បី▁បួន▁ប្រាំមួយ▁សូន្យ▁បួន▁ប្រាំមួយ▁"
     "ប្រាំបួន▁ពីរ▁បី▁មួយ▁ប្រាំពីរ▁បី▁មួយ▁ប្រាំមួយ▁ប្រាំបី▁ប្រាំពីរ▁បី▁សូន្យ▁បី▁"
     "ប្រាំពីរ▁មួយ▁ប្រាំ▁ប្រាំបី▁ប្រាំបី▁បួន▁មួយ▁សូន្យ▁ប្រាំ▁ប្រាំពីរ▁ពីរ▁ប្រាំបី"},
    // -2^127, the smallest value read as a number.
    {"-170141183460469231731687303715884105728",
     "ដក▁មួយរយ▁ចិតសិបអាន់ដេស៊ីលាន▁មួយរយ▁សែសិបមួយដេស៊ីលាន▁មួយរយ▁ប៉ែតសិបបីណូនីលាន▁"
     "បួនរយ▁ហុកសិបអុកទីលាន▁បួនរយ▁ហុកសិបប្រាំបួនសិបទីលាន▁ពីររយ▁សាមសិបមួយសិចទីលាន▁"
     "ប្រាំពីររយ▁សាមសិបមួយគ្វីនទីលាន▁ប្រាំមួយរយ▁ប៉ែតសិបប្រាំពីរក្វាទ្រីលាន▁បីរយ▁"
     "បីទ្រីលាន▁ប្រាំពីររយ▁ដប់ប្រាំប៊ីលាន▁ប្រាំបីរយ▁ប៉ែតសិបបួនលាន▁មួយសែន▁ប្រាំពាន់▁"
     "ប្រាំពីររយ▁ម្ភៃប្រាំបី"},
    // Leading zeros before a small value do not push it out of range.
    {"0000000000000000000000000000000000000000000042", "សែសិបពីរ"},
    {"๑๒", "๑๒"},
    // Currency.
    {"$5.50", "ប្រាំដុល្លារ▁ហាសិបសេន"},
    {"$ 5.50", "ប្រាំដុល្លារ▁ហាសិបសេន"},
    {"5.50$", "ប្រាំដុល្លារ▁ហាសិបសេន"},
    {"5.50 $", "ប្រាំដុល្លារ▁ហាសិបសេន"},
    {"$1,234.5", "មួយពាន់▁ពីររយ▁សាមសិបបួនដុល្លារ▁ហាសិបសេន"},
    {"$1,000.00", "មួយពាន់ដុល្លារ"},
    {"$5.05", "ប្រាំដុល្លារ▁ប្រាំសេន"},
    {"$5.00", "ប្រាំដុល្លារ"},
    {"$0.50", "ហាសិបសេន"},
    {"$0.00", "សូន្យដុល្លារ"},
    {"$5", "ប្រាំ▁ដុល្លារ"},
    {"$5.123", "ប្រាំចុចមួយរយ▁ម្ភៃបី▁ដុល្លារ"},
    {"$៥.៥០", "ប្រាំចុចហាសិប▁ដុល្លារ"},
    {"€20", "ម្ភៃ▁អឺរ៉ូ"},
    {"20 €", "ម្ភៃ▁អឺរ៉ូ"},
    {"5.5€", "ប្រាំចុចប្រាំ▁អឺរ៉ូ"},
    {"៛1000", "មួយពាន់▁រៀល"},
    {"£3.5", "បីចុចប្រាំ▁ផោន"},
    {"$1,000", "មួយ▁ដុល្លារ,សូន្យ"},
    {"100$ and $2.5", "មួយរយ▁ដុល្លារ and ពីរដុល្លារ▁ហាសិបសេន"},
    {"-$5.50", "-ប្រាំដុល្លារ▁ហាសិបសេន"},
    {"$-5", "ដុល្លារដក▁ប្រាំ"},
    {"1st $5", "ទី▁មួយ ប្រាំ▁ដុល្លារ"},
    // Dollars beyond the 128-bit range are read digit by digit, cents in full.
    {"$1000000000000000000000000000000000000000.50",
     "មួយ▁សូន្យ▁សូន្យ▁សូន្យ▁សូន្យ▁សូន្យ▁សូន្យ▁សូន្យ▁សូន្យ▁សូន្យ▁សូន្យ▁សូន្យ▁សូន្យ▁សូន្យ▁"
     "សូន្យ▁សូន្យ▁សូន្យ▁សូន្យ▁សូន្យ▁សូន្យ▁សូន្យ▁សូន្យ▁សូន្យ▁សូន្យ▁សូន្យ▁សូន្យ▁សូន្យ▁សូន្យ▁"
     "សូន្យ▁សូន្យ▁សូន្យ▁សូន្យ▁សូន្យ▁សូន្យ▁សូន្យ▁សូន្យ▁សូន្យ▁សូន្យ▁សូន្យ▁សូន្យដុល្លារ▁"
     "ហាសិបសេន"},
    // Symbols.
    {"25%", "ម្ភៃប្រាំភាគរយ"},
    {"+5", "បូកប្រាំ"},
    {"a+b", "aបូកb"},
    {"x²", "xការេ"},
};

// Comparison is byte for byte, so spacing counts as much as wording. The rows also fix which form
// wins when several could apply: "$1,234.5" is dollars and cents, its single decimal read as fifty
// cents, but "$5.123" has three decimals and is read as a decimal number followed by the currency
// word.
TEST(VerbalizeText, ReadsEveryKindOfWrittenForm) {
  for (const Case& c : kChainCases) {
    // A mismatch does not stop the loop, so one run reports every failing row, each named by its
    // input.
    EXPECT_EQ(verbalize_text(c.input), c.expected) << "input: " << c.input;
  }
}

// Shows the text as a pass hands it on, before later passes touch it. "2AB-8888" leaves the code
// pass as "2 A B ការ៉េ8" with digits still in it; the chain table has the same input with the 2
// and the 8 in words.
TEST(VerbalizeText, EachPassOnItsOwn) {
  struct PassCase {
    // The passes share this signature, so a plain function pointer is enough to put them in one
    // table.
    std::string (*pass)(std::string_view);
    std::string input;
    std::string expected;
  };
  // Many rows mark where a pass must hold back. A run of three "=" is removed, but "__" stays, and
  // "--.." stays because two different pairs do not add up to one run. An aside ends at the first
  // closing bracket, so "((a))" leaves " )", and it does not reach across a line break. A date
  // needs the same separator twice, which "2024/01-15" lacks. "PM" is split into letters, the
  // mixed-case "Am" is not.
  const std::vector<PassCase> cases = {
      {remove_hashtags, "a #tag_1 b #ស្នេហា", "a  b "},
      {remove_hashtags, "# alone", "# alone"},
      {remove_repeated_marks, "-.-", "-.-"},
      {remove_repeated_marks, "--..", "--.."},
      {remove_repeated_marks, "a.....b", "ab"},
      {remove_repeated_marks, "ក===ខ__គ", "កខ__គ"},
      {remove_brackets, "((a))", " )"},
      {remove_brackets, "(open", "(open"},
      {remove_brackets, "a (b\nc) d", "a (b\nc) d"},
      {remove_brackets, "{a}", "{a}"},
      {remove_brackets, "x\xC2\xA0(y)\tz", "x z"},
      // U+180E is not white space: it stays beside the removed aside.
      {remove_brackets, "x\xE1\xA0\x8E(y)", "x\xE1\xA0\x8E "},
      {remove_quotes, "\"a\"  'b'", " a 'b'"},
      {remove_quotes, "x “y” z", "x y z"},
      {verbalize_dates, "2024-01-15", "2024 01 15"},
      {verbalize_dates, "15/01/2024", "15 01 2024"},
      {verbalize_dates, "២០២៤-០១-១៥", "២០២៤ ០១ ១៥"},
      {verbalize_dates, "2024/01-15", "2024/01-15"},
      {verbalize_dates, "2024-01-15-2024", "2024 01 15 2024"},
      {verbalize_times, "9:05pm", "9 05▁p▁m"},
      {verbalize_times, "10:30 abc", "10 30abc"},
      {verbalize_times, "7:45 Am", "7 45Am"},
      {verbalize_times, "11:15 PM", "11 15▁P▁M"},
      {verbalize_codes, "2AB-1234", "2 A B 12▁34"},
      {verbalize_codes, "2AB-8888", "2 A B ការ៉េ8"},
      {verbalize_codes, "1AA-18888", "1 A A ការ៉េ8"},
      {verbalize_codes, "១ក-1234", "១ក-1234"},
      {verbalize_codes, "3KH ១២៣៤៥", "3 K H ១២▁៣៤៥"},
  };
  for (const PassCase& c : cases) {
    EXPECT_EQ(c.pass(c.input), c.expected) << "input: " << c.input;
  }
}

// A replacement is a start, an exclusive end and the new text. Offsets are bytes of the text as
// passed in, not of the partly edited result, so callers need not adjust them for earlier edits.
TEST(ApplyReplacements, EdgeCases) {
  EXPECT_EQ(apply_replacements("abc", {}), "abc");
  // A start past the end of the text is not an error: the range shrinks to nothing at the end and
  // "XY" is appended.
  EXPECT_EQ(apply_replacements("abc", {{10, 12, "XY"}}), "abcXY");
  // Equal starts: the one recorded first is applied first, the later one lands before it.
  EXPECT_EQ(apply_replacements("abc", {{1, 1, "X"}, {1, 1, "Y"}}), "aYXbc");
  // The first edit shortens the text by one, yet 4 to 6 still means "ef". Working from the end
  // makes that hold, since a change at 4 cannot move anything before it.
  EXPECT_EQ(apply_replacements("abcdef", {{0, 2, "<"}, {4, 6, ">"}}), "<cd>");
  // Recorded out of order, applied from the end.
  EXPECT_EQ(apply_replacements("abcdef", {{4, 6, ">"}, {0, 2, "<"}}), "<cd>");
  // An end before its start replaces nothing and inserts the text.
  EXPECT_EQ(apply_replacements("abc", {{2, 1, "X"}}), "abXc");
}

// Malformed bytes must neither be dropped nor stop the passes from rewriting the valid text around
// them.
TEST(VerbalizeText, InvalidUtf8IsCarriedThrough) {
  // The literal is split after \xFF because a hex escape takes in all hex digits that follow, so
  // "\xFF5" would be read as one oversized escape instead of a byte and the digit 5.
  EXPECT_EQ(verbalize_text("a\xFF" "5"), "a\xFF" "ប្រាំ");
  // E1 opens a three-byte sequence and the third byte is absent, so this checks a character cut
  // off at the end of the input.
  EXPECT_EQ(verbalize_text("\xE1\x9F"), "\xE1\x9F");
}

// Each test runs in its own process, so the threads below race for the first use of
// every pattern.
TEST(VerbalizeText, ThreadsShareThePatternsFromFirstUse) {
  constexpr int kThreads = 8;
  // Sized before any thread starts: each thread then writes only its own element, which needs no
  // lock, and the vector never reallocates under them.
  std::vector<std::string> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop goes on changing t while the thread runs.
    // The results are captured by reference and must outlive the threads, which the joins below
    // ensure.
    threads.emplace_back([&results, t] {
      std::string all;
      // The table is const and only read here, so the threads can walk it together without a lock.
      for (const Case& c : kChainCases) all += verbalize_text(c.input) + "\n";
      results[t] = std::move(all);
    });
  }
  // Joining has to come before the comparison: it makes each thread's writes visible here, and
  // destroying a thread that is still joinable would end the process.
  for (std::thread& thread : threads) thread.join();
  std::string expected;
  for (const Case& c : kChainCases) expected += c.expected + "\n";
  for (const std::string& r : results) EXPECT_EQ(r, expected);
}

}  // namespace
}  // namespace mlq::text
