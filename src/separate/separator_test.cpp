#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "separate/separate.hpp"
#include "separate/test_support.hpp"

namespace mlq {
namespace {

std::shared_ptr<Separator> load(const char* name) {
  auto built = Separator::create(testing::read_file(testing::testdata(name)));
  if (!built.ok()) throw std::runtime_error(built.error().reply_text());
  return built.value();
}

std::vector<float> sine(double hz, double amplitude, std::size_t n) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = float(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / 44'100));
  return x;
}

constexpr std::size_t kSeg = Separator::segment_length;

TEST(Separator, PeriodicHannWindow) {
  auto separator = load("identity.onnx");
  const auto& w = separator->hann_window();
  ASSERT_EQ(w.size(), 5'120u);
  EXPECT_EQ(w[0], 0.0f);
  EXPECT_NEAR(w[1'280], 0.5f, 1e-7);
  EXPECT_EQ(w[2'560], 1.0f);
  for (std::size_t n = 1; n < 5'120; ++n) ASSERT_EQ(w[n], w[5'120 - n]) << n;
}

TEST(Separator, InputTensorFramingAndLayout) {
  auto separator = load("identity.onnx");
  std::vector<float> left(kSeg, 0.0f), right(kSeg, 0.0f);
  auto zeros = separator->input_tensor(left, right, 1);
  ASSERT_EQ(zeros.size(), 2'097'152u);
  for (float v : zeros) ASSERT_EQ(v, 0.0f);

  // An impulse at sample 100,000 of the left channel: frame 98 is centred on 100,352, so the
  // impulse meets window sample 2,208 there; its spectrum is flat and real.
  left[100'000] = 1.0f;
  auto tensor = separator->input_tensor(left, right, 1);
  constexpr std::size_t plane = 2'048 * 256;
  const auto at = [&](std::size_t p, std::size_t bin, std::size_t frame) { return tensor[p * plane + bin * 256 + frame]; };
  EXPECT_EQ(at(0, 0, 98), separator->hann_window()[2'208]);
  EXPECT_EQ(at(1, 0, 98), 0.0f);
  EXPECT_NEAR(std::hypot(at(0, 1'000, 98), at(1, 1'000, 98)), separator->hann_window()[2'208], 1e-5);
  EXPECT_EQ(at(0, 0, 90), 0.0f);  // frames far from the impulse see nothing
  for (std::size_t i = 2 * plane; i < 4 * plane; ++i) ASSERT_EQ(tensor[i], 0.0f);

  // Reflection about the first sample: frame 0 reads samples 2,560 ... 1, 0, 1 ... 2,559, so a
  // segment whose first 2,561 samples are symmetric in that way gives a real, even frame.
  std::vector<float> ramp(kSeg, 0.0f);
  for (std::size_t i = 0; i <= 2'560; ++i) ramp[i] = float(2'560 - i);
  auto reflected = separator->input_tensor(ramp, right, 1);
  double expected = 0;
  for (std::size_t j = 0; j < 5'120; ++j) {
    const std::ptrdiff_t t = std::ptrdiff_t(j) - 2'560;
    expected += double(ramp[std::size_t(t < 0 ? -t : t)]) * separator->hann_window()[j];
  }
  EXPECT_NEAR(reflected[0], expected, std::abs(expected) * 1e-5);
}

TEST(Separator, IdentityNetworkKeepsTheBandAndDropsTheTop) {
  auto separator = load("identity.onnx");
  struct Case {
    double hz;
    double expected_gain;
  };
  for (Case c : {Case{1'000, 1.0}, Case{19'000, 0.0}}) {
    auto left = sine(c.hz, 0.5, kSeg);
    auto right = sine(c.hz, 0.25, kSeg);
    auto result = separator->run_segment(left, right, 1);
    ASSERT_TRUE(result.ok()) << result.error().reply_text();
    ASSERT_EQ(result.value().size(), 1u);
    const auto& out = result.value()[0];
    ASSERT_EQ(out.left.size(), kSeg);
    ASSERT_EQ(out.right.size(), kSeg);
    // The reflected ends are not band-limited; the separation keeps only [2,560, 258,560).
    double worst = 0;
    for (std::size_t i = 2'560; i < kSeg - 2'560; ++i) {
      worst = std::max(worst, std::abs(out.left[i] - c.expected_gain * left[i]));
      worst = std::max(worst, std::abs(out.right[i] - c.expected_gain * right[i]));
    }
    EXPECT_LT(worst, 1e-4) << c.hz;
  }
}

TEST(Separator, BatchedSegmentsComeBackInOrderThroughTheNetwork) {
  auto separator = load("half.onnx");
  auto first = sine(500, 0.4, kSeg);
  auto second = sine(2'000, 0.8, kSeg);
  std::vector<float> left(first), right(second);
  left.insert(left.end(), second.begin(), second.end());
  right.insert(right.end(), first.begin(), first.end());
  auto result = separator->run_segment(left, right, 2);
  ASSERT_TRUE(result.ok()) << result.error().reply_text();
  ASSERT_EQ(result.value().size(), 2u);
  for (std::size_t i = 2'560; i < kSeg - 2'560; i += 997) {
    ASSERT_NEAR(result.value()[0].left[i], 0.5f * first[i], 1e-3) << i;
    ASSERT_NEAR(result.value()[0].right[i], 0.5f * second[i], 1e-3) << i;
    ASSERT_NEAR(result.value()[1].left[i], 0.5f * second[i], 1e-3) << i;
    ASSERT_NEAR(result.value()[1].right[i], 0.5f * first[i], 1e-3) << i;
  }
}

TEST(Separator, BadNetworksFailWithAClearError) {
  std::vector<float> silence(kSeg, 0.0f);
  for (const char* name : {"short_frames.onnx", "three_dims.onnx"}) {
    auto result = load(name)->run_segment(silence, silence, 1);
    ASSERT_FALSE(result.ok()) << name;
    EXPECT_NE(result.error().message.find("the separation network's output has the shape"), std::string::npos)
        << result.error().message;
  }
  auto garbage = Separator::create(Bytes{1, 2, 3, 4});
  ASSERT_FALSE(garbage.ok());
  EXPECT_FALSE(garbage.error().message.empty());
}

TEST(NormalizeOverlapAdd, DividesByTheFlooredWeight) {
  const std::vector<float> sum{5.0f, 3.0f, 1e-12f, 7.0f};
  const std::vector<float> weight{1.0f, 1.5f, 0.0f, 2.0f};
  auto out = normalize_overlap_add(sum, weight, 1, 3);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], 2.0f);
  EXPECT_FLOAT_EQ(out[1], 0.1f);
}

}  // namespace
}  // namespace mlq
