/*
 * Rewrites money amounts in two steps. verbalize_dollars first speaks dollar amounts with a short
 * fraction as dollars and cents, collecting replacements against the unchanged text and applying
 * them together. Its result then goes through currency_pattern, where the amount is put before the
 * sign's word and its digits stay for a later pass. The dollar step has to come first, because the
 * general pattern would otherwise take $5.50 as a plain decimal.
 */
#include "text/verbalize/currency.hpp"

#include <vector>

#include "text/verbalize/cardinals.hpp"
#include "text/verbalize/text_ops.hpp"
#include "text/verbalize/verbatim.hpp"

namespace mlq::text {
namespace {

constexpr std::string_view kDollarWord = "ដុល្លារ";
constexpr std::string_view kCentWord = "សេន";
constexpr std::string_view kMinusWord = "ដក";

// Groups 1 and 3 hold the integer and the fraction when the sign leads, groups 4 and 6 when it
// trails. Adding a group shifts the numbers used in verbalize_dollars.
const Pattern& dollar_pattern() {
  static const Pattern p(
      "\\$ ?(([\\d\\x{17e0}-\\x{17e9}]+,)*[\\d\\x{17e0}-\\x{17e9}]+)(\\.[\\d\\x{17e0}-\\x{17e9}]+)?"
      "|(([\\d\\x{17e0}-\\x{17e9}]+,)*[\\d\\x{17e0}-\\x{17e9}]+)(\\.[\\d\\x{17e0}-\\x{17e9}]+)? ?\\$");
  return p;
}

const Pattern& currency_pattern() {
  static const Pattern p([] {
    const std::string symbols = "\\$€£៛₫₽¥₩฿₭";
    const std::string amount = "([\\d\\x{17e0}-\\x{17e9}]+\\.?[\\d\\x{17e0}-\\x{17e9}]*)";
    const std::string space = std::string(kWhiteSpaceClass) + "?";
    return "([" + symbols + "])" + space + amount + "|" + amount + space + "([" + symbols + "])";
  }());
  return p;
}

// Zeros alone give an empty string, which verbalize_dollars takes as a part not to be spoken.
std::string strip_leading_zeros(std::string_view digits) {
  while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
  return std::string(digits);
}

// The words of a run of ASCII digits followed directly by `unit`. A run too large for
// the 128-bit range is read digit by digit, as any other over-large number; a run
// without a single readable digit yields nothing.
std::string amount_words(const std::string& digits, std::string_view unit) {
  Int128 value = 0;
  std::string out;
  if (parse_int128(digits, value)) {
    out = signed_number_to_words(value, kJoiner, kMinusWord);
  } else {
    bool first = true;
    for (std::string_view word : digit_words(digits)) {
      if (!first) out += kJoiner;
      out += word;
      first = false;
    }
    // Digits of a third script match \d but yield no words; returning here keeps the unit from
    // standing alone.
    if (out.empty()) return out;
  }
  out += unit;
  return out;
}

// Dollar amounts with one or two cent digits, read as dollars and cents.
std::string verbalize_dollars(std::string_view text) {
  std::vector<Replacement> replacements;
  Matches m(dollar_pattern(), text);
  while (m.next()) {
    const std::string_view integer = m.has(4) ? m.group(4) : m.group(1);
    const bool has_decimal = m.has(6) || m.has(3);
    const std::string_view decimal = m.has(6) ? m.group(6) : m.group(3);
    // The size counts the point, so .50 passes with 3, while $5 and $5.505 are left for the
    // general pattern.
    if (!has_decimal || decimal.size() > 3) continue;

    std::string ascii;
    push_ascii_digits(integer, ascii);
    std::erase(ascii, ',');
    const std::string dollars = strip_leading_zeros(ascii);

    std::string cents_ascii;
    push_ascii_digits(decimal.substr(1), cents_ascii);
    // A single digit means tenths: .5 becomes 50 cents, whereas .05 keeps both digits and strips
    // to 5.
    if (cents_ascii.size() == 1) cents_ascii += '0';
    const std::string cents = strip_leading_zeros(cents_ascii);

    std::string spoken;
    if (!dollars.empty()) spoken = amount_words(dollars, kDollarWord);
    if (!cents.empty()) {
      if (!spoken.empty()) spoken += kJoiner;
      spoken += amount_words(cents, kCentWord);
    }
    // $0.00 strips to two empty parts and would otherwise vanish from the text.
    if (spoken.empty()) spoken = number_to_words(0, kJoiner) + std::string(kDollarWord);
    replacements.push_back({m.start(), m.end(), std::move(spoken)});
  }
  if (replacements.empty()) return std::string(text);
  return apply_replacements(text, std::move(replacements));
}

}  // namespace

std::string verbalize_currency(std::string_view text) {
  const std::string dollars = verbalize_dollars(text);
  return replace_all(currency_pattern(), dollars, [](const Matches& m, std::string& out) {
    // Groups 3 and 4 are set when the amount comes first. Both €20 and 20€ build 20▁€ here.
    const bool last = m.has(3) && m.has(4);
    std::string amount(last ? m.group(3) : m.group(2));
    amount += kJoiner;
    amount += last ? m.group(4) : m.group(1);
    out += verbalize_all_symbols(amount);
  });
}

}  // namespace mlq::text
