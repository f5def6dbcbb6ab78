/*
 * Checks the windowed acoustic run against small fixture networks, and log_softmax_rows on
 * hand-made rows. The main test builds audio from a known channel per frame and expects the same
 * channels back as the row maxima, so a lost, doubled or shifted row at a window join shows up.
 * The remaining tests cover audio too short for a row and the ways in which loading or running can
 * fail.
 */
#include "align/model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "align/test_support.hpp"

namespace mlq::align {
namespace {

using testing::frame_audio;
using testing::read_fixture;

AcousticModel load(const char* name) {
  auto model = AcousticModel::from_bytes(read_fixture(std::string("acoustic/") + name), 2);
  // Throwing ends the calling test at once, because value() may only be read from a successful
  // outcome.
  if (!model.ok()) throw std::runtime_error(model.error().message);
  return std::move(model.value());
}

std::size_t argmax(const Emissions& e, std::size_t t) {
  const float* row = e.data.data() + t * VOCAB_SIZE;
  std::size_t best = 0;
  for (std::size_t c = 1; c < VOCAB_SIZE; ++c) {
    // The strict comparison keeps the lowest channel when several are equal.
    if (row[c] > row[best]) best = c;
  }
  return best;
}

TEST(AcousticModel, WindowsJoinWithoutGapOrOverlap) {
  const AcousticModel model = load("frames.onnx");
  struct Case {
    double seconds;
    std::size_t frames;
  };
  // Frames: all rows of each window's central 30 s; the last window keeps what it returns.
  const std::vector<Case> cases = {{10.0, 500}, {30.0, 1500}, {30.5, 1525}, {45.0, 2250}, {61.0, 3050}};
  for (const auto& c : cases) {
    const auto samples = static_cast<std::size_t>(c.seconds * 16000.0);
    std::vector<std::size_t> channels(samples / 320);
    // Neighbouring frames differ by 7 or 8 channels, so a shift by one row is noticed. The f / 50
    // term breaks the repeat that f * 7 alone would have every 34 frames, and a shift by the 150
    // context frames changes the channel by 33.
    for (std::size_t f = 0; f < channels.size(); ++f) channels[f] = (f * 7 + f / 50) % 34;
    auto result = run_acoustic_model(model, frame_audio(channels, samples));
    ASSERT_TRUE(result.ok()) << result.error().message();
    const Emissions& e = result.value();
    ASSERT_EQ(e.frames, c.frames) << c.seconds;
    ASSERT_EQ(e.data.size(), c.frames * VOCAB_SIZE);
    for (std::size_t t = 0; t < e.frames; ++t) {
      ASSERT_EQ(argmax(e, t), channels[t]) << c.seconds << " s, frame " << t;
    }
    // A sample of the rows is enough here; their probabilities sum to 1 only if the softmax was
    // applied to the joined data.
    for (std::size_t t = 0; t < e.frames; t += 97) {
      float sum = 0.0f;
      for (std::size_t ch = 0; ch < VOCAB_SIZE; ++ch) sum += std::exp(e.data[t * VOCAB_SIZE + ch]);
      EXPECT_NEAR(sum, 1.0f, 1e-5f);
    }
  }
}

TEST(AcousticModel, AudioShorterThanOneFrameGivesNoRows) {
  const AcousticModel model = load("frames.onnx");
  // 100 samples are less than one 320-sample hop. The network still runs, and zero rows count as
  // success, unlike audio with no samples at all.
  auto result = run_acoustic_model(model, std::vector<float>(100, 0.0f));
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result.value().frames, 0u);
}

TEST(AcousticModel, Errors) {
  const AcousticModel frames = load("frames.onnx");
  const AcousticModel vocab33 = load("vocab33.onnx");
  const AcousticModel int_output = load("int_output.onnx");
  const std::vector<float> audio(16000, 1.0f);

  // Empty audio is refused before the session runs, so a working model is used here.
  auto empty = run_acoustic_model(frames, {});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().kind, ModelError::Kind::Empty);
  EXPECT_EQ(empty.error().message(), "no audio");
  EXPECT_FALSE(empty.error().cause());

  auto channels = run_acoustic_model(vocab33, audio);
  ASSERT_FALSE(channels.ok());
  EXPECT_EQ(channels.error().message(), "model produced 33 channels, expected 34");
  EXPECT_FALSE(channels.error().cause());

  // The session itself runs, but reading its integer output as floats fails, and that counts as a
  // runtime error with a cause.
  auto not_float = run_acoustic_model(int_output, audio);
  ASSERT_FALSE(not_float.ok());
  EXPECT_EQ(not_float.error().kind, ModelError::Kind::Ort);
  EXPECT_EQ(not_float.error().message().rfind("onnxruntime: ", 0), 0u);
  ASSERT_TRUE(not_float.error().cause());
  EXPECT_EQ("onnxruntime: " + *not_float.error().cause(), not_float.error().message());
}

TEST(AcousticModel, BytesThatAreNoModelGiveTheRuntimeMessage) {
  const std::vector<std::uint8_t> junk = {1, 2, 3, 4, 5};
  auto model = AcousticModel::from_bytes(junk, 0);
  ASSERT_FALSE(model.ok());
  EXPECT_FALSE(model.error().message.empty());
}

TEST(LogSoftmax, RowsBecomeLogProbabilities) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Three rows of two channels: equal scores, scores whose plain exp would overflow a float, and a
  // row with a NaN.
  std::vector<float> data = {0.0f, 0.0f, 1000.0f, 1000.0f, nan, 2.0f};
  log_softmax_rows(data, 2);
  EXPECT_FLOAT_EQ(data[0], -std::log(2.0f));
  EXPECT_FLOAT_EQ(data[1], -std::log(2.0f));
  EXPECT_FLOAT_EQ(data[2], -std::log(2.0f));
  EXPECT_FLOAT_EQ(data[3], -std::log(2.0f));
  EXPECT_TRUE(std::isnan(data[4]));  // the row keeps its NaN; the aligner copes with it
}

}  // namespace
}  // namespace mlq::align
