/*
 * Turns a written text into its spoken form by running it through a fixed chain of passes, each
 * taking the previous result and returning a new string. The passes here find their spans with a
 * thin layer over PCRE2, except the one for repeated marks, which scans bytes. They either rewrite
 * while copying, through replace_all, or collect byte ranges of the unchanged text and hand them
 * to apply_replacements. Digits that dates, times and codes leave in place are read by the number
 * pass at the end of the chain.
 */
#include "text/verbalize/text_ops.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

// Must precede the include: it maps the generic pcre2 names to the 8-bit library, whose offsets
// are the byte offsets used throughout.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "text/verbalize/cardinals.hpp"
#include "text/verbalize/currency.hpp"
#include "text/verbalize/verbatim.hpp"

namespace mlq::text {

// ---------------------------------------------------------------------------------------
// Regular expressions

struct Pattern::Code {
  pcre2_code* code = nullptr;
  // Freeing null is allowed, so this also holds for a Code whose pattern has not been compiled.
  ~Code() { pcre2_code_free(code); }
};

Pattern::Pattern(std::string_view source) : code_(std::make_unique<Code>()) {
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  // The default newline is fixed when PCRE2 is built; setting it here keeps the meaning of "." the
  // same everywhere.
  pcre2_set_newline(context, PCRE2_NEWLINE_LF);
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  // PCRE2_MATCH_INVALID_UTF lets matching go on around malformed bytes. Without it pcre2_match
  // would return an error for such text, which next() treats as the end of the matches.
  code_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
                              PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error,
                              &error_offset, context);
  pcre2_compile_context_free(context);
  if (code_->code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    std::fprintf(stderr, "verbalizer pattern does not compile at %zu: %s\n",
                 static_cast<std::size_t>(error_offset), reinterpret_cast<char*>(message));
    std::abort();
  }
  // Without JIT support the interpreter serves; the results are the same.
  pcre2_jit_compile(code_->code, PCRE2_JIT_COMPLETE);
}

// Defined here, where Code is a complete type, because unique_ptr needs that to delete it; the
// same holds for Matches and Data.
Pattern::~Pattern() = default;

struct Matches::Data {
  pcre2_match_data* data = nullptr;
  ~Data() { pcre2_match_data_free(data); }
};

Matches::Matches(const Pattern& pattern, std::string_view text)
    : pattern_(pattern), text_(text), data_(std::make_unique<Data>()) {
  // Sizing the block from the pattern gives the offset vector room for each group, so a successful
  // match does not return 0 for lack of space.
  data_->data = pcre2_match_data_create_from_pattern(pattern.code_->code, nullptr);
  if (data_->data == nullptr) done_ = true;
}

Matches::~Matches() = default;

bool Matches::next() {
  // An empty match at the very end moves the offset to size + 1, and this test then stops the
  // iteration.
  if (done_ || offset_ > text_.size()) {
    done_ = true;
    return false;
  }
  const int rc = pcre2_match(pattern_.code_->code, reinterpret_cast<PCRE2_SPTR>(text_.data()),
                             text_.size(), offset_, 0, data_->data, nullptr);
  // No match and a matching error are both negative and end the iteration alike.
  if (rc <= 0) {
    done_ = true;
    return false;
  }
  // The return code is the highest group that took part plus one. With four groups of which 1 and
  // 2 matched it is 3, so has(3) is false by the count alone.
  count_ = rc;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data_->data);
  start_ = ovector[0];
  end_ = ovector[1];
  if (end_ > start_) {
    offset_ = end_;
  } else {
    // No verbalizer pattern matches the empty text; step over one character anyway so
    // that iteration always ends.
    offset_ = end_ + (end_ < text_.size() ? decode_char(text_, end_).size : 1);
  }
  return true;
}

bool Matches::has(int index) const {
  if (index < 0 || index >= count_) return false;
  // A group below the count may still be unset, as when the second alternative of a pattern
  // matched and the groups of the first did not.
  return pcre2_get_ovector_pointer(data_->data)[2 * index] != PCRE2_UNSET;
}

std::string_view Matches::group(int index) const {
  if (!has(index)) return {};
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data_->data);
  // The view points into the text and not into the match data, so it stays valid after next()
  // moves on.
  return text_.substr(ovector[2 * index], ovector[2 * index + 1] - ovector[2 * index]);
}

// ---------------------------------------------------------------------------------------
// UTF-8

DecodedChar decode_char(std::string_view text, std::size_t pos) {
  // The accessor has no bounds check: pos must be below text.size(), and the later bytes are read
  // only after the length test below.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1};
  std::size_t size = 0;
  char32_t code = 0;
  char32_t least = 0;
  // 0xC0 and 0xC1 could only begin overlong forms, and leads above 0xF4 would exceed U+10FFFF, so
  // neither starts a sequence.
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2, code = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3, code = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4, code = lead & 0x07, least = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  if (pos + size > text.size()) return {0xFFFD, 1};
  for (std::size_t i = 1; i < size; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    // Each continuation byte adds six bits. For E1 9F A1 the code goes 0x1, 0x5F, 0x17E1, the
    // Khmer digit one.
    code = (code << 6) | (b & 0x3F);
  }
  // `least` rejects overlong forms: E0 80 80 decodes to 0, below 0x800. Surrogates are no
  // characters either.
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {0xFFFD, 1};
  return {code, size};
}

// ---------------------------------------------------------------------------------------
// Patterns of this module

namespace {

// Replaces \s by kWhiteSpaceClass. The class brings its own brackets, so \s may stand only outside
// a bracket expression in the source.
std::string with_white_space(std::string_view source) {
  std::string out;
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (source[i] == '\\' && i + 1 < source.size()) {
      if (source[i + 1] == 's') {
        out += kWhiteSpaceClass;
      } else {
        // Other escapes are copied as a pair, so the second half of an escaped backslash cannot
        // join a following s.
        out += source.substr(i, 2);
      }
      ++i;
    } else {
      out += source[i];
    }
  }
  return out;
}

const Pattern& hashtag_pattern() {
  static const Pattern p("\\#[A-Za-z0-9\\x{1780}-\\x{17ff}_]+");
  return p;
}

// The lazy groups stop at the first closing bracket, so in "(a) b (c)" the b survives.
const Pattern& bracket_pattern() {
  static const Pattern p(with_white_space("\\s*\\((.*?)\\)\\s*|\\s*\\[(.*?)\\]\\s*"));
  return p;
}

const Pattern& quote_pattern() {
  // U+17D6, «, », “, ”, ", `, ‘, ’ — the apostrophe is not a quotation mark here.
  static const Pattern p(
      "[ ]*[\\x{17d6}\\x{ab}\\x{bb}\\x{201c}\\x{201d}\"`\\x{2018}\\x{2019}]+[ ]*");
  return p;
}

// Each D becomes a class of one digit, so D{4} means four digits; other characters are copied as
// they are, and a layout cannot contain a literal D.
std::string date_pattern(std::string_view layout) {
  constexpr std::string_view digit = "[\\x{17e0}-\\x{17e9}\\d]";
  std::string out;
  for (char c : layout) {
    if (c == 'D') {
      out += digit;
    } else {
      out += c;
    }
  }
  return out;
}

const Pattern& date_year_first_pattern() {
  static const Pattern p(date_pattern("(D{4})([/-])(D{2})([/-])(D{2})"));
  return p;
}

const Pattern& date_year_last_pattern() {
  static const Pattern p(date_pattern("(D{2})([/-])(D{2})([/-])(D{4})"));
  return p;
}

const Pattern& time_pattern() {
  static const Pattern p(with_white_space(
      "([0-9\\x{17e0}-\\x{17e9}]{1,2}):([0-9\\x{17e0}-\\x{17e9}]{2})\\s?(am|pm|AM|PM)?"));
  return p;
}

const Pattern& code_pattern() {
  static const Pattern p(
      "([0-9\\x{17e0}-\\x{17e9}]+[A-Z]+)[\\- ]([0-9\\x{17e0}-\\x{17e9}]{4,})");
  return p;
}

constexpr std::string_view kSquare = "ការ៉េ";  // four equal digits

bool is_repeated_mark(char c) {
  switch (c) {
    case '#': case '*': case ',': case '-': case '.': case '=': case '_':
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Passes

std::string remove_hashtags(std::string_view text) {
  return replace_all(hashtag_pattern(), text, [](const Matches&, std::string&) {});
}

std::string remove_repeated_marks(std::string_view text) {
  // The marks are ASCII, so runs can be found on bytes without splitting a character.
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (!is_repeated_mark(c)) {
      out += c;
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && text[j] == c) ++j;
    // Runs of three or more equal marks vanish without a space, so "a---b" gives "ab"; one or two
    // are kept.
    if (j - i < 3) out.append(text.substr(i, j - i));
    i = j;
  }
  return out;
}

std::string remove_brackets(std::string_view text) {
  // One space replaces the bracket and the white space around it, so "a (b) c" gives "a c" and the
  // neighbours do not fuse.
  return replace_all(bracket_pattern(), text, [](const Matches&, std::string& out) { out += ' '; });
}

std::string remove_quotes(std::string_view text) {
  return replace_all(quote_pattern(), text, [](const Matches&, std::string& out) { out += ' '; });
}

std::string verbalize_dates(std::string_view text) {
  std::vector<Replacement> replacements;
  for (const Pattern* pattern : {&date_year_first_pattern(), &date_year_last_pattern()}) {
    Matches m(*pattern, text);
    while (m.next()) {
      // Both separators must agree: 2024-05-17 becomes "2024 05 17", while 2024-05/17 is left
      // alone.
      if (m.group(2) != m.group(4)) continue;
      std::string spoken;
      spoken.append(m.group(1)).append(" ").append(m.group(3)).append(" ").append(m.group(5));
      replacements.push_back({m.start(), m.end(), std::move(spoken)});
    }
  }
  if (replacements.empty()) return std::string(text);
  return apply_replacements(text, std::move(replacements));
}

std::string verbalize_times(std::string_view text) {
  std::vector<Replacement> replacements;
  Matches m(time_pattern(), text);
  while (m.next()) {
    std::string spoken;
    spoken.append(m.group(1)).append(" ").append(m.group(2));
    if (m.has(3)) {
      // The letters are spoken one by one: "10:30 pm" becomes "10 30▁p▁m".
      for (char c : m.group(3)) spoken.append(kJoiner).push_back(c);
    }
    replacements.push_back({m.start(), m.end(), std::move(spoken)});
  }
  if (replacements.empty()) return std::string(text);
  return apply_replacements(text, std::move(replacements));
}

std::string verbalize_codes(std::string_view text) {
  // "2AB-1234" becomes "2 A B 12▁34", and "2AB-5555" ends in kSquare followed by a single 5.
  // Splitting goes by character because a Khmer digit takes three bytes.
  return replace_all(code_pattern(), text, [](const Matches& m, std::string& out) {
    bool first = true;
    for (const std::string& c : char_strings(m.group(1))) {
      if (!first) out += ' ';
      out += c;
      first = false;
    }
    out += ' ';
    const std::vector<std::string> digits = char_strings(m.group(2));
    for (std::size_t i = 0; i + 3 < digits.size(); ++i) {
      if (digits[i] == digits[i + 1] && digits[i] == digits[i + 2] && digits[i] == digits[i + 3]) {
        out.append(kSquare).append(digits[i]);
        return;
      }
    }
    // The group holds at least four digits, so both halves are present.
    out.append(digits[0]).append(digits[1]).append(kJoiner);
    for (std::size_t i = 2; i < digits.size(); ++i) out += digits[i];
  });
}

std::string apply_replacements(std::string_view text, std::vector<Replacement> replacements) {
  // Working from the back keeps the remaining offsets valid: a change of length at byte 20 does
  // not move a span that ends at byte 10.
  std::stable_sort(replacements.begin(), replacements.end(),
                   [](const Replacement& a, const Replacement& b) { return a.start > b.start; });
  std::string out(text);
  for (const Replacement& r : replacements) {
    const std::size_t start = std::min(r.start, out.size());
    // `start` is bounded first because std::clamp requires a lower limit no greater than the upper
    // one.
    const std::size_t end = std::clamp(r.end, start, out.size());
    out.replace(start, end - start, r.text);
  }
  return out;
}

std::string verbalize_text(std::string_view text) {
  // Hashtags go before repeated marks: in the other order "###tag" would lose its marks first and
  // "tag" would survive.
  std::string s = remove_hashtags(text);
  s = remove_repeated_marks(s);
  s = remove_brackets(s);
  s = remove_quotes(s);
  s = verbalize_dates(s);
  s = verbalize_times(s);
  s = verbalize_codes(s);
  // Currency runs before the symbol pass, while the signs still stand beside their amounts and can
  // be moved behind them.
  s = verbalize_currency(s);
  s = verbalize_ordinals(s);
  s = verbalize_symbols(s);
  return verbalize_cardinals(s);
}

}  // namespace mlq::text
