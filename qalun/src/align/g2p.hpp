#pragma once
// Grapheme-to-phoneme conversion of one verbalized word: the pronunciation lexicon first, then
// the single best output of the tokenizer transducer. Pronunciations are phoneme symbols with
// "." between syllables.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "align/outcome.hpp"
#include "tovrin/tokenizer.hpp"

namespace mlq::align {

struct G2pError {
  enum class Kind { Io, Model };
  Kind kind;
  std::string detail;

  std::string message() const;  // "io: {}" or "g2p model: {}"
};

// The transducer from its file bytes, one input token per character.
Outcome<tok::Tokenizer, G2pError> load_g2p_model(const std::vector<std::uint8_t>& bytes);

class G2pConverter {
 public:
  // Reads the lexicon text (word TAB pronunciation per line); never fails.
  G2pConverter(std::string_view lexicon, std::shared_ptr<const tok::Tokenizer> model);

  // The pronunciation of a word, or nothing when it has none. Safe from several threads.
  std::optional<std::string> g2p_word(std::string_view word) const;

  std::size_t lexicon_size() const { return lexicon_.size(); }

 private:
  std::unordered_map<std::string, std::string> lexicon_;
  std::shared_ptr<const tok::Tokenizer> model_;
  tok::TokenizeOptions options_;
};

// Only U+1780..U+17D2 and "a".."z", in order.
std::string g2p_filter(std::string_view text);
// Runs of "." folded to one, "." trimmed at both ends; nothing when the result is empty.
std::optional<std::string> collapse_dots(std::string_view text);

}  // namespace mlq::align
