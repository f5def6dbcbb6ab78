#pragma once
// CTC forced alignment and word timing: the most probable alignment of a token sequence to the
// acoustic model's frames (Viterbi over the banded CTC trellis), the cut of that path into token
// spans, and the grouping of spans into words. Pure functions; any thread.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "align/outcome.hpp"

namespace mlq::align {

// A read-only row-major matrix of log-probabilities: `frames` rows of `channels` values.
struct EmissionView {
  std::span<const float> data;
  std::size_t frames = 0;
  std::size_t channels = 0;
};

struct AlignmentPath {
  std::vector<std::size_t> states;  // trellis state of each frame (even: blank, odd: token s / 2)
  std::vector<float> scores;        // log-probability of that state's symbol at the frame
};

struct TokenSpan {
  std::string label;
  std::size_t start = 0;  // first frame
  std::size_t end = 0;    // one past the last frame
  float score = 0.0f;     // mean of exp(score) over the frames
};

struct WordSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  float score = 0.0f;
};

struct AlignError {
  enum class Kind { TooShort, EmptyTokens, EmptyEmission, ShapeMismatch, IdOutOfRange, NotFinite };
  Kind kind;
  std::size_t frames = 0;    // TooShort, ShapeMismatch, NotFinite: the matrix's frames
  std::size_t needed = 0;    // TooShort: frames the tokens need
  std::size_t channels = 0;  // ShapeMismatch, IdOutOfRange: the matrix's channels
  std::size_t values = 0;    // ShapeMismatch: the values the matrix holds
  std::size_t id = 0;        // IdOutOfRange: the token or blank id
  std::size_t bad_frames = 0;       // NotFinite: frames holding a value that is not finite
  std::size_t first_bad = 0;        // NotFinite: the first of them
  double seconds_per_frame = 0.0;   // NotFinite: when known, the message gives times

  std::string message() const;
};

// The best CTC path of `tokens` through the frames of `emissions`, with `blank` as the blank
// channel. A matrix smaller than its shape, an id outside its channels, or a value that is not
// a finite number gives an error: no path is made from such scores.
Outcome<AlignmentPath, AlignError> ctc_forced_align(const EmissionView& emissions,
                                                    std::span<const std::size_t> tokens,
                                                    std::size_t blank);

// Maximal runs of equal state, labelled by `symbols` (one per token) or `blank_label`.
std::vector<TokenSpan> path_to_spans(const AlignmentPath& path, std::span<const std::string> symbols,
                                     std::string_view blank_label);

// One frame range and score per word; words are separated by spans labelled `separator_label`.
std::vector<WordSpan> group_words(std::span<const TokenSpan> spans, std::string_view separator_label,
                                  std::string_view blank_label);

}  // namespace mlq::align
