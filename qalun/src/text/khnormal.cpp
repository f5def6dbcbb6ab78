/*
 * Brings Khmer text into one spelling order. khmer_normalize decodes UTF-8, gives each character a
 * category, cuts syllables at Base and Other characters, sorts each syllable by category and
 * passes it to normalize_syllable, which rewrites vowels, shifters and subscripts step by step.
 * The form tables and the functions that match them tell apply_shifter whether a U+17BB follows a
 * letter group that takes a shifter. Characters outside syllables keep their place.
 */
#include "text/khnormal.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>

namespace mlq::text {
namespace {

using Seq = std::vector<char32_t>;
using K = KhmerCategory;

constexpr char32_t kCoeng = 0x17D2;
constexpr char32_t kRobat = 0x17CC;
constexpr char32_t kBa = 0x1794;
constexpr char32_t kRo = 0x179A;
constexpr char32_t kDa = 0x178A;
constexpr char32_t kTa = 0x178F;
constexpr char32_t kZwnj = 0x200C;
constexpr char32_t kZwj = 0x200D;

constexpr std::array<K, 94> make_table() {
  std::array<K, 94> t{};
  auto set = [&t](char32_t lo, char32_t hi, K k) {
    // Both ends are inclusive. U+1780 to U+17DD is 94 code points and the ranges below cover each
    // one; an index outside would stop compilation, since kTable is constexpr.
    for (char32_t c = lo; c <= hi; ++c) t[c - 0x1780] = k;
  };
  set(0x1780, 0x17A2, K::Base);
  set(0x17A3, 0x17A4, K::Other);
  set(0x17A5, 0x17B3, K::Base);
  set(0x17B4, 0x17B5, K::Other);
  set(0x17B6, 0x17B6, K::VowelPost);
  set(0x17B7, 0x17BA, K::VowelAbove);
  set(0x17BB, 0x17BD, K::VowelBelow);
  set(0x17BE, 0x17C5, K::VowelPre);
  set(0x17C6, 0x17C6, K::Sign);
  set(0x17C7, 0x17C8, K::FinalSign);
  set(0x17C9, 0x17CA, K::Shift);
  set(0x17CB, 0x17CB, K::Sign);
  set(0x17CC, 0x17CC, K::Robat);
  set(0x17CD, 0x17D1, K::Sign);
  set(0x17D2, 0x17D2, K::Coeng);
  set(0x17D3, 0x17D3, K::Sign);
  set(0x17D4, 0x17DC, K::Other);
  set(0x17DD, 0x17DD, K::Sign);
  return t;
}
constexpr std::array<K, 94> kTable = make_table();

bool is_base(char32_t c) { return (c >= 0x1780 && c <= 0x17A2) || (c >= 0x17A5 && c <= 0x17B3); }
bool is_triisap(char32_t c) {
  return (c >= 0x1780 && c <= 0x1783) || (c >= 0x1785 && c <= 0x1788) || (c >= 0x178A && c <= 0x178D) ||
         (c >= 0x178F && c <= 0x1792) || (c >= 0x1795 && c <= 0x1797) || (c >= 0x179E && c <= 0x17A0) ||
         c == 0x17A2;
}
bool is_muusikatoan(char32_t c) {
  // U+1780 is in is_triisap too. The Triisap pass runs first, and a U+17BB it has rewritten is no
  // longer there for the Muusikatoan pass.
  return c == 0x1780 || c == 0x1784 || c == 0x178E || c == 0x1793 || c == 0x1794 || (c >= 0x1798 && c <= 0x179D) ||
         c == 0x17A1 || (c >= 0x17A3 && c <= 0x17B3);
}
bool base_not_ba(char32_t c) { return is_base(c) && c != kBa; }
bool base_or_circle(char32_t c) { return is_base(c) || c == 0x25CC; }
bool base_not_ro(char32_t c) { return is_base(c) && c != kRo; }
bool is_ba(char32_t c) { return c == kBa; }

using Pred = bool (*)(char32_t);

// A base form: a letter with an optional robat, then subscript letters (each after a coeng).
struct Form {
  Pred first;
  std::array<Pred, 2> subs;
  int nsubs;
};

// Calls report(end) for every end of `form` spelled from `start`.
template <class Report>
void match_form(const Seq& s, std::size_t start, const Form& form, Report&& report) {
  const std::size_t m = s.size();
  if (start >= m || !form.first(s[start])) return;
  // Two readings are tried: stopping before a robat and stepping over it. A letter and robat at
  // start 0, with no subscripts wanted, report ends 1 and 2. With subscripts wanted the first
  // reading fails, as a robat is not a coeng.
  std::size_t ends[2] = {start + 1, 0};
  int nends = 1;
  if (start + 1 < m && s[start + 1] == kRobat) ends[nends++] = start + 2;
  for (int e = 0; e < nends; ++e) {
    std::size_t p = ends[e];
    bool ok = true;
    for (int k = 0; k < form.nsubs && ok; ++k) {
      if (p + 1 < m && s[p] == kCoeng && form.subs[static_cast<std::size_t>(k)](s[p + 1])) {
        p += 2;
      } else {
        ok = false;
      }
    }
    if (ok) report(p);
  }
}

// At least one letter is in the triisap set, as first letter or as subscript; the letters beside
// it may be other bases except BA.
constexpr Form kTriisapForms[] = {
    {is_triisap, {nullptr, nullptr}, 0},
    {is_triisap, {base_not_ba, nullptr}, 1},
    {is_triisap, {base_not_ba, base_not_ba}, 2},
    {base_not_ba, {is_triisap, nullptr}, 1},
    {base_not_ba, {is_triisap, base_not_ba}, 2},
    {base_not_ba, {base_not_ba, is_triisap}, 2},
};

// Either the letters are all in the muusikatoan set, or BA is one of two subscripts. BA as first
// letter has wider rules, in matches_muusikatoan_base.
constexpr Form kMuusikatoanForms[] = {
    {is_muusikatoan, {nullptr, nullptr}, 0},
    {is_muusikatoan, {is_muusikatoan, nullptr}, 1},
    {is_muusikatoan, {is_muusikatoan, is_muusikatoan}, 2},
    {base_or_circle, {base_not_ro, is_ba}, 2},
    {base_or_circle, {is_ba, base_or_circle}, 2},
};

// Ends of the subscript groups (C X, or C Y C X) that begin at p.
template <class Report>
void coeng_cluster_ends(const Seq& s, std::size_t p, Report&& report) {
  // Two subscripts can count as one group unless the first is RO. For coeng, U+1780, coeng, U+1780
  // at p = 1, ends 3 and 5 are reported.
  const std::size_t m = s.size();
  if (p + 1 < m && s[p] == kCoeng && base_or_circle(s[p + 1])) report(p + 2);
  if (p + 3 < m && s[p] == kCoeng && base_not_ro(s[p + 1]) && s[p + 2] == kCoeng && base_or_circle(s[p + 3]))
    report(p + 4);
}

template <class Report>
void matches_triisap_base(const Seq& s, std::size_t start, Report&& report) {
  for (const Form& f : kTriisapForms) match_form(s, start, f, report);
}

template <class Report>
void matches_muusikatoan_base(const Seq& s, std::size_t start, Report&& report) {
  for (const Form& f : kMuusikatoanForms) match_form(s, start, f, report);
  // BA R? followed by none, one or two subscript groups.
  match_form(s, start, Form{is_ba, {nullptr, nullptr}, 0}, [&](std::size_t e0) {
    report(e0);
    coeng_cluster_ends(s, e0, [&](std::size_t e1) {
      report(e1);
      coeng_cluster_ends(s, e1, report);
    });
  });
}

enum class Shifter { Triisap, Muusikatoan };

bool reaches(const Seq& s, Shifter which, std::size_t target) {
  // A match may begin inside the syllable: for letter, coeng, letter and target 3, starts 0 and 2
  // can both succeed. It must end exactly at target.
  for (std::size_t k = 0; k < target; ++k) {
    bool hit = false;
    auto mark_if_target = [&](std::size_t end) { hit = hit || end == target; };
    if (which == Shifter::Triisap) {
      matches_triisap_base(s, k, mark_if_target);
    } else {
      matches_muusikatoan_base(s, k, mark_if_target);
    }
    if (hit) return true;
  }
  return false;
}

void apply_shifter(Seq& s, Shifter which, char32_t shifter) {
  const std::size_t m = s.size();
  for (std::size_t i = 1; i < m; ++i) {
    if (s[i] != 0x17BB) continue;
    bool qualifies = reaches(s, which, i);
    // A vowel from U+17C1 to U+17C5 may stand between the letters and U+17BB, so a match that ends
    // one place earlier counts too.
    if (!qualifies && s[i - 1] >= 0x17C1 && s[i - 1] <= 0x17C5 && i - 1 > 0) qualifies = reaches(s, which, i - 1);
    if (!qualifies) continue;
    bool rewrite = false;
    // U+17BB becomes a shifter only before a vowel or sign in this list; as the last character it
    // stays a vowel. U+17B6 counts only with U+17C6 after it.
    if (i + 1 < m) {
      const char32_t n = s[i + 1];
      rewrite = n == 0x17B7 || n == 0x17B8 || n == 0x17B9 || n == 0x17BA || n == 0x17BE || n == 0x17BF ||
                n == 0x17D0 || n == 0x17DD || (n == 0x17B6 && i + 2 < m && s[i + 2] == 0x17C6);
    }
    if (rewrite) s[i] = shifter;
  }
}

bool is_invisible(char32_t c) { return c == kZwnj || c == kZwj || c == kCoeng; }

Seq drop_invisible_runs(const Seq& s) {
  const std::size_t m = s.size();
  Seq out;
  out.reserve(m);
  std::size_t k = 0;
  while (k < m) {
    // The prefix, a coeng or a joiner plus coeng, is kept and the invisible characters right after
    // it are dropped: coeng, U+200C, coeng, U+1780 becomes coeng, U+1780.
    std::size_t prefix = 0;
    if (s[k] == kZwj && k + 1 < m && s[k + 1] == kCoeng && k + 2 < m) {
      prefix = 2;
    } else if (s[k] == kCoeng && k + 1 < m) {
      prefix = 1;
    }
    std::size_t run_end = k + prefix;
    if (prefix > 0) {
      while (run_end < m && is_invisible(s[run_end])) ++run_end;
    }
    if (prefix > 0 && run_end > k + prefix) {
      out.insert(out.end(), s.begin() + static_cast<std::ptrdiff_t>(k),
                 s.begin() + static_cast<std::ptrdiff_t>(k + prefix));
      k = run_end;
    } else {
      out.push_back(s[k]);
      ++k;
    }
  }
  return out;
}

// U+17BE immediately followed by `second` becomes `pair`.
Seq replace_oe_pair(const Seq& s, char32_t second, std::array<char32_t, 2> pair) {
  Seq out;
  out.reserve(s.size() + 1);
  for (std::size_t k = 0; k < s.size(); ++k) {
    if (s[k] == 0x17BE && k + 1 < s.size() && s[k + 1] == second) {
      out.push_back(pair[0]);
      out.push_back(pair[1]);
      ++k;
    } else {
      out.push_back(s[k]);
    }
  }
  return out;
}

// U+17C1 [below vowel] `from` becomes `to` [below vowel].
Seq fold_e_vowel(const Seq& s, char32_t from, char32_t to) {
  const std::size_t m = s.size();
  Seq out;
  out.reserve(m);
  for (std::size_t k = 0; k < m; ++k) {
    // U+17C1 U+17BB U+17B8 becomes U+17BE U+17BB when folding U+17B8 to U+17BE: one character
    // shorter, with the below vowel now last.
    if (s[k] == 0x17C1 && k + 2 < m && s[k + 1] >= 0x17BB && s[k + 1] <= 0x17BD && s[k + 2] == from) {
      out.push_back(to);
      out.push_back(s[k + 1]);
      k += 2;
    } else if (s[k] == 0x17C1 && k + 1 < m && s[k + 1] == from) {
      out.push_back(to);
      ++k;
    } else {
      out.push_back(s[k]);
    }
  }
  return out;
}

Seq subscript_ro_second(const Seq& s) {
  const std::size_t m = s.size();
  Seq out;
  out.reserve(m);
  std::size_t k = 0;
  while (k < m) {
    // Coeng RO coeng U+1780 becomes coeng U+1780 coeng RO. The jump by 4 passes over the moved RO,
    // so it moves past one subscript at most.
    if (k + 3 < m && s[k] == kCoeng && s[k + 1] == kRo && s[k + 2] == kCoeng && s[k + 3] >= 0x1780 &&
        s[k + 3] <= 0x17B3) {
      out.insert(out.end(), {kCoeng, s[k + 3], kCoeng, kRo});
      k += 4;
    } else {
      out.push_back(s[k]);
      ++k;
    }
  }
  return out;
}

void subscript_da_to_ta(Seq& s) {
  for (std::size_t k = 0; k + 1 < s.size(); ++k) {
    if (s[k] == kCoeng && s[k + 1] == kDa) {
      s[k + 1] = kTa;
      ++k;
    }
  }
}

Seq normalize_syllable(Seq s) {
  s = drop_invisible_runs(s);
  s = replace_oe_pair(s, 0x17B6, {0x17C4, 0x17B8});
  s = fold_e_vowel(s, 0x17B8, 0x17BE);
  s = fold_e_vowel(s, 0x17B6, 0x17C4);
  // Must come after the folds and before the shifters. U+179F U+17C1 U+17BB U+17B8 is folded to
  // U+179F U+17BE U+17BB and swapped here to U+179F U+17BB U+17BE. U+17BB now stands before
  // U+17BE, and the Triisap pass turns it into U+17CA.
  s = replace_oe_pair(s, 0x17BB, {0x17BB, 0x17BE});
  apply_shifter(s, Shifter::Triisap, 0x17CA);
  apply_shifter(s, Shifter::Muusikatoan, 0x17C9);
  s = subscript_ro_second(s);
  subscript_da_to_ta(s);
  return s;
}

}  // namespace

std::vector<char32_t> to_chars(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    std::size_t len = 0;
    char32_t c = 0, min = 0;
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      len = 2, c = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3, c = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4, c = b & 0x07, min = 0x10000;
    }
    bool ok = len > 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) {
        ok = false;
      } else {
        c = (c << 6) | (p[i + k] & 0x3F);
      }
    }
    // min refuses overlong forms: E0 80 80 decodes to 0, below 0x800, and gives three U+FFFD, one
    // per byte.
    ok = ok && c >= min && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    if (ok) {
      out.push_back(c);
      i += len;
    } else {
      // Steps a single byte, so a valid character right after a broken one is still found.
      out.push_back(0xFFFD);
      ++i;
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // Expects c <= 0x10FFFF, as to_chars delivers, and does not check it. U+1780 takes the
  // three-byte branch and gives E1 9E 80.
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string to_utf8(std::span<const char32_t> chars) {
  std::string out;
  out.reserve(chars.size() * 3);
  for (char32_t c : chars) append_utf8(out, c);
  return out;
}

KhmerCategory char_category(char32_t c) {
  if (c >= 0x1780 && c <= 0x17DD) return kTable[c - 0x1780];
  if (c == kZwnj) return K::NonJoiner;
  if (c == kZwj) return K::Joiner;
  return K::Other;
}

std::vector<KhmerCategory> char_categories(std::span<const char32_t> chars) {
  std::vector<KhmerCategory> out;
  out.reserve(chars.size());
  for (char32_t c : chars) out.push_back(char_category(c));
  return out;
}

std::string khmer_normalize(std::string_view text) {
  // Every code point from U+1000 to U+1FFF starts with the byte 0xE1: without one there is no
  // syllable and the text stays as it is.
  if (text.empty() || std::memchr(text.data(), 0xE1, text.size()) == nullptr) return std::string(text);

  // From here on, bytes that are not valid UTF-8 come out as U+FFFD, while the early return above
  // hands them back unchanged.
  const std::vector<char32_t> ch = to_chars(text);
  std::vector<KhmerCategory> cat = char_categories(ch);
  const std::size_t n = ch.size();
  for (std::size_t j = 0; j + 1 < n; ++j) {
    // A letter after a coeng takes the coeng's category, so it does not start a new syllable and
    // is not parted from the coeng by the sort. Going left to right carries the category on: in
    // joiner, coeng, letter, the three end up as Joiner and move together.
    if ((ch[j] == kCoeng || ch[j] == kZwj) && (cat[j + 1] == K::Base || cat[j + 1] == K::Coeng)) cat[j + 1] = cat[j];
  }

  std::string out;
  out.reserve(text.size());
  std::vector<std::size_t> order;
  std::size_t pos = 0;
  while (pos < n) {
    if (cat[pos] != K::Base) {
      append_utf8(out, ch[pos]);
      ++pos;
      continue;
    }
    std::size_t g = pos + 1;
    while (g < n && cat[g] != K::Other && cat[g] != K::Base) ++g;
    order.resize(g - pos);
    std::iota(order.begin(), order.end(), pos);
    // The order of the KhmerCategory enumerators decides the spelling order. The sort must be
    // stable: several coeng and letter pairs share one category and would otherwise get mixed up.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return cat[a] < cat[b]; });
    Seq s;
    s.reserve(order.size());
    for (std::size_t idx : order) s.push_back(ch[idx]);
    for (char32_t c : normalize_syllable(std::move(s))) append_utf8(out, c);
    pos = g;
  }
  return out;
}

}  // namespace mlq::text
