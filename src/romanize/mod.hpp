#pragma once
// The romanizer behind the romanize command: Latin runs pass through, Khmer runs are verbalized,
// normalized and cut into chunks that are spelled from a proper-name table, the lexicon, or the
// words of the romanizer's own segmenter with pronunciations from the lexicon or the shared
// grapheme-to-phoneme transducer. Every result is cached under the word's normalized form.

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

class Romanizer {
 public:
  Romanizer(std::string_view lexicon_text, std::shared_ptr<const tok::Tokenizer> tokenizer, text::Segmenter segmenter);

  std::string romanize_word(std::string_view word);
  std::vector<std::string> romanize_words(const std::vector<std::string>& words);

  // Parts of the romanization, exposed for their own tests.
  std::string pronounce_word(std::string_view word) const;
  std::string pronounce_unknown(std::string_view text) const;
  void romanize_khmer_run(std::string_view run, std::vector<std::string>& parts);
  std::string romanize_word_step(std::string_view word) const;

  std::size_t lexicon_size() const { return lexicon_.size(); }

 private:
  std::unordered_map<std::string, std::string> lexicon_;
  std::shared_ptr<const tok::Tokenizer> tokenizer_;
  std::unordered_map<std::string, const char*> proper_names_;
  std::mutex segmenter_mutex_;
  text::Segmenter segmenter_;
  std::mutex cache_mutex_;
  std::unordered_map<std::string, std::string> cache_;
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
  static RomanizerModels stored();
};

// The Engine's romanizer, built on first use (without a lock; the first one stored wins).
JobResult<std::shared_ptr<Romanizer>> get_romanizer(Engine& engine, const RomanizerModels& models = RomanizerModels::stored());

}  // namespace mlq
