/*
 * Turns a phonemic pronunciation into Latin letters in two separate stages. The tokenizing half
 * takes compact text such as "srɑ.laɲ" and spaces it into "s r ɑ . l a ɲ"; the spelling half
 * parses that spaced form into onset, vowel and coda and looks each up in fixed tables, giving
 * "sra" and "lanh". Both halves decide what a vowel is from the same list, so they cut a syllable
 * at the same place. The tables are function-local statics, built on first use and only read
 * afterwards.
 */
#include "romanize/spelling.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

namespace mlq::romanize {
namespace {

// Length in bytes of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 6) return 2;
  if ((lead >> 4) == 14) return 3;
  if ((lead >> 3) == 30) return 4;
  return 1;
}

// The code point of the character at `pos` and its byte length.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(s[pos]);
  // A sequence cut off by the end of the text is clamped to the bytes that are left, so the loop
  // below stays inside the view. The caller must pass a position before the end.
  std::size_t len = std::min(utf8_length(lead), s.size() - pos);
  char32_t c = len == 1 ? lead : len == 2 ? (lead & 0x1F) : len == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3F);
  return {c, len};
}

// Expects a decoded code point, not a raw byte: 0x85 and 0xA0 also occur as UTF-8 continuation
// bytes ("à" is C3 A0), which is why the callers step by whole characters.
bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Longest first in bytes, so that a vowel is tried before any shorter one it begins with: "aa"
// must be met before "a", or "kaa" would split into k, a and a stray a.
const std::vector<std::string>& vowels_by_length() {
  static const std::vector<std::string> sorted = [] {
    std::vector<std::string> v = vowels();
    std::stable_sort(v.begin(), v.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return v;
  }();
  return sorted;
}

// Open applies when no coda is left once glottal stops are dropped, closed when at least one is:
// "ee" gives "ay" open and "e" closed.
struct VowelSpelling {
  const char* open;
  const char* closed;
};

// Needs a row for every entry of vowels(), because spell_rhyme dereferences the lookup without
// checking it. A vowel added there must be added here too.
const std::unordered_map<std::string_view, VowelSpelling>& general_table() {
  static const std::unordered_map<std::string_view, VowelSpelling> table = {
      {"a", {"a", "a"}},       {"aa", {"a", "aa"}},     {"ae", {"ae", "ae"}}, {"ao", {"ao", "ao"}},   {"aə", {"aeu", "aeu"}},
      {"e", {"e", "e"}},       {"ea", {"ea", "ea"}},    {"ee", {"ay", "e"}},  {"i", {"i", "i"}},      {"ie", {"ea", "ea"}},
      {"ii", {"ee", "ee"}},    {"iə", {"ie", "ie"}},    {"o", {"o", "o"}},    {"oa", {"oa", "oa"}},   {"oo", {"o", "o"}},
      {"u", {"u", "u"}},       {"uu", {"oo", "oo"}},    {"uə", {"uo", "uo"}}, {"ɑ", {"a", "o"}},      {"ɑɑ", {"or", "o"}},
      {"ɔ", {"o", "o"}},       {"ɔɔ", {"or", "o"}},     {"ə", {"eu", "e"}},   {"əə", {"eu", "eu"}},   {"ɛ", {"e", "e"}},
      {"ɛə", {"ea", "ea"}},    {"ɛɛ", {"ae", "ae"}},    {"ɨ", {"eu", "eu"}},  {"ɨə", {"eua", "eua"}}, {"ɨɨ", {"eu", "eu"}},
  };
  return table;
}

// Each value spells the vowel and the final w together, so the caller skips that coda: "a w" gives
// "ao", not "a" plus "v". A vowel without a row falls back to the general table, as "uu w" does to
// "oov".
const std::unordered_map<std::string_view, const char*>& w_glides() {
  static const std::unordered_map<std::string_view, const char*> table = {
      {"a", "ao"}, {"aa", "ao"}, {"e", "eo"},  {"ee", "eo"},  {"i", "iv"}, {"ii", "iv"},
      {"ea", "eav"}, {"ie", "eav"}, {"iə", "iev"}, {"ə", "ov"}, {"ɨ", "ov"}, {"ɨə", "euav"},
  };
  return table;
}

const std::unordered_map<std::string_view, const char*>& j_glides() {
  static const std::unordered_map<std::string_view, const char*> table = {
      {"a", "ai"},   {"aa", "ai"},  {"ae", "aey"}, {"ao", "aoy"}, {"aə", "aeuy"}, {"e", "ey"},   {"ee", "ey"},  {"ea", "eay"},
      {"ie", "eay"}, {"iə", "iey"}, {"o", "oy"},   {"oo", "oy"},  {"u", "uy"},    {"uu", "ouy"}, {"uə", "uoy"}, {"ɑ", "oy"},
      {"ɑɑ", "oy"},  {"ɔ", "oy"},   {"ɔɔ", "oy"},  {"ə", "ey"},   {"əə", "euy"},  {"ɨə", "euay"},
  };
  return table;
}

// Spells the vowel together with its first coda, or returns null when the pair has no row. "u m"
// gives "om", where the general table would give "um".
const char* nasal_special(std::string_view vowel, std::string_view coda) {
  static const std::array<std::array<const char*, 3>, 5> table = {{
      {"u", "m", "om"}, {"u", "n", "on"}, {"u", "ŋ", "ong"}, {"ə", "ŋ", "eung"}, {"ɨ", "ɲ", "enh"},
  }};
  for (const auto& row : table)
    if (vowel == row[0] && coda == row[1]) return row[2];
  return nullptr;
}

// Compares output letters, not phoneme tokens, so an onset ɲ is looked up as "ny" and j as "y".
bool is_onset_cluster(std::string_view first, std::string_view second) {
  static const std::array<std::pair<std::string_view, std::string_view>, 29> pairs = {{
      {"p", "r"}, {"p", "l"}, {"b", "r"}, {"b", "l"}, {"k", "r"}, {"k", "l"}, {"g", "r"}, {"g", "l"}, {"f", "r"}, {"f", "l"},
      {"t", "r"}, {"d", "r"}, {"s", "p"}, {"s", "t"}, {"s", "k"}, {"s", "m"}, {"s", "n"}, {"s", "l"}, {"s", "r"}, {"s", "v"},
      {"k", "v"}, {"t", "v"}, {"ch", "r"}, {"k", "y"}, {"p", "y"}, {"m", "y"}, {"s", "ny"}, {"s", "d"}, {"s", "b"},
  }};
  return std::find(pairs.begin(), pairs.end(), std::pair{first, second}) != pairs.end();
}

// Starts at `from` so that a coda already spelled as part of the vowel is not written twice; the
// result is empty when nothing remains.
std::string codas_letters(const std::vector<std::string_view>& codas, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < codas.size(); ++i) out += coda_letters(codas[i]);
  return out;
}

}  // namespace

// The one definition of a vowel for both tokenizing and parsing. Order does not matter here, since
// matching by prefix uses the sorted copy.
const std::vector<std::string>& vowels() {
  static const std::vector<std::string> table = {"a",  "aa", "ae", "ao", "aə", "e",  "ea", "ee", "i",  "ie",
                                                 "ii", "iə", "o",  "oa", "oo", "u",  "uu", "uə", "ɑ",  "ɑɑ",
                                                 "ɔ",  "ɔɔ", "ə",  "əə", "ɛ",  "ɛə", "ɛɛ", "ɨ",  "ɨə", "ɨɨ"};
  return table;
}

bool is_vowel(std::string_view token) {
  const auto& v = vowels();
  return std::find(v.begin(), v.end(), token) != v.end();
}

// The returned views point into `text`, which must outlive them. Runs of white space yield no
// empty pieces.
std::vector<std::string_view> split_white(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    auto [c, len] = decode_at(text, pos);
    if (is_white(c)) {
      if (start != std::string_view::npos) out.push_back(text.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = pos;
    }
    pos += len;
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

std::string_view trim_white(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto [c, len] = decode_at(text, begin);
    if (!is_white(c)) break;
    begin += len;
  }
  std::size_t end = begin;
  // `end` moves only past characters that are not white, so inner spaces stay and trailing ones
  // fall off: "  a b " gives "a b". Text that is all white gives an empty view.
  for (std::size_t pos = begin; pos < text.size();) {
    auto [c, len] = decode_at(text, pos);
    pos += len;
    if (!is_white(c)) end = pos;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string> split_consonants(std::string_view text) {
  std::vector<std::string> tokens;
  for (std::size_t pos = 0; pos < text.size();) {
    const char c = text[pos];
    // An h joins only a preceding p, t, c or k: "khr" gives kh and r, while "sh" gives s and h.
    if ((c == 'p' || c == 't' || c == 'c' || c == 'k') && pos + 1 < text.size() && text[pos + 1] == 'h') {
      tokens.emplace_back(text.substr(pos, 2));
      pos += 2;
      continue;
    }
    const std::size_t len = std::min(utf8_length(static_cast<unsigned char>(c)), text.size() - pos);
    tokens.emplace_back(text.substr(pos, len));
    pos += len;
  }
  return tokens;
}

// The first position where any vowel matches splits the piece; what follows goes through
// split_consonants, even if it holds another vowel. "laɲ" becomes "l a ɲ", and a piece without a
// vowel is split as consonants only.
std::string tokenize_syllable(std::string_view piece) {
  std::vector<std::string> tokens;
  bool found = false;
  for (std::size_t pos = 0; pos < piece.size() && !found;) {
    for (const auto& vowel : vowels_by_length()) {
      if (piece.substr(pos).starts_with(vowel)) {
        tokens = split_consonants(piece.substr(0, pos));
        tokens.push_back(vowel);
        for (auto& t : split_consonants(piece.substr(pos + vowel.size()))) tokens.push_back(std::move(t));
        found = true;
        break;
      }
    }
    pos += utf8_length(static_cast<unsigned char>(piece[pos]));
  }
  if (!found) tokens = split_consonants(piece);
  std::string out;
  for (const auto& t : tokens) {
    if (!out.empty()) out += ' ';
    out += t;
  }
  return out;
}

// Expects text without white space, since a space would become a token of its own. Empty pieces
// from doubled, leading or trailing dots are dropped.
std::string tokenize_pronunciation(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) dot = text.size();
    std::string_view piece = text.substr(start, dot - start);
    if (!piece.empty()) {
      if (!out.empty()) out += " . ";
      out += tokenize_syllable(piece);
    }
    start = dot + 1;
  }
  return out;
}

// Takes the spaced form and cuts each syllable at its first vowel token. The onset and coda tokens
// are views into `text`, so it must stay alive as long as the syllables are used.
std::vector<Syllable> parse_syllable(std::string_view text) {
  std::vector<Syllable> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) dot = text.size();
    auto tokens = split_white(text.substr(start, dot - start));
    start = dot + 1;
    if (tokens.empty()) continue;
    Syllable s;
    auto v = std::find_if(tokens.begin(), tokens.end(), [](std::string_view t) { return is_vowel(t); });
    if (v == tokens.end()) {
      // Without a vowel all the consonants count as onset, so spell_rhyme adds nothing for this
      // syllable.
      s.onset = std::move(tokens);
    } else {
      s.onset.assign(tokens.begin(), v);
      s.vowel = *v;
      s.coda.assign(v + 1, tokens.end());
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Tokens without a row, such as s or r, are their own spelling. The glottal stop maps to nothing.
std::string onset_letters(std::string_view token) {
  static const std::unordered_map<std::string_view, const char*> table = {
      {"c", "ch"}, {"ch", "ch"}, {"g", "g"},  {"j", "y"},  {"w", "v"},   {"ph", "p"},  {"th", "t"},
      {"kh", "k"}, {"ɓ", "b"},   {"ɗ", "d"},  {"ɲ", "ny"}, {"ŋ", "ng"}, {"ʔ", ""},
  };
  auto it = table.find(token);
  return it != table.end() ? std::string(it->second) : std::string(token);
}

// Differs from the onset table in four rows: final g, ɓ and ɗ are written k, p and t, and ɲ is
// "nh" instead of "ny".
std::string coda_letters(std::string_view token) {
  static const std::unordered_map<std::string_view, const char*> table = {
      {"c", "ch"}, {"ch", "ch"}, {"g", "k"},  {"j", "y"},  {"w", "v"},   {"ph", "p"},  {"th", "t"},
      {"kh", "k"}, {"ɓ", "p"},   {"ɗ", "t"},  {"ɲ", "nh"}, {"ŋ", "ng"}, {"ʔ", ""},
  };
  auto it = table.find(token);
  return it != table.end() ? std::string(it->second) : std::string(token);
}

std::string spell_onset(const std::vector<std::string_view>& tokens) {
  if (tokens.empty()) return "";
  if (tokens.front() == "ʔ") {
    if (tokens.size() == 1) return "";
    // A glottal stop before other consonants is written as a leading "a", and the rest is spelled
    // as an onset of its own: "ʔ w" gives "av".
    return "a" + spell_onset({tokens.begin() + 1, tokens.end()});
  }
  std::string out = onset_letters(tokens.front());
  std::string previous = out;
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    std::string letters = onset_letters(tokens[i]);
    // An apostrophe separates neighbours that are not a listed cluster: "s t r" gives "str"
    // because both pairs are listed, "m l" gives "m'l".
    if (!is_onset_cluster(previous, letters)) out += '\'';
    out += letters;
    previous = std::move(letters);
  }
  return out;
}

// The rules run from special to general and the first match returns, so their order decides the
// spelling. A vowel, when present, must come from vowels().
std::string spell_rhyme(const Syllable& syllable, bool another_follows) {
  std::vector<std::string_view> codas;
  for (auto t : syllable.coda)
    if (t != "ʔ") codas.push_back(t);
  if (!syllable.vowel) return codas_letters(codas, 0);
  const std::string_view vowel = *syllable.vowel;
  // This must precede the glide rules: "ɑ j" is "ay" before another syllable but "oy" at the end.
  // Likewise "k ɑ k" is "kak" before another syllable and "kok" when last.
  if (another_follows && (vowel == "ɑ" || vowel == "ɔ") && !codas.empty()) return "a" + codas_letters(codas, 0);
  if (!codas.empty() && codas.front() == "w") {
    if (auto it = w_glides().find(vowel); it != w_glides().end()) return it->second + codas_letters(codas, 1);
  }
  if (!codas.empty() && codas.front() == "j") {
    if (auto it = j_glides().find(vowel); it != j_glides().end()) return it->second + codas_letters(codas, 1);
  }
  if (!codas.empty()) {
    if (const char* special = nasal_special(vowel, codas.front())) return special + codas_letters(codas, 1);
  }
  const auto it = general_table().find(vowel);
  if (codas.empty()) return it->second.open;
  return it->second.closed + codas_letters(codas, 0);
}

// Keeps one entry per syllable, even an empty one, so positions match the input.
std::vector<std::string> spell_syllables(const std::vector<Syllable>& syllables) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < syllables.size(); ++i)
    out.push_back(spell_onset(syllables[i].onset) + spell_rhyme(syllables[i], i + 1 < syllables.size()));
  return out;
}

std::string spell_pronunciation(std::string_view pronunciation, std::string_view separator) {
  std::string out;
  for (auto& spelled : spell_syllables(parse_syllable(pronunciation))) {
    // A lone glottal stop spells to nothing; skipping it keeps separators from doubling or
    // standing at either end.
    if (spelled.empty()) continue;
    if (!out.empty()) out += separator;
    out += spelled;
  }
  return out;
}

}  // namespace mlq::romanize
