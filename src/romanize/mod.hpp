#pragma once
// The romanizer behind the romanize command: Latin runs pass through, Khmer runs are verbalized,
// normalized and cut into chunks that are spelled from a proper-name table, the lexicon, or the
// words of the romanizer's own segmenter with pronunciations from the lexicon or the shared
// grapheme-to-phoneme transducer. Results are cached under the word's normalized form, in a cache
// of bounded size.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/app_handle.hpp"
#include "lib/job.hpp"
#include "text/segment.hpp"
#include "tovrin/tokenizer.hpp"

namespace mlq {

struct Engine;

// What one request may ask of the romanizer, and what its result cache may hold. When the cache
// would pass either bound it is emptied and fills again.
struct RomanizerLimits {
  std::size_t word_chars = 1000;  // characters of one word, white space around it not counted
  std::size_t cache_entries = 50000;
  std::size_t cache_bytes = 16 << 20;  // words and romanizations together
};

enum class RomanizeError {
  WordTooLong,
};
std::string_view display_text(RomanizeError error);

class Romanizer {
 public:
  Romanizer(std::string_view lexicon_text, std::shared_ptr<const tok::Tokenizer> tokenizer, text::Segmenter segmenter,
            RomanizerLimits limits = {});

  // The romanization of one word; a word over the length limit romanizes to the empty string.
  std::string romanize_word(std::string_view word);
  // The romanization of every word, in order; refused as a whole when a word is over the limit.
  JobResult<std::vector<std::string>> romanize_words(const std::vector<std::string>& words);

  // Parts of the romanization, exposed for their own tests.
  std::string pronounce_word(std::string_view word) const;
  std::string pronounce_unknown(std::string_view text) const;
  void romanize_khmer_run(std::string_view run, std::vector<std::string>& parts);
  std::string romanize_word_step(std::string_view word) const;

  std::size_t lexicon_size() const { return lexicon_.size(); }
  struct CacheUse {
    std::size_t entries;
    std::size_t bytes;
  };
  CacheUse cache_use();

 private:
  std::unordered_map<std::string, std::string> lexicon_;
  std::size_t max_key_clusters_ = 0;  // the most clusters of any lexicon key
  std::shared_ptr<const tok::Tokenizer> tokenizer_;
  std::unordered_map<std::string, const char*> proper_names_;
  std::mutex segmenter_mutex_;
  text::Segmenter segmenter_;
  RomanizerLimits limits_;
  std::mutex cache_mutex_;
  std::unordered_map<std::string, std::string> cache_;
  std::size_t cache_bytes_ = 0;
};

// Replaces the spelling variants that one key must not tell apart (e.g. the two forms of the
// subscript ta), row by row.
std::string normalize_key(std::string_view text);

// The output symbols of `labels` concatenated, skipping labels outside the table.
std::string decode_token_ids(const tok::Labels& labels, const tok::SymbolTable& symbols);
// Trims every syllable, drops empty ones and joins the rest with " . ".
std::string tidy_syllables(std::string_view text);

struct RomanizerModels {
  std::function<std::string()> lexicon;
  std::function<std::vector<std::uint8_t>()> segmenter;
  // The transducer's bytes, for building the shared Tokenizer when no job has built it yet.
  std::function<std::vector<std::uint8_t>()> tokenizer_fsa;
  static RomanizerModels stored();
};

// The Engine's romanizer, built on first use (without a lock; the first one stored wins).
JobResult<std::shared_ptr<Romanizer>> get_romanizer(Engine& engine, const RomanizerModels& models = RomanizerModels::stored());

}  // namespace mlq
