// Verbalizer: turns a lyric word into the text that is sung (deletions, dates, times,
// codes, currency, ordinals, symbols and numbers as Khmer words), plus the small
// regular-expression layer that every pass of the verbalizer shares.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mlq::text {

// Joins the spoken words of one written word.
inline constexpr std::string_view kJoiner = "\xE2\x96\x81";  // U+2581

// One character of a UTF-8 text: its code point and its length in bytes. A byte that
// starts no valid sequence decodes to U+FFFD with length 1.
struct DecodedChar {
  char32_t code;
  std::size_t size;
};
DecodedChar decode_char(std::string_view text, std::size_t pos);

// One planned rewrite: bytes [start, end) of a text are replaced by `text`.
struct Replacement {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string text;
};

// The whole eleven-pass chain. Never fails; an empty text yields an empty text.
std::string verbalize_text(std::string_view text);

std::string remove_hashtags(std::string_view text);
std::string remove_repeated_marks(std::string_view text);
std::string remove_brackets(std::string_view text);
std::string remove_quotes(std::string_view text);
std::string verbalize_dates(std::string_view text);
std::string verbalize_times(std::string_view text);
std::string verbalize_codes(std::string_view text);

// Applies the list from the largest `start` down (stable for equal starts), clamping
// offsets to the current length of the text.
std::string apply_replacements(std::string_view text, std::vector<Replacement> replacements);

// Unicode white space as a pattern class. The engine's own `\s` also takes U+180E,
// which is not white space, so patterns spell the class out.
inline constexpr std::string_view kWhiteSpaceClass =
    "[\\t-\\r\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}"
    "\\x{205f}\\x{3000}]";

// A regular expression compiled once in UTF and Unicode-property mode (`\d` is any
// decimal digit, `.` is anything but a line feed). Immutable after construction and
// safe to share between threads. A pattern text that does not compile is a defect of
// the program and aborts.
class Pattern {
 public:
  explicit Pattern(std::string_view source);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

 private:
  friend class Matches;
  struct Code;
  std::unique_ptr<Code> code_;
};

// The successive non-overlapping matches of a pattern in a text, left to right.
// The text must outlive the iterator.
class Matches {
 public:
  Matches(const Pattern& pattern, std::string_view text);
  ~Matches();
  Matches(const Matches&) = delete;
  Matches& operator=(const Matches&) = delete;

  // Moves to the next match; false once there is none.
  bool next();

  std::size_t start() const { return start_; }
  std::size_t end() const { return end_; }
  std::string_view whole() const { return text_.substr(start_, end_ - start_); }
  // Whether group `index` took part in the current match.
  bool has(int index) const;
  // The text of group `index`, empty when it did not take part.
  std::string_view group(int index) const;

 private:
  struct Data;
  const Pattern& pattern_;
  std::string_view text_;
  std::unique_ptr<Data> data_;
  std::size_t offset_ = 0;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  int count_ = 0;
  bool done_ = false;
};

// Replaces every match of `pattern` by what `rewrite(matches, out)` appends to `out`;
// the text between matches is copied.
template <typename Rewrite>
std::string replace_all(const Pattern& pattern, std::string_view text, Rewrite&& rewrite) {
  Matches m(pattern, text);
  std::string out;
  std::size_t copied = 0;
  bool any = false;
  while (m.next()) {
    if (!any) out.reserve(text.size() + 16);
    any = true;
    out.append(text.substr(copied, m.start() - copied));
    rewrite(m, out);
    copied = m.end();
  }
  if (!any) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

}  // namespace mlq::text
