/*
 * Runs the acoustic network over audio of any length in overlapping windows and joins their rows
 * into one matrix of log-probabilities. For each window run_acoustic_model works out which samples
 * to feed and which rows to keep, and run_window calls the session and appends those rows to a
 * shared buffer. Normalization comes last, over the joined rows. Both public factories go through
 * open, which sets the optimization level and wraps a failed load as an OrtError.
 */
#include "align/model.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mlq::align {

std::string ModelError::message() const {
  switch (kind) {
    case Kind::Ort:
      return "onnxruntime: " + ort_message;
    case Kind::UnexpectedVocab:
      return "model produced " + std::to_string(got) + " channels, expected " + std::to_string(VOCAB_SIZE);
    case Kind::Empty:
      return "no audio";
  }
  return {};
}

std::optional<std::string> ModelError::cause() const {
  if (kind == Kind::Ort) return ort_message;
  return std::nullopt;
}

namespace {

// Negative values and NaN become 0, since converting them to an unsigned integer is undefined in
// C++.
std::size_t truncate(double x) { return x > 0.0 ? static_cast<std::size_t>(x) : 0; }

ModelError ort_error(std::string message) { return ModelError{ModelError::Kind::Ort, std::move(message)}; }

// Runs the session on one window and appends its rows [a, b) to `out` (b capped at the rows
// returned). The window's buffer, tensor and outputs are released on return.
std::optional<ModelError> run_window(const ort::Session& session, std::span<const float> window, std::size_t a,
                                     std::size_t b, std::vector<float>& out) {
  const std::vector<float> buffer(window.begin(), window.end());
  // The input points into buffer, which therefore has to live until the session has run. The shape
  // is a batch of one signal.
  const ort::FloatInput input{"input", buffer.data(), buffer.size(), {1, static_cast<std::int64_t>(buffer.size())}};
  auto outputs = session.run(std::span<const ort::FloatInput>(&input, 1));
  if (!outputs.ok()) return ort_error(outputs.error().message);
  if (outputs.value().empty()) return ort_error("the model has no outputs");
  auto tensor = outputs.value().front().float_tensor();
  if (!tensor.ok()) return ort_error(tensor.error().message);

  const auto& shape = tensor.value().shape;
  // A missing or negative last dimension counts as 0 channels and is reported as an unexpected
  // vocabulary.
  const std::size_t last = shape.empty() ? 0 : static_cast<std::size_t>(std::max<std::int64_t>(shape.back(), 0));
  if (last != VOCAB_SIZE) return ModelError{ModelError::Kind::UnexpectedVocab, {}, last};
  const std::span<const float> data = tensor.value().data;
  const std::size_t rows = data.size() / VOCAB_SIZE;
  // The last window usually returns fewer rows than its central part asks for. When a is not below
  // b, nothing is appended and the call still succeeds.
  b = std::min(b, rows);
  if (a < b) out.insert(out.end(), data.begin() + a * VOCAB_SIZE, data.begin() + b * VOCAB_SIZE);
  return std::nullopt;
}

}  // namespace

Outcome<AcousticModel, OrtError> AcousticModel::open(std::span<const std::uint8_t> model, ort::SessionConfig config) {
  config.optimization = ort::GraphOptimization::All;
  auto session = ort::Session::from_bytes(model, config);
  if (!session.ok()) return OrtError{session.error().message};
  return AcousticModel(std::move(session.value()));
}

Outcome<AcousticModel, OrtError> AcousticModel::from_bytes(std::span<const std::uint8_t> model,
                                                           unsigned intra_op_threads) {
  ort::SessionConfig config;
  if (intra_op_threads != 0) {
    // The cap keeps a huge unsigned count from turning into a negative int.
    config.intra_op_threads = static_cast<int>(std::min<unsigned>(intra_op_threads, std::numeric_limits<int>::max()));
  }
  return open(model, config);
}

Outcome<AcousticModel, OrtError> AcousticModel::on_shared_threads(std::span<const std::uint8_t> model) {
  ort::SessionConfig config;
  config.shared_threads = true;
  return open(model, config);
}

Outcome<Emissions, ModelError> run_acoustic_model(const AcousticModel& model, std::span<const float> samples) {
  const std::size_t n = samples.size();
  if (n == 0) return ModelError{ModelError::Kind::Empty};
  const double dur = static_cast<double>(n) / SAMPLE_RATE;

  std::vector<float> out;
  out.reserve(truncate(dur * SAMPLE_RATE / FRAME_HOP) * VOCAB_SIZE);
  // With 45 s of audio the first window covers 0 to 33 s and gives rows 0 to 1500. The second
  // covers 27 to 45 s, so h is 1350, lo 1500 and a 150; of its 900 rows at 50 per second the last
  // 750 are kept, 2250 in total.
  for (double l = 0.0; l < dur; l += CHUNK_SECONDS) {
    const double ws = std::max(l - CONTEXT_SECONDS, 0.0);
    const double we = std::min((l + CHUNK_SECONDS) + CONTEXT_SECONDS, dur);
    const std::size_t first = std::min(truncate(ws * SAMPLE_RATE), n);
    // Keeping end at or above first stops the length passed to subspan from wrapping around.
    const std::size_t end = std::max(first, std::min(truncate(we * SAMPLE_RATE), n));

    // Rows of the window's central 30 seconds: row k stands for frame h + k of the signal.
    const std::size_t h = truncate(ws * SAMPLE_RATE / FRAME_HOP);
    const std::size_t lo = truncate(l * SAMPLE_RATE / FRAME_HOP);
    const std::size_t hi = truncate((l + CHUNK_SECONDS) * SAMPLE_RATE / FRAME_HOP);
    const std::size_t a = lo > h ? lo - h : 0;
    const std::size_t b = hi > h ? hi - h : 0;
    // The first failing window ends the run, and the rows gathered so far are discarded.
    if (auto error = run_window(model.session_, samples.subspan(first, end - first), a, b, out)) return *error;
  }

  // Each row is normalized on its own, so doing it after the join gives the same values as doing
  // it per window.
  log_softmax_rows(out, VOCAB_SIZE);
  Emissions emissions;
  emissions.frames = out.size() / VOCAB_SIZE;
  emissions.data = std::move(out);
  return emissions;
}

void log_softmax_rows(std::span<float> data, std::size_t channels) {
  for (std::size_t row = 0; row + channels <= data.size(); row += channels) {
    float* x = data.data() + row;
    // Subtracting the maximum first makes the largest exponent 0, so large scores cannot overflow
    // exp. A row {1000, 1000} becomes {0, 0}, z is 2 and both results are -ln 2. A NaN in the row
    // reaches z and so spreads to the whole row.
    float m = -std::numeric_limits<float>::infinity();
    for (std::size_t c = 0; c < channels; ++c) {
      if (!std::isnan(x[c]) && x[c] > m) m = x[c];
    }
    float z = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) {
      x[c] -= m;
      z += std::exp(x[c]);
    }
    const float log_z = std::log(z);
    for (std::size_t c = 0; c < channels; ++c) x[c] -= log_z;
  }
}

}  // namespace mlq::align
