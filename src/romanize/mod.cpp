/*
 * Turns words into Latin spelling. romanize_word normalizes a word, looks in a cache, and splits
 * the text into Latin runs, kept as they are, and other runs, which romanize_khmer_run breaks into
 * chunks. A chunk is looked up in the proper names, then in the lexicon, and is otherwise
 * segmented into words that pronounce_word splits into listed and unlisted pieces, the tokenizer
 * speaking for the unlisted ones. The cache and the segmenter each have their own mutex; the
 * lexicon and the names are filled by the constructor and read without a lock.
 */
#include "romanize/mod.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "lib/engine.hpp"
#include "lib/jobs.hpp"
#include "lib/shared_tokenizer.hpp"
#include "models/error.hpp"
#include "models/store.hpp"
#include "romanize/spelling.hpp"
#include "text/khnormal.hpp"
#include "text/verbalize/text_ops.hpp"

namespace mlq {
namespace {

using romanize::spell_pronunciation;
using romanize::tokenize_pronunciation;

// Rows are applied from top to bottom, each to the result of the one before, so order matters: if
// the bare U+17B2 row came before the U+17B2 U+17D2 U+1799 row, it would rewrite the first
// character and the longer row would find nothing.
constexpr std::string_view kKeyReplacements[][2] = {
    {"\u17D2\u178A", "\u17D2\u178F"},
    {"\u17C6\u17BB", "\u17BB\u17C6"},
    {"\u17B2\u17D2\u1799", "\u17A2\u17C4\u1799"},
    {"\u17B1\u17D2\u1799", "\u17A2\u17C4\u1799"},
    {"\u17B2", "\u17A2\u17C4"},
    {"\u17B3", "\u17A2\u17C5"},
};

// Khmer text and Latin spelling of the fixed proper names.
constexpr std::pair<std::string_view, const char*> kProperNames[] = {
    {"ភ្នំពេញ", "Phnom Penh"},          {"កម្ពុជា", "Kampuchea"},        {"ខ្មែរ", "Khmer"},
    {"សៀមរាប", "Siem Reap"},         {"បាត់ដំបង", "Battambang"},     {"អង្គរវត្ត", "Angkor Wat"},
    {"អង្គរ", "Angkor"},              {"មេគង្គ", "Mekong"},            {"ទន្លេសាប", "Tonle Sap"},
    {"កំពត", "Kampot"},               {"កែប", "Kep"},                  {"កំពង់ចាម", "Kampong Cham"},
    {"កំពង់ស្ពឺ", "Kampong Speu"},      {"កំពង់ធំ", "Kampong Thom"},      {"កំពង់ឆ្នាំង", "Kampong Chhnang"},
    {"តាកែវ", "Takeo"},               {"ព្រៃវែង", "Prey Veng"},         {"ស្វាយរៀង", "Svay Rieng"},
    {"កណ្ដាល", "Kandal"},             {"កោះកុង", "Koh Kong"},          {"ក្រចេះ", "Kratie"},
    {"ស្ទឹងត្រែង", "Stung Treng"},      {"រតនគិរី", "Ratanakiri"},       {"មណ្ឌលគិរី", "Mondulkiri"},
    {"ព្រះវិហារ", "Preah Vihear"},      {"ពោធិ៍សាត់", "Pursat"},          {"បន្ទាយមានជ័យ", "Banteay Meanchey"},
    {"ឧត្ដរមានជ័យ", "Oddar Meanchey"},  {"ប៉ៃលិន", "Pailin"},             {"បាយ័ន", "Bayon"},
    {"តាព្រហ្ម", "Ta Prohm"},
};

// Keys go through normalize_key because the chunks looked up have been through it too: a name
// holding U+17D2 U+178A is stored with U+17D2 U+178F and would otherwise not be found.
std::unordered_map<std::string, const char*> proper_name_map() {
  std::unordered_map<std::string, const char*> map;
  map.reserve(std::size(kProperNames));
  for (const auto& [khmer, latin] : kProperNames) map[normalize_key(khmer)] = latin;
  return map;
}

void append_utf8(std::string& out, char32_t c) { out += text::to_utf8(std::span<const char32_t>(&c, 1)); }

std::string utf8_of(char32_t c) { return text::to_utf8(std::span<const char32_t>(&c, 1)); }

bool in_khmer_block(char32_t c) { return c >= 0x1780 && c <= 0x17FF; }
// Narrower than the Khmer block: U+17D4 to U+17DC and the digits from U+17E0 are left out, so in
// romanize_khmer_run they end a chunk.
bool is_chunk_char(char32_t c) { return (c >= 0x1780 && c <= 0x17D3) || c == 0x17DD; }
bool is_ascii_letter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Characters with the Unicode Alphabetic property, tested through the pattern engine.
bool is_alphabetic(char32_t c) {
  // Built on the first call and shared by later ones, so the pattern is not compiled for each
  // character.
  static const text::Pattern alphabetic(R"(\p{Alphabetic})");
  const std::string s = utf8_of(c);
  text::Matches m(alphabetic, s);
  return m.next();
}

// Letters of other scripts, such as Greek, count as well and pass through unchanged. The cheap
// range tests come first; below U+00AA only the ASCII letters are alphabetic, so the pattern
// engine is not asked there.
bool is_latin_letter(char32_t c) {
  return is_ascii_letter(c) || (c >= 0xAA && !in_khmer_block(c) && is_alphabetic(c));
}

// Code points of UTF-8 text: every byte that does not continue a sequence.
std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

bool is_lone_consonant(std::string_view text) {
  const auto chars = text::to_chars(text);
  return chars.size() == 1 && chars[0] >= 0x1780 && chars[0] <= 0x17A2;
}

// Whether `c` joins the cluster before it (there is one) rather than starting a new one.
bool joins_cluster(char32_t c, char32_t previous) {
  // A consonant or independent vowel starts a cluster unless U+17D2 precedes it and makes it a
  // subscript. U+1780 U+17D2 U+179A U+17BB is therefore one cluster: the third character follows
  // U+17D2, and the other two after the first are no starters.
  const bool starts = c >= 0x1780 && c <= 0x17B3 && previous != 0x17D2;
  return !starts && is_chunk_char(c);
}

// Clusters that the split never cuts.
std::vector<std::string> word_clusters(std::string_view word) {
  std::vector<std::string> clusters;
  char32_t previous = 0;
  for (char32_t c : text::to_chars(word)) {
    // A joining character at the very start has nothing to join, so it opens the first cluster.
    if (joins_cluster(c, previous) && !clusters.empty()) clusters.back() += utf8_of(c);
    else clusters.push_back(utf8_of(c));
    previous = c;
  }
  return clusters;
}

// Must count just as word_clusters splits: the constructor measures lexicon keys with this, and
// pronounce_word uses the longest as the bound for its lookups.
std::size_t count_clusters(std::string_view word) {
  std::size_t count = 0;
  char32_t previous = 0;
  for (char32_t c : text::to_chars(word)) {
    if (!joins_cluster(c, previous) || count == 0) ++count;
    previous = c;
  }
  return count;
}

// Every syllable between dots needs exactly one vowel, with at most three tokens before it and two
// after. Five tokens with the vowel at index 3 pass (one after); with the vowel at index 1 they
// fail (three after).
bool well_formed(std::string_view candidate) {
  if (candidate.empty()) return false;
  std::size_t start = 0;
  // The bound includes the end of the text, so a trailing dot yields an empty last syllable and
  // the candidate is refused.
  while (start <= candidate.size()) {
    std::size_t dot = candidate.find('.', start);
    if (dot == std::string_view::npos) dot = candidate.size();
    const auto tokens = romanize::split_white(candidate.substr(start, dot - start));
    start = dot + 1;
    if (tokens.empty()) return false;
    std::size_t vowel_count = 0;
    std::size_t vowel_at = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (romanize::is_vowel(tokens[i])) {
        ++vowel_count;
        vowel_at = i;
      }
    }
    if (vowel_count != 1 || vowel_at > 3 || tokens.size() - vowel_at - 1 > 2) return false;
  }
  return true;
}

// Makes a missing model the job's error, carrying the exception's text; every other exception goes
// on to the caller.
template <class F>
auto open_stored(F&& open) -> JobResult<decltype(open())> {
  try {
    return open();
  } catch (const models::ModelError& e) {
    if (e.kind() == models::ModelErrorKind::Missing) return JobError(e.what());
    throw;
  }
}

}  // namespace

std::string normalize_key(std::string_view text) {
  std::string out(text);
  for (const auto& row : kKeyReplacements) {
    std::string next;
    next.reserve(out.size());
    std::size_t pos = 0;
    // The search resumes after the matched bytes, so a row does not rescan what it has just
    // inserted, though later rows do see it. Matching bytes is enough, since a UTF-8 sequence
    // cannot match in the middle of another character.
    for (std::size_t hit; (hit = out.find(row[0], pos)) != std::string::npos; pos = hit + row[0].size()) {
      next.append(out, pos, hit - pos);
      next += row[1];
    }
    next.append(out, pos, std::string::npos);
    out = std::move(next);
  }
  return out;
}

std::string decode_token_ids(const tok::Labels& labels, const tok::SymbolTable& symbols) {
  std::string out;
  for (tok::Label label : labels) {
    const auto signed_label = static_cast<std::int32_t>(label);
    // A label that is negative as a 32-bit value or past the end of the symbol table adds nothing
    // to the text.
    if (signed_label < 0 || static_cast<std::size_t>(signed_label) >= symbols.size()) continue;
    out += symbols.symbol(label);
  }
  return out;
}

// Drops empty syllables and evens out the separators: ". k a .. t" has the pieces "", "k a", ""
// and "t", and becomes "k a . t". Without this, well_formed would refuse a candidate for a stray
// dot alone.
std::string tidy_syllables(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) dot = text.size();
    const std::string_view piece = romanize::trim_white(text.substr(start, dot - start));
    start = dot + 1;
    if (piece.empty()) continue;
    if (!out.empty()) out += " . ";
    out += piece;
  }
  return out;
}

std::string_view display_text(RomanizeError error) {
  switch (error) {
    case RomanizeError::WordTooLong: return "a word is too long to romanize";
  }
  return "romanization failed";
}

// Each lexicon line is a word, a tab and its pronunciation; lines without a tab are skipped. When
// two words normalize to the same key, the first one stays.
Romanizer::Romanizer(std::string_view lexicon_text, std::shared_ptr<const tok::Tokenizer> tokenizer, text::Segmenter segmenter,
                     RomanizerLimits limits)
    : tokenizer_(std::move(tokenizer)), proper_names_(proper_name_map()), segmenter_(std::move(segmenter)), limits_(limits) {
  lexicon_.reserve(70000);
  std::size_t start = 0;
  while (start < lexicon_text.size()) {
    std::size_t end = lexicon_text.find('\n', start);
    if (end == std::string_view::npos) end = lexicon_text.size();
    std::string_view line = lexicon_text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    std::string key = normalize_key(line.substr(0, tab));
    if (lexicon_.contains(key)) continue;
    max_key_clusters_ = std::max(max_key_clusters_, count_clusters(key));
    lexicon_.emplace(std::move(key), tokenize_pronunciation(line.substr(tab + 1)));
  }
}

// Takes the first well-formed hypothesis in the order the tokenizer gives them. If none qualifies,
// the first one is used even though it is malformed, and with no hypotheses the result is empty.
std::string Romanizer::pronounce_unknown(std::string_view text) const {
  tok::TokenizeOptions options;
  options.nbest = 8;
  options.max_results = 10000;
  options.mass_threshold = 99.0;
  options.weight_threshold = 99.0f;
  const auto hypotheses = tokenizer_->tokenize(text, options);
  std::optional<std::string> first;
  for (const auto& h : hypotheses) {
    std::string candidate = tidy_syllables(tokenize_pronunciation(decode_token_ids(h.outputs, tokenizer_->output_symbols())));
    if (well_formed(candidate)) return candidate;
    if (!first) first = std::move(candidate);
  }
  return first.value_or("");
}

std::string Romanizer::pronounce_word(std::string_view word) const {
  const std::string key(word);
  if (auto it = lexicon_.find(key); it != lexicon_.end()) return it->second;
  const auto clusters = word_clusters(word);
  const std::size_t n = clusters.size();
  // The clusters joined again, with the offset where each one starts: a piece of clusters i to
  // j - 1 is the text from offset[i] to offset[j].
  std::string text;
  std::vector<std::size_t> offset;
  offset.reserve(n + 1);
  for (const auto& cluster : clusters) {
    offset.push_back(text.size());
    text += cluster;
  }
  offset.push_back(text.size());

  // The least-cost split, found entry by entry: entry j is the best split of the first j clusters,
  // kept as its cost and where its last piece starts. Costs are counted in halves (a known piece
  // 2, an unlisted piece of k clusters 2 + k), which is exact. A piece longer than the longest key
  // is never known, so those pieces need no lookup: the best of them into entry j starts where
  // cost[i] - i is least among the starts at least max_key_clusters_ + 1 clusters back.
  constexpr std::uint64_t kUnset = std::numeric_limits<std::uint64_t>::max();
  struct Entry {
    std::uint64_t cost = kUnset;
    std::size_t from = 0;
    bool known = false;
  };
  std::vector<Entry> table(n + 1);
  table[0].cost = 0;
  const std::size_t reach = max_key_clusters_;
  // The start with the least cost[i] - i (the earliest one on ties) among those of long pieces.
  std::optional<std::size_t> long_from;
  std::string piece;
  for (std::size_t j = 1; j <= n; ++j) {
    Entry& entry = table[j];
    if (j > reach) {
      const std::size_t i = j - reach - 1;  // the newest start far enough back for a long piece
      // Signed, because the score can fall below zero: a known piece of five clusters at the start
      // of the word costs 2, which gives 2 - 5 = -3.
      const auto score = [&](std::size_t k) { return static_cast<std::int64_t>(table[k].cost) - static_cast<std::int64_t>(k); };
      if (!long_from || score(i) < score(*long_from)) long_from = i;
      entry = {table[*long_from].cost + 2 + (j - *long_from), *long_from, false};
    }
    for (std::size_t i = j > reach ? j - reach : 0; i < j; ++i) {
      piece.assign(text, offset[i], offset[j] - offset[i]);
      bool known = lexicon_.contains(piece);
      // A listed single consonant inside a longer word is priced as unlisted, so it tends to stay
      // with its neighbour. After a known piece of two clusters it would cost 2 + 2 = 4 against 5
      // for all three as one unlisted piece; priced as unlisted, both come to 5 and the tie goes
      // to the joined piece.
      if (known && j - i == 1 && n >= 2 && is_lone_consonant(piece)) known = false;
      const std::uint64_t total = table[i].cost + (known ? 2 : 2 + (j - i));
      // The strict comparison keeps the earliest start on ties, and so the longest last piece. Two
      // known words of two clusters each cost 2 + 2 = 4 and beat the single unlisted piece at 2 +
      // 4 = 6.
      if (total < entry.cost) entry = {total, i, known};
    }
  }
  struct Piece {
    std::string text;
    bool known;
  };
  std::vector<Piece> pieces;
  // Follows the starts back from the end of the word, so the pieces come out last first; the next
  // loop reads them in reverse to restore the text order.
  for (std::size_t j = n; j > 0; j = table[j].from) pieces.push_back({text.substr(offset[table[j].from], offset[j] - offset[table[j].from]), table[j].known});
  std::vector<Piece> merged;
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
    if (!it->known && !merged.empty() && !merged.back().known) merged.back().text += it->text;
    else merged.push_back(std::move(*it));
  }
  std::string out;
  for (const auto& merged_piece : merged) {
    // at() finds its key because a piece is marked known only after contains() succeeded on that
    // same text, and known pieces are not merged.
    std::string said = merged_piece.known ? lexicon_.at(merged_piece.text) : pronounce_unknown(merged_piece.text);
    if (said.empty()) continue;
    if (!out.empty()) out += " . ";
    out += said;
  }
  return out;
}

// Proper names are tried before the lexicon, so a name found by segmentation gets its fixed
// spelling rather than one derived from its pronunciation.
std::string Romanizer::romanize_word_step(std::string_view word) const {
  if (auto it = proper_names_.find(std::string(word)); it != proper_names_.end()) return it->second;
  return spell_pronunciation(pronounce_word(word), "-");
}

// Appends to `parts`, which already holds the parts of earlier runs. Normalizing comes after
// verbalizing, so that text verbalize_text puts in also matches the normalized keys.
void Romanizer::romanize_khmer_run(std::string_view run, std::vector<std::string>& parts) {
  const std::string t = normalize_key(text::verbalize_text(run));
  std::vector<char32_t> chars = text::to_chars(t);
  // The added space is no chunk character, so it makes the loop finish the last chunk without a
  // second copy of that code.
  chars.push_back(U' ');
  std::string chunk;
  for (char32_t c : chars) {
    if (is_chunk_char(c)) {
      append_utf8(chunk, c);
      continue;
    }
    if (!chunk.empty()) {
      std::string result;
      if (auto name = proper_names_.find(chunk); name != proper_names_.end()) {
        result = name->second;
      } else if (auto entry = lexicon_.find(chunk); entry != lexicon_.end()) {
        result = spell_pronunciation(entry->second, "-");
      } else {
        std::vector<std::string> words;
        {
          // One segmenter serves all callers, so its use is serialized; the lock ends with this
          // block, and the slower pronouncing runs outside it.
          std::lock_guard lock(segmenter_mutex_);
          auto segmented = text::segment_words(segmenter_, chunk);
          if (segmented.ok()) words = std::move(segmented.value());
        }
        // When segmentation fails or gives no words, the whole chunk is treated as one word.
        if (words.empty()) words.push_back(chunk);
        std::vector<std::string> emitted;
        std::string pending;
        for (auto& w : words) {
          // A lone consonant is not romanized as a word: it is put in front of the next word, or
          // at the end of the last one when none follows. The words K, AB, T become the single
          // word KABT; if all are lone consonants, they form one word together.
          if (is_lone_consonant(w)) {
            pending += w;
          } else {
            emitted.push_back(pending + w);
            pending.clear();
          }
        }
        if (!pending.empty()) {
          if (emitted.empty()) emitted.push_back(pending);
          else emitted.back() += pending;
        }
        for (const auto& w : emitted) {
          std::string spelled = romanize_word_step(w);
          if (spelled.empty()) continue;
          if (!result.empty()) result += ' ';
          result += spelled;
        }
      }
      if (!result.empty()) parts.push_back(std::move(result));
      chunk.clear();
    }
    // U+17D7 repeats the last part. It is no chunk character, so the chunk before it has already
    // been added; that part can be several words, or Latin text from an earlier run.
    if (c == 0x17D7 && !parts.empty()) parts.push_back(parts.back());
  }
}

Romanizer::CacheUse Romanizer::cache_use() {
  // Both figures are read under one lock, so they describe the same moment.
  std::lock_guard lock(cache_mutex_);
  return {cache_.size(), cache_bytes_};
}

std::string Romanizer::romanize_word(std::string_view word) {
  const std::string_view trimmed = romanize::trim_white(word);
  // An overlong word gives an empty string and is not cached; romanize_words reports it as an
  // error before getting here.
  if (char_count(trimmed) > limits_.word_chars) return {};
  const std::string key = normalize_key(trimmed);
  {
    // The lock is released before the slow work, so two threads may romanize the same word at
    // once; the check before storing allows for that.
    std::lock_guard lock(cache_mutex_);
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  }
  const std::vector<char32_t> chars = text::to_chars(key);
  std::string latin;
  std::string other;
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    bool is_latin = is_latin_letter(c);
    // An apostrophe stays in a Latin run only between two letters: "don't" is one part, while the
    // mark ending "dogs'" goes to the other run.
    if (!is_latin && (c == U'\'' || c == U'\u2019') && !latin.empty() && i + 1 < chars.size()) is_latin = is_latin_letter(chars[i + 1]);
    if (is_latin) {
      if (!other.empty()) {
        romanize_khmer_run(other, parts);
        other.clear();
      }
      append_utf8(latin, c);
    } else {
      if (!latin.empty()) {
        parts.push_back(std::move(latin));
        // A moved-from string has unspecified contents, so it is cleared before it is used again.
        latin.clear();
      }
      append_utf8(other, c);
    }
  }
  if (!latin.empty()) parts.push_back(std::move(latin));
  // At most one of the two buffers holds text after the loop, as each is emptied when the other
  // starts, so the order of these two steps does not affect the result.
  romanize_khmer_run(other, parts);
  std::string result;
  for (const auto& part : parts) {
    if (!result.empty()) result += ' ';
    result += part;
  }
  std::lock_guard lock(cache_mutex_);
  const std::size_t bytes = key.size() + result.size();
  // A zero entry limit turns caching off, and a result over the byte limit is left out rather than
  // emptying the cache for nothing. A key another thread stored meanwhile must not be counted
  // again, or cache_bytes_ would drift from the contents.
  if (limits_.cache_entries > 0 && bytes <= limits_.cache_bytes && !cache_.contains(key)) {
    // A full cache is emptied whole instead of dropping single entries. With a limit of 100 bytes
    // and 90 held, a 20-byte entry clears it and leaves 20 held.
    if (cache_.size() + 1 > limits_.cache_entries || cache_bytes_ + bytes > limits_.cache_bytes) {
      cache_.clear();
      cache_bytes_ = 0;
    }
    cache_.emplace(key, result);
    cache_bytes_ += bytes;
  }
  return result;
}

// All lengths are checked before any word is romanized, so one overlong word fails the call
// without partial work. The message counts from one: index 2 is reported as word 3.
JobResult<std::vector<std::string>> Romanizer::romanize_words(const std::vector<std::string>& words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::size_t chars = char_count(romanize::trim_white(words[i]));
    if (chars > limits_.word_chars) {
      return JobError(std::string(display_text(RomanizeError::WordTooLong)),
                      {"word " + std::to_string(i + 1) + " has " + std::to_string(chars) + " characters, and at most " +
                       std::to_string(limits_.word_chars) + " are romanized"});
    }
  }
  std::vector<std::string> out;
  out.reserve(words.size());
  for (const auto& w : words) out.push_back(romanize_word(w));
  return out;
}

// The members are openers, so no model is read until get_romanizer calls them.
RomanizerModels RomanizerModels::stored() {
  return {[] { return models::open_lexicon(); }, [] { return models::open_segmenter_model(); },
          [] { return models::open_tokenizer_fsa(); }};
}

// Any failure returns before the romanizer cell is set, so a later call tries again; a tokenizer
// built by then stays in its own cell and is reused. If another caller stores a romanizer first,
// that one is returned.
JobResult<std::shared_ptr<Romanizer>> get_romanizer(Engine& engine, const RomanizerModels& models) {
  if (const auto* stored = engine.romanizer.get()) return *stored;
  auto lexicon = open_stored(models.lexicon);
  if (!lexicon) return std::move(lexicon.error());
  // An empty opener selects the overload that reads the stored transducer.
  auto tokenizer = models.tokenizer_fsa ? shared_tokenizer(engine, models.tokenizer_fsa) : shared_tokenizer(engine);
  if (!tokenizer) return std::move(tokenizer.error());
  auto model = open_stored(models.segmenter);
  if (!model) return std::move(model.error());
  auto segmenter = text::Segmenter::from_bytes(std::move(model.value()));
  if (!segmenter) return JobError(segmenter.error().message());
  auto built = std::make_shared<Romanizer>(lexicon.value(), tokenizer.value(), std::move(segmenter.value()));
  return engine.romanizer.set_if_unset(std::move(built));
}

// The array has one string per input word, in the same order; a word that yields no parts gives an
// empty string, so positions still match.
JobResult<Json> romanize_job(AppHandle app, std::vector<std::string> words) {
  auto romanizer = get_romanizer(app->engine());
  if (!romanizer) return std::move(romanizer.error());
  auto romanized = romanizer.value()->romanize_words(words);
  if (!romanized) return std::move(romanized.error());
  Json out = Json::array();
  for (auto& text : romanized.value()) out.push_back(std::move(text));
  return out;
}

}  // namespace mlq
