#pragma once
// The Khmer forced aligner as one object: the lyrics go through normalization, word
// segmentation, repetition-sign expansion, verbalization and grapheme-to-phoneme conversion; the
// audio through the acoustic model; CTC alignment then gives every word its time.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "align/align.hpp"
#include "align/g2p.hpp"
#include "align/model.hpp"
#include "align/outcome.hpp"
#include "text/segment.hpp"

namespace mlq::align {

// The acoustic model's output symbols, by id.
inline constexpr std::array<std::string_view, 34> VOCAB = {
    ".",       "a",       "c",       "e",       "f",       "g",       "h",       "i",       "j",
    "k",       "l",       "m",       "n",       "o",       "p",       "r",       "s",       "t",
    "u",       "w",       "z",       "\u014B", "\u0251", "\u0253", "\u0254", "\u0257", "\u0259",
    "\u025B", "\u0268", "\u0272", "\u0294", "|",       "[UNK]",   "[PAD]",
};
inline constexpr std::size_t WORD_SEPARATOR_ID = 31;
inline constexpr std::size_t UNK_ID = 32;
inline constexpr std::size_t BLANK_ID = 33;

class Pipeline {
 public:
  Pipeline(AcousticModel model_, text::Segmenter segmenter_, G2pConverter g2p_)
      : model(std::move(model_)), segmenter(std::move(segmenter_)), g2p(std::move(g2p_)) {}

  AcousticModel model;
  text::Segmenter segmenter;
  G2pConverter g2p;
};

struct AlignedWord {
  std::string text;
  double start = 0.0;         // start of the word's slot (the previous word's end)
  double end = 0.0;           // end of the word's slot
  double actual_start = 0.0;  // acoustic start
  double actual_end = 0.0;    // acoustic end
  float score = 0.0f;         // confidence, 0 to 1
};

struct PipelineError {
  enum class Kind { Model, Align, Io, G2p, EmptyTranscript, NotFiniteSamples };
  Kind kind;
  ModelError model{ModelError::Kind::Empty};         // Model
  AlignError align{AlignError::Kind::EmptyTokens};   // Align
  std::string detail;                                // Io
  G2pError g2p{G2pError::Kind::Model, {}};           // G2p
  std::size_t bad_samples = 0;                       // NotFiniteSamples: how many
  std::size_t first_bad = 0;                         // NotFiniteSamples: the first of them

  std::string message() const;
  // The rest of the error chain, each cause's own text.
  std::vector<std::string> causes() const;
};

// Every pronounceable word of the transcript with its time, in reading order.
Outcome<std::vector<AlignedWord>, PipelineError> align_transcript(const Pipeline& pipeline,
                                                                  std::span<const float> samples,
                                                                  std::string_view transcript);

std::size_t phoneme_id(char32_t c);
std::vector<std::size_t> phonemes_to_ids(std::string_view pronunciation);
std::vector<std::string> ids_to_symbols(std::span<const std::size_t> ids);

}  // namespace mlq::align
