/*
 * Checks the separation code against small fixture networks whose effect on a sound can be worked
 * out by hand. The tests go from the pieces to the whole: the analysis window, the input tensor
 * built with it, run_segment() through identity, halving and misshapen networks, then the task
 * runner and the division of summed audio by its weight. Tests that need a network load their own,
 * so they share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>
#include <stdexcept>

#include "separate/separate.hpp"
#include "separate/test_support.hpp"

namespace mlq {
namespace {

// GoogleTest's ASSERT macros need a function returning void, so a fixture that does not load is
// reported by a throw, which ends the calling test with the error's text.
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
  // A periodic window leaves out its closing zero: w[5,120] would equal w[0], so sample n mirrors
  // sample 5,120 - n and the peak of 1 falls exactly on sample 2,560.
  for (std::size_t n = 1; n < 5'120; ++n) ASSERT_EQ(w[n], w[5'120 - n]) << n;
}

TEST(Separator, InputTensorFramingAndLayout) {
  auto separator = load("identity.onnx");
  std::vector<float> left(kSeg, 0.0f), right(kSeg, 0.0f);
  auto zeros = separator->input_tensor(left, right, 1);
  // Four planes of 2,048 bins by 256 frames: 4 * 2,048 * 256 = 2,097,152 values.
  ASSERT_EQ(zeros.size(), 2'097'152u);
  for (float v : zeros) ASSERT_EQ(v, 0.0f);

  // An impulse at sample 100,000 of the left channel: frame 98 is centred on 100,352, so the
  // impulse meets window sample 2,208 there; its spectrum is flat and real.
  left[100'000] = 1.0f;
  auto tensor = separator->input_tensor(left, right, 1);
  constexpr std::size_t plane = 2'048 * 256;
  const auto at = [&](std::size_t p, std::size_t bin, std::size_t frame) { return tensor[p * plane + bin * 256 + frame]; };
  // Bin 0 is the plain sum of the windowed samples, here the single window value under the
  // impulse: the frame starts at 100,352 - 2,560 = 97,792, and 100,000 - 97,792 = 2,208.
  EXPECT_EQ(at(0, 0, 98), separator->hann_window()[2'208]);
  EXPECT_EQ(at(1, 0, 98), 0.0f);
  // Away from bin 0 the impulse's place in the frame turns the phase, so only the magnitude taken
  // from both planes can be compared with the window value.
  EXPECT_NEAR(std::hypot(at(0, 1'000, 98), at(1, 1'000, 98)), separator->hann_window()[2'208], 1e-5);
  EXPECT_EQ(at(0, 0, 90), 0.0f);  // frames far from the impulse see nothing
  // Planes 2 and 3 hold the right channel, which is silent here, so nothing of the left may show
  // up in them.
  for (std::size_t i = 2 * plane; i < 4 * plane; ++i) ASSERT_EQ(tensor[i], 0.0f);

  // Reflection about the first sample: frame 0 reads samples 2,560 ... 1, 0, 1 ... 2,559, so a
  // segment whose first 2,561 samples are symmetric in that way gives a real, even frame.
  std::vector<float> ramp(kSeg, 0.0f);
  for (std::size_t i = 0; i <= 2'560; ++i) ramp[i] = float(2'560 - i);
  auto reflected = separator->input_tensor(ramp, right, 1);
  double expected = 0;
  for (std::size_t j = 0; j < 5'120; ++j) {
    // For j = 0, t is -2,560 and the mirrored read gives ramp[2,560] = 0; for j = 2,560, t is 0
    // and the ramp's peak of 2,560 meets the window's 1. The total is what bin 0 of frame 0 must
    // hold.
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
  // With a transform as long as the window, bins lie 44,100 / 5,120 = 8.6 Hz apart and 2,048 of
  // them end near 17.6 kHz, so 1 kHz passes and 19 kHz is cut.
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
  // The channels carry the two tones in opposite order, so swapping the segments alone, or the
  // channels alone, puts the wrong tone in every place checked below.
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
    // load() throws if a model is refused, so these two have to load and the error has to come
    // from running them.
    auto result = load(name)->run_segment(silence, silence, 1);
    ASSERT_FALSE(result.ok()) << name;
    EXPECT_NE(result.error().message.find("the separation network's output has the shape"), std::string::npos)
        << result.error().message;
  }
  auto garbage = Separator::create(Bytes{1, 2, 3, 4});
  ASSERT_FALSE(garbage.ok());
  EXPECT_FALSE(garbage.error().message.empty());
}

// Tasks start in order, every one once, never more at a time than there are workers; the ended
// counts only grow and reach the task count; after a false answer nothing more is asked, and a
// task's exception comes out of the call once the started ones ended, the workers still usable.
TEST(Separator, TasksRunInOrderOnTheWorkersAndStopWhenAsked) {
  for (auto threads : {Separator::Threads::Segments, Separator::Threads::RuntimeDefault}) {
    auto built = Separator::create(testing::read_file(testing::testdata("identity.onnx")), threads);
    ASSERT_TRUE(built.ok());
    const Separator& separator = *built.value();
    ASSERT_GE(separator.workers(), 1u);
    if (threads == Separator::Threads::RuntimeDefault) {
      EXPECT_EQ(separator.workers(), 1u);
    }

    struct Case {
      const char* name;
      std::size_t count;
      std::size_t stop_at;   // ended(n) answers false from n >= stop_at on
      std::size_t throw_at;  // this task throws
    };
    // More tasks than workers, so workers must take several each: one worker gives 7 tasks, eight
    // give 35. It is at least 7, so task 2 of the throwing case always exists.
    const std::size_t many = 4 * separator.workers() + 3;
    // The throwing case comes first, so the later ones also show that the same separator still
    // works after an exception. A stop_at or throw_at above the last possible value means that it
    // does not happen.
    for (const Case& c : {Case{"thrown", many, many + 1, 2}, Case{"all", many, many + 1, many},
                          Case{"stopped", many, 1, many}, Case{"none", 0, 1, 1}}) {
      std::mutex mutex;
      std::vector<int> runs(c.count, 0);
      std::size_t active = 0, most_active = 0;
      std::vector<std::size_t> ended;
      auto task = [&](std::size_t i) {
        {
          std::lock_guard lock(mutex);
          ++runs[i];
          most_active = std::max(most_active, ++active);
        }
        std::vector<float> work(1'000, float(i));  // a little to do
        float sum = 0;
        for (float v : work) sum += v;
        {
          std::lock_guard lock(mutex);
          // Counted down before the throw below, so a throwing task does not leave active above
          // zero.
          --active;
        }
        if (i == c.throw_at) throw std::runtime_error("task " + std::to_string(i) + std::to_string(sum > -1));
      };
      bool thrown = false;
      try {
        separator.for_each_task(c.count, task, [&](std::size_t n) {
          // This push takes no lock, so the test relies on for_each_task() not overlapping its
          // calls to this callback.
          ended.push_back(n);
          return n < c.stop_at;
        });
      } catch (const std::runtime_error& e) {
        thrown = true;
        // sum > -1 adds a "1" to the text, so task 2 throws "task 21" and only the first six
        // characters are compared.
        EXPECT_EQ(std::string(e.what()).substr(0, 6), "task 2") << c.name;
      }
      EXPECT_EQ(thrown, c.throw_at < c.count) << c.name;
      EXPECT_EQ(active, 0u) << c.name << ": the call returned with tasks still running";
      EXPECT_LE(most_active, separator.workers()) << c.name;
      for (std::size_t k = 1; k < ended.size(); ++k) EXPECT_GT(ended[k], ended[k - 1]) << c.name;
      // Counts the leading tasks that ran exactly once. A skipped or repeated task ends the count
      // early, and the loop after it then fails on any later task that ran.
      std::size_t started = 0;
      while (started < c.count && runs[started] == 1) ++started;
      for (std::size_t i = started; i < c.count; ++i) EXPECT_EQ(runs[i], 0) << c.name << ": task " << i;
      // Holds for "all" and "none" only: without a stop or a throw, every task must have run.
      if (c.stop_at > c.count && c.throw_at >= c.count) {
        EXPECT_EQ(started, c.count) << c.name;
        if (c.count > 0) {
          EXPECT_EQ(ended.back(), c.count) << c.name;
        }
      }
      if (c.stop_at <= c.count) {
        EXPECT_EQ(ended.size(), 1u) << c.name << ": asked again after the stop";
      }
      if (c.count == 0) {
        EXPECT_TRUE(ended.empty());
      }
    }
  }
}

TEST(NormalizeOverlapAdd, DividesByTheFlooredWeight) {
  const std::vector<float> sum{5.0f, 3.0f, 1e-12f, 7.0f};
  const std::vector<float> weight{1.0f, 1.5f, 0.0f, 2.0f};
  // Only samples 1 and 2 are asked for. The first is 3 / 1.5 = 2; the second has weight 0, and
  // 1e-12 coming out as 0.1 means it was divided by a floor of 1e-11.
  auto out = normalize_overlap_add(sum, weight, 1, 3);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], 2.0f);
  EXPECT_FLOAT_EQ(out[1], 0.1f);
}

}  // namespace
}  // namespace mlq
