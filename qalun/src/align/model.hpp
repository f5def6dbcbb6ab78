#pragma once
// The acoustic model: a CTC network (ONNX) that turns 16 kHz mono audio into one row of 34
// log-probabilities every 20 ms. Long audio runs in 30-second windows with 3 seconds of context
// on each side; the rows of each window's central 30 seconds are joined.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "align/align.hpp"
#include "align/outcome.hpp"
#include "ort/ort.hpp"

namespace mlq::align {

inline constexpr double SAMPLE_RATE = 16000.0;
inline constexpr double FRAME_HOP = 320.0;
inline constexpr double CHUNK_SECONDS = 30.0;
inline constexpr double CONTEXT_SECONDS = 3.0;
inline constexpr std::size_t VOCAB_SIZE = 34;

// A failed ONNX Runtime call: the runtime's message.
struct OrtError {
  std::string message;
};

struct ModelError {
  enum class Kind { Ort, UnexpectedVocab, Empty };
  Kind kind;
  std::string ort_message;  // Ort
  std::size_t got = 0;      // UnexpectedVocab

  std::string message() const;
  // The next error of the chain: the runtime's message for Ort.
  std::optional<std::string> cause() const;
};

// T rows of VOCAB_SIZE log-probabilities, row-major.
struct Emissions {
  std::vector<float> data;
  std::size_t frames = 0;

  EmissionView view() const { return {data, frames, VOCAB_SIZE}; }
};

class AcousticModel {
 public:
  // A session on the default CPU provider from the model bytes, which are not kept. With
  // intra_op_threads 0 the runtime picks its own thread count.
  static Outcome<AcousticModel, OrtError> from_bytes(std::span<const std::uint8_t> model,
                                                     unsigned intra_op_threads);
  // The same on the process-wide thread pools (one thread per core the process may run on),
  // shared with the other networks that use them, so that networks running at once share the
  // cores instead of each taking all of them.
  static Outcome<AcousticModel, OrtError> on_shared_threads(std::span<const std::uint8_t> model);

 private:
  explicit AcousticModel(ort::Session session) : session_(std::move(session)) {}
  static Outcome<AcousticModel, OrtError> open(std::span<const std::uint8_t> model, ort::SessionConfig config);
  ort::Session session_;
  friend Outcome<Emissions, ModelError> run_acoustic_model(const AcousticModel&, std::span<const float>);
};

// Emissions of the whole audio (mono, SAMPLE_RATE). Calls on one model must not overlap.
Outcome<Emissions, ModelError> run_acoustic_model(const AcousticModel& model, std::span<const float> samples);

// Row-wise log-softmax in place; a value that is not a number is passed over for the maximum.
void log_softmax_rows(std::span<float> data, std::size_t channels);

}  // namespace mlq::align
