/*
 * Spells numbers in text as Khmer words. The cardinal path first replaces the separators of
 * decimals with words, then hands the remaining digit runs to verbalize_integers; the ordinal path
 * swaps an English suffix for a leading word and ends in the same function. There each run is
 * converted to ASCII digits, parsed as a 128-bit value and spelled by recursion over a table of
 * scales, or read digit by digit if it does not fit. Ordinals have to be handled before cardinals,
 * which would spell the digits and strand the suffix.
 */
#include "text/verbalize/cardinals.hpp"

#include "text/verbalize/text_ops.hpp"

namespace mlq::text {
namespace {

constexpr std::string_view kDigitWords[10] = {
    "សូន្យ",  // 0
    "មួយ",  // 1
    "ពីរ",  // 2
    "បី",  // 3
    "បួន",  // 4
    "ប្រាំ",  // 5
    "ប្រាំមួយ",  // 6
    "ប្រាំពីរ",  // 7
    "ប្រាំបី",  // 8
    "ប្រាំបួន",  // 9
};

constexpr std::string_view kTensWords[10] = {
    "",
    "ដប់",  // 10
    "ម្ភៃ",  // 20
    "សាមសិប",  // 30
    "សែសិប",  // 40
    "ហាសិប",  // 50
    "ហុកសិប",  // 60
    "ចិតសិប",  // 70
    "ប៉ែតសិប",  // 80
    "កៅសិប",  // 90
};

struct Scale {
  int exponent;
  std::string_view word;
};

// The exponents must stay in descending order, because append_number takes the first power that is
// not larger than the number.
constexpr Scale kScaleWords[15] = {
    {36, "អាន់ដេស៊ីលាន"},
    {33, "ដេស៊ីលាន"},
    {30, "ណូនីលាន"},
    {27, "អុកទីលាន"},
    {24, "សិបទីលាន"},
    {21, "សិចទីលាន"},
    {18, "គ្វីនទីលាន"},
    {15, "ក្វាទ្រីលាន"},
    {12, "ទ្រីលាន"},
    {9, "ប៊ីលាន"},
    {6, "លាន"},
    {5, "សែន"},
    {4, "ម៉ឺន"},
    {3, "ពាន់"},
    {2, "រយ"},
};

constexpr std::string_view kPointWord = "ចុច";
constexpr std::string_view kCommaWord = "ក្បៀស";
constexpr std::string_view kMinusWord = "ដក";
constexpr std::string_view kOrdinalWord = "ទី";

constexpr UInt128 power_of_ten(int exponent) {
  // Exponents up to 38 fit in 128 unsigned bits; a larger one would wrap silently.
  UInt128 p = 1;
  for (int i = 0; i < exponent; ++i) p *= 10;
  return p;
}

const Pattern& ordinal_pattern() {
  // Built once on first use and shared by later calls; the initialization of a function-local
  // static is thread-safe.
  static const Pattern p("([0-9]+)(st|nd|rd|th)");
  return p;
}

const Pattern& decimal_pattern() {
  static const Pattern p("(-?[\\x{17e0}-\\x{17e9}0-9]+)([.,])([\\x{17e0}-\\x{17e9}0-9]+)");
  return p;
}

const Pattern& zero_decimal_pattern() {
  static const Pattern p(
      "(-?[\\x{17e0}-\\x{17e9}0-9]+)([.,])([\\x{17e0}0]+)([\\x{17e0}-\\x{17e9}0-9]+)");
  return p;
}

const Pattern& integer_pattern() {
  static const Pattern p("[\\-+]?[\\x{17e0}-\\x{17e9}0-9]+");
  return p;
}

void append_number(UInt128 n, std::string_view sep, std::string& out) {
  if (n <= 9) {
    out += kDigitWords[static_cast<int>(n)];
    return;
  }
  if (n <= 99) {
    // Tens and units are joined without the separator: 25 is the word for 20 directly followed by
    // the word for 5.
    out += kTensWords[static_cast<int>(n / 10)];
    if (n % 10 != 0) out += kDigitWords[static_cast<int>(n % 10)];
    return;
  }
  for (const Scale& scale : kScaleWords) {
    const UInt128 power = power_of_ten(scale.exponent);
    if (power > n) continue;
    // The quotient is spelled by the same function and can itself need scales: 250000000 is 250
    // times 10^6, so 250 is written as 2, hundred, separator, 50 before the scale word.
    append_number(n / power, sep, out);
    out += scale.word;
    const UInt128 rest = n % power;
    // A zero remainder is left out, otherwise 100 would end in the word for zero. The separator
    // stands only between two spoken parts.
    if (rest != 0) {
      out += sep;
      append_number(rest, sep, out);
    }
    return;
  }
}

std::string_view point_word(std::string_view separator) {
  return separator == "," ? kCommaWord : kPointWord;
}

}  // namespace

std::string number_to_words(UInt128 n, std::string_view sep) {
  std::string out;
  append_number(n, sep, out);
  return out;
}

std::string signed_number_to_words(Int128 n, std::string_view sep, std::string_view minus) {
  if (n >= 0) return number_to_words(static_cast<UInt128>(n), sep);
  // Unsigned negation: well defined for the smallest value as well (2^127).
  const UInt128 magnitude = UInt128{0} - static_cast<UInt128>(n);
  std::string out(minus);
  out += sep;
  append_number(magnitude, sep, out);
  return out;
}

bool parse_int128(std::string_view text, Int128& value) {
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  // Catches both an empty text and a lone minus. A plus sign is not accepted, so callers strip it
  // first.
  if (text.empty()) return false;
  constexpr UInt128 kMaxMagnitude = UInt128{1} << 127;  // of a negative value
  // The negative side reaches one further, to 2^127.
  const UInt128 limit = negative ? kMaxMagnitude : kMaxMagnitude - 1;
  UInt128 magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const unsigned digit = static_cast<unsigned>(c - '0');
    // Tests before multiplying, so the magnitude cannot overflow. With a limit of 127 and 12 read
    // so far, a 7 passes since (127 - 7) / 10 is 12, while an 8 gives 11 and is refused. On
    // failure value is left untouched.
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  value = negative ? static_cast<Int128>(UInt128{0} - magnitude) : static_cast<Int128>(magnitude);
  return true;
}

std::vector<std::string_view> digit_words(std::string_view text) {
  std::vector<std::string_view> words;
  for (char c : text) {
    // Only ASCII digits count, so Khmer digits have to go through push_ascii_digits first; signs
    // are skipped.
    if (c >= '0' && c <= '9') words.push_back(kDigitWords[c - '0']);
  }
  return words;
}

std::vector<std::string> char_strings(std::string_view text) {
  std::vector<std::string> chars;
  for (std::size_t i = 0; i < text.size();) {
    // Steps by whole characters, since a Khmer zero takes three bytes. The loop relies on
    // decode_char returning a size above zero.
    const std::size_t size = decode_char(text, i).size;
    chars.emplace_back(text.substr(i, size));
    i += size;
  }
  return chars;
}

void push_ascii_digits(std::string_view text, std::string& out) {
  // Khmer digits U+17E0..U+17E9 are E1 9F A0..A9 in UTF-8.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i + 2 < text.size() && text[i] == '\xE1' && text[i + 1] == '\x9F' &&
        static_cast<unsigned char>(text[i + 2]) >= 0xA0 &&
        static_cast<unsigned char>(text[i + 2]) <= 0xA9) {
      out += static_cast<char>('0' + (static_cast<unsigned char>(text[i + 2]) - 0xA0));
      // Together with the loop's own step this passes all three bytes: E1 9F A5 becomes 5. Other
      // bytes are copied one at a time.
      i += 2;
    } else {
      out += text[i];
    }
  }
}

std::string verbalize_integers(std::string_view text) {
  return replace_all(integer_pattern(), text, [](const Matches& m, std::string& out) {
    std::string s;
    push_ascii_digits(m.whole(), s);
    std::string_view digits = s;
    while (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    Int128 value = 0;
    if (parse_int128(digits, value)) {
      out += signed_number_to_words(value, kJoiner, kMinusWord);
      return;
    }
    bool first = true;
    // Reached when the value does not fit in Int128; the digits are then read out singly.
    for (std::string_view word : digit_words(s)) {
      if (!first) out += kJoiner;
      out += word;
      first = false;
    }
  });
}

std::string verbalize_cardinals(std::string_view text) {
  // Zeros after the separator need their own pass before the general one: in 3.05 the fraction
  // would otherwise parse as 5 and lose its zero. Here it becomes 3, the point word, 0 and 5, each
  // set apart by the joiner.
  const std::string zeros =
      replace_all(zero_decimal_pattern(), text, [](const Matches& m, std::string& out) {
        out.append(m.group(1)).append(kJoiner).append(point_word(m.group(2))).append(kJoiner);
        for (const std::string& c : char_strings(m.group(3))) out.append(c).append(kJoiner);
        out.append(m.group(4));
      });
  const std::string decimals =
      replace_all(decimal_pattern(), zeros, [](const Matches& m, std::string& out) {
        out.append(m.group(1)).append(kJoiner).append(point_word(m.group(2))).append(kJoiner);
        out.append(m.group(3));
      });
  return verbalize_integers(decimals);
}

std::string verbalize_ordinals(std::string_view text) {
  bool found = false;
  std::string marked =
      replace_all(ordinal_pattern(), text, [&found](const Matches& m, std::string& out) {
        out.append(kOrdinalWord).append(kJoiner).append(m.group(1));
        found = true;
      });
  // Text without an ordinal is returned with its numbers untouched. Once one is found, the call
  // below spells the other integers in the text too.
  if (!found) return marked;
  return verbalize_integers(marked);
}

}  // namespace mlq::text
