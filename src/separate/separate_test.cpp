#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>

#include "lib/engine.hpp"
#include "lib/jobs.hpp"
#include "separate/separate.hpp"
#include "models/store.hpp"
#include "separate/test_support.hpp"

namespace mlq {
namespace {

using testing::Event;
using testing::TestApp;

NetworkSource fixture(const char* name) {
  return [name]() -> JobResult<Bytes> { return testing::read_file(testing::testdata(name)); };
}

StereoAudio tone(std::size_t frames, double amplitude = 0.5) {
  StereoAudio audio;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = double(i) / 44'100;
    audio.left.push_back(float(amplitude * std::sin(2 * std::numbers::pi * 1'000 * t)));
    audio.right.push_back(float(amplitude * 0.5 * std::sin(2 * std::numbers::pi * 700 * t)));
  }
  return audio;
}

std::vector<std::int16_t> pcm(const StereoAudio& audio) {
  std::vector<std::int16_t> out;
  for (std::size_t i = 0; i < audio.left.size(); ++i) {
    out.push_back(std::int16_t(std::lround(audio.left[i] * 32'767)));
    out.push_back(std::int16_t(std::lround(audio.right[i] * 32'767)));
  }
  return out;
}

std::uint32_t u32_at(const Bytes& b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}
std::int16_t s16_at(const Bytes& b, std::size_t at) { return std::int16_t(std::uint16_t(b[at] | b[at + 1] << 8)); }

std::vector<std::pair<std::string, float>> stages(const std::vector<Event>& events) {
  std::vector<std::pair<std::string, float>> out;
  for (const Event& e : events) {
    EXPECT_EQ(e.name, "separate-progress");
    out.emplace_back(e.payload.at("stage").get<std::string>(), e.payload.at("progress").get<float>());
  }
  return out;
}

TEST(PlanChunks, TilesTheSongWithContext) {
  struct Case {
    std::size_t frames;
    std::vector<ChunkPlan> plan;
  };
  const Case cases[] = {
      {0, {}},
      {1, {{0, 0, 1, 0, 1}}},
      {705'600, {{0, 0, 705'600, 0, 705'600}}},
      {705'601, {{0, 0, 705'600, 0, 661'500}, {661'500, 617'400, 705'601, 44'100, 88'201}}},
      {2'646'000,
       {{0, 0, 705'600, 0, 661'500},
        {661'500, 617'400, 1'367'100, 44'100, 705'600},
        {1'323'000, 1'278'900, 2'028'600, 44'100, 705'600},
        {1'984'500, 1'940'400, 2'646'000, 44'100, 705'600}}},
  };
  for (const Case& c : cases) {
    auto plan = plan_chunks(c.frames);
    ASSERT_EQ(plan.size(), c.plan.size()) << c.frames;
    std::size_t covered = 0;
    for (std::size_t i = 0; i < plan.size(); ++i) {
      const ChunkPlan& got = plan[i];
      const ChunkPlan& want = c.plan[i];
      EXPECT_EQ(got.start, want.start) << c.frames << " chunk " << i;
      EXPECT_EQ(got.input_begin, want.input_begin) << c.frames << " chunk " << i;
      EXPECT_EQ(got.input_end, want.input_end) << c.frames << " chunk " << i;
      EXPECT_EQ(got.keep_begin, want.keep_begin) << c.frames << " chunk " << i;
      EXPECT_EQ(got.keep_end, want.keep_end) << c.frames << " chunk " << i;
      EXPECT_EQ(got.input_begin + got.keep_begin, covered) << "pieces join end to end";
      covered = got.input_begin + got.keep_end;
    }
    EXPECT_EQ(covered, c.frames);
  }
}

TEST(SeparateAudio, StemsFollowTheNetworkWithGainAndCommonPeak) {
  auto separator = Separator::create(testing::read_file(testing::testdata("half.onnx")));
  ASSERT_TRUE(separator.ok());
  struct Case {
    std::size_t frames;
    double amplitude;
    std::vector<float> progress;
    double burst = 0;  // when set, frames [10,000, 12,000) swell smoothly to this amplitude
  };
  // Through ×0.5 the instrumental is 0.5125 × the mix and the vocals 0.4875 × the mix. With a mix
  // peak of 1.9 the instrumental would peak at 0.97375: under the limit, nothing is scaled. With
  // 1.99 it would peak at 1.0199, so all four channels are scaled by 0.99 / 1.0199. A burst that
  // loud near the start alone scales the whole song by that factor, far from it too.
  const Case cases[] = {
      {1, 0.5, {1.0f}},
      {705'601, 0.5, {0.5f, 1.0f}},
      {100'000, 1.9, {1.0f}},
      {100'000, 1.99, {1.0f}},
      {100'000, 0.5, {1.0f}, 1.99},
  };
  for (const Case& c : cases) {
    TestApp app;
    StereoAudio mix = tone(c.frames, c.amplitude);
    if (c.frames == 1) mix = StereoAudio{{0.25f}, {-0.5f}};
    if (c.burst > 0) {
      // A raised-cosine swell keeps the burst inside the network's band, where ×0.5 is exact.
      for (std::size_t t = 10'000; t < 12'000; ++t) {
        const double swell = std::pow(std::sin(std::numbers::pi * double(t - 10'000) / 2'000), 2);
        const auto gain = static_cast<float>(1 + (c.burst / c.amplitude - 1) * swell);
        mix.left[t] *= gain;
        mix.right[t] *= gain;
      }
    }
    auto stems = separate_audio(*separator.value(), mix, app.engine(), app);
    ASSERT_TRUE(stems.ok()) << stems.error().reply_text();
    const Stems& s = stems.value();
    ASSERT_EQ(s.instrumental.left.size(), c.frames);
    ASSERT_EQ(s.instrumental.right.size(), c.frames);
    ASSERT_EQ(s.vocals.left.size(), c.frames);
    ASSERT_EQ(s.vocals.right.size(), c.frames);

    std::vector<float> progress;
    for (auto& [stage, p] : stages(app.take_events())) {
      EXPECT_EQ(stage, "separate");
      progress.push_back(p);
    }
    EXPECT_EQ(progress, c.progress) << c.frames;

    double peak = 0;
    for (std::size_t t = 0; t < c.frames; ++t) peak = std::max(peak, std::abs(0.5125 * mix.left[t]));
    const double factor = peak > 0.99 ? 0.99 / peak : 1.0;
    if (c.frames == 1) continue;  // a lone sample is mostly edge: its level is not the network's
    double worst = 0;
    for (std::size_t t = 2'560; t + 2'560 < c.frames; t += 13) {
      worst = std::max(worst, std::abs(s.instrumental.left[t] - factor * 0.5125 * mix.left[t]));
      worst = std::max(worst, std::abs(s.vocals.right[t] - factor * 0.4875 * mix.right[t]));
      // Both stems summed give the mix back up to the common factor.
      worst = std::max(worst, std::abs(s.instrumental.left[t] + s.vocals.left[t] - factor * mix.left[t]));
    }
    EXPECT_LT(worst, 2e-3) << c.frames << " at amplitude " << c.amplitude;
  }
}

// Segments run at once on the workers give, sample for sample, the stems of one segment at a
// time: each segment reads its own samples and its kept part lands where it belongs.
TEST(SeparateAudio, SegmentsAtOnceMatchOneAtATime) {
  const Bytes half = testing::read_file(testing::testdata("half.onnx"));
  auto at_once = Separator::create(half, Separator::Threads::Segments);
  auto in_turn = Separator::create(half, Separator::Threads::RuntimeDefault);
  ASSERT_TRUE(at_once.ok() && in_turn.ok());
  // Three chunks of a signal that is different everywhere (two chirps, within the network's
  // band), so that a misplaced segment shows.
  StereoAudio mix;
  double phase_left = 0, phase_right = 0;
  const std::size_t frames = 2 * kChunkLength + 100'000;
  for (std::size_t t = 0; t < frames; ++t) {
    const double along = double(t) / double(frames);
    phase_left += 2 * std::numbers::pi * (200 + 4'000 * along) / 44'100;
    phase_right += 2 * std::numbers::pi * (3'000 - 2'500 * along) / 44'100;
    mix.left.push_back(float(0.4 * std::sin(phase_left)));
    mix.right.push_back(float(0.3 * std::sin(phase_right)));
  }
  TestApp app_at_once, app_in_turn;
  auto a = separate_audio(*at_once.value(), mix, app_at_once.engine(), app_at_once);
  auto b = separate_audio(*in_turn.value(), mix, app_in_turn.engine(), app_in_turn);
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_EQ(a.value().instrumental.left.size(), mix.left.size());
  EXPECT_TRUE(a.value().instrumental.left == b.value().instrumental.left);
  EXPECT_TRUE(a.value().instrumental.right == b.value().instrumental.right);
  EXPECT_TRUE(a.value().vocals.left == b.value().vocals.left);
  EXPECT_TRUE(a.value().vocals.right == b.value().vocals.right);
  EXPECT_EQ(stages(app_at_once.take_events()), stages(app_in_turn.take_events()));
  // Giving back the sessions' memory after a job leaves nothing behind for the next one.
  at_once.value()->release_memory();
  TestApp app_again;
  auto again = separate_audio(*at_once.value(), mix, app_again.engine(), app_again);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again.value().instrumental.left == a.value().instrumental.left);
  EXPECT_TRUE(again.value().vocals.right == a.value().vocals.right);
  // And the network did run everywhere: the instrumental is half the mix (with the gain).
  double worst = 0;
  for (std::size_t t = 2'560; t + 2'560 < mix.left.size(); t += 7) {
    worst = std::max(worst, std::abs(double(a.value().instrumental.left[t]) - 0.5125 * mix.left[t]));
  }
  EXPECT_LT(worst, 2e-3);
}

TEST(SeparateAudio, EmptyAudioHasNoChunks) {
  auto separator = Separator::create(testing::read_file(testing::testdata("identity.onnx")));
  ASSERT_TRUE(separator.ok());
  TestApp app;
  auto stems = separate_audio(*separator.value(), StereoAudio{}, app.engine(), app);
  ASSERT_TRUE(stems.ok());
  EXPECT_TRUE(stems.value().instrumental.left.empty());
  EXPECT_TRUE(stems.value().vocals.right.empty());
  EXPECT_TRUE(app.take_events().empty());
}

TEST(EncodeWav, HeaderAndSampleConversion) {
  const std::vector<float> left{0.5f, 1.5f, 0.00001f, NAN, 0.999985f};
  const std::vector<float> right{-0.5f, -1.0f, -2.0f, -0.0f, -0.999985f};
  auto wav = encode_wav(StereoAudio{left, right});
  ASSERT_TRUE(wav.ok());
  const Bytes& b = wav.value();
  ASSERT_EQ(b.size(), 44u + 5 * 4);
  EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
  EXPECT_EQ(u32_at(b, 4), 36u + 20u);
  EXPECT_EQ(std::memcmp(b.data() + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(u32_at(b, 16), 16u);
  EXPECT_EQ(u32_at(b, 20), 1u | 2u << 16);  // PCM, two channels
  EXPECT_EQ(u32_at(b, 24), 44'100u);
  EXPECT_EQ(u32_at(b, 28), 176'400u);
  EXPECT_EQ(u32_at(b, 32), 4u | 16u << 16);  // block align, bits per sample
  EXPECT_EQ(std::memcmp(b.data() + 36, "data", 4), 0);
  EXPECT_EQ(u32_at(b, 40), 20u);
  const std::int16_t expected[] = {16'384, -16'384, 32'767, -32'767, 0, -32'767, 0, 0, 32'767, -32'767};
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(s16_at(b, 44 + 2 * i), expected[i]) << i;

  auto empty = encode_wav(StereoAudio{});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value().size(), 44u);
  EXPECT_EQ(u32_at(empty.value(), 4), 36u);
  EXPECT_EQ(u32_at(empty.value(), 40), 0u);
}

TEST(EncodeWav, RoundsEverySampleHalfAwayFromZero) {
  // Float bit patterns spread over the whole range (negative, tiny, huge, infinite), and the
  // samples that scale to exact halves, where rounding rules differ.
  std::vector<float> samples;
  for (std::uint64_t bits = 0; bits < (1ull << 32); bits += 65'521) {
    float f;
    const auto b = static_cast<std::uint32_t>(bits);
    std::memcpy(&f, &b, sizeof f);
    samples.push_back(f);
  }
  for (int k = -32'768; k < 32'768; k += 7) samples.push_back((static_cast<float>(k) + 0.5f) / 32'767.0f);
  for (float f : {0.49999997f / 32'767.0f, -0.49999997f / 32'767.0f, 1.0f, -1.0f, INFINITY, -INFINITY})
    samples.push_back(f);
  auto wav = encode_wav(StereoAudio{samples, samples});
  ASSERT_TRUE(wav.ok());
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const float f = samples[i];
    const auto expected = std::isnan(f) ? std::int16_t{0}
                                        : static_cast<std::int16_t>(std::round(std::clamp(f, -1.0f, 1.0f) * 32'767.0f));
    if (s16_at(wav.value(), 44 + 4 * i) != expected || s16_at(wav.value(), 46 + 4 * i) != expected) {
      if (++wrong <= 5) ADD_FAILURE() << "sample " << f << " became " << s16_at(wav.value(), 44 + 4 * i) << ", not " << expected;
    }
  }
  EXPECT_EQ(wrong, 0u) << "of " << samples.size();
}

TEST(SeparateJob, ReplyLayoutAndProgressAndCachedSeparator) {
  auto app = std::make_shared<TestApp>();
  // A file without a single sample fails after decoding, never as two empty stems; the
  // separator built on the way stays cached.
  auto empty = run_separate_job(app, testing::wav16({}, 2, 44'100), fixture("identity.onnx"));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().reply_text(), "no sound: the audio track holds no samples that can be decoded");
  using Stages = std::vector<std::pair<std::string, float>>;
  const auto first_events = app->take_events();
  EXPECT_EQ(stages(first_events), (Stages{{"model", 0.0f}, {"decode", 0.0f}}));
  ASSERT_TRUE(app->engine().separator);
  // The payload as the interface receives it: "stage" first, then "progress".
  ASSERT_FALSE(first_events.empty());
  EXPECT_EQ(first_events[0].payload.dump(), R"({"stage":"model","progress":0.0})");

  // The second run reuses the separator; its network source is never asked.
  const StereoAudio mix = tone(705'601);
  NetworkSource unused = []() -> JobResult<Bytes> { ADD_FAILURE() << "network opened again"; return Bytes{}; };
  auto reply = run_separate_job(app, testing::wav16(pcm(mix), 2, 44'100), unused);
  ASSERT_TRUE(reply.ok()) << reply.error().reply_text();
  EXPECT_EQ(stages(app->take_events()),
            (Stages{{"decode", 0.0f}, {"separate", 0.5f}, {"separate", 1.0f}, {"encode", 1.0f}}));
  const std::size_t file = 44 + 4 * 705'601;
  ASSERT_EQ(reply.value().size(), 4 + 2 * file);
  EXPECT_EQ(u32_at(reply.value(), 0), file);
  // Through the identity network the instrumental is 1.025 × the mix; the vocals −0.025 × the mix.
  const std::size_t t = 300'000;
  const std::int16_t mix_left = std::int16_t(std::lround(mix.left[t] * 32'767));
  EXPECT_NEAR(s16_at(reply.value(), 4 + 44 + 4 * t), 1.025 * mix_left, 40);
  EXPECT_NEAR(s16_at(reply.value(), 4 + file + 44 + 4 * t), -0.025 * mix_left, 40);

  // The job writes both files a part at a time on the workers: every byte is what the one-pass
  // writer gives for the same stems.
  auto decoded = decode_audio(testing::wav16(pcm(mix), 2, 44'100));
  ASSERT_TRUE(decoded.ok());
  auto stems = separate_audio(*app->engine().separator, std::move(decoded.value()), app->engine(), *app);
  ASSERT_TRUE(stems.ok()) << stems.error().reply_text();
  const auto instrumental = encode_wav(stems.value().instrumental);
  const auto vocals = encode_wav(stems.value().vocals);
  ASSERT_TRUE(instrumental.ok() && vocals.ok());
  ASSERT_EQ(instrumental.value().size(), file);
  const auto* body = reply.value().data();
  EXPECT_TRUE(std::equal(instrumental.value().begin(), instrumental.value().end(), body + 4));
  EXPECT_TRUE(std::equal(vocals.value().begin(), vocals.value().end(), body + 4 + file));
}

TEST(SeparateJob, CancelIsCheckedBeforeEveryChunk) {
  const StereoAudio mix = tone(705'601);
  struct Case {
    const char* name;
    float cancel_after;  // progress of the "separate" event after which cancel is set; < 0: before the job
    bool cancelled;
  };
  for (Case c : {Case{"before the job", -1.0f, false}, Case{"during the first chunk", 0.5f, true},
                 Case{"during the last chunk", 1.0f, false}}) {
    auto app = std::make_shared<TestApp>();
    if (c.cancel_after < 0) app->engine().separations.cancel_running();
    app->on_event = [&app, c](const Event& e) {
      if (e.payload.at("stage") == "separate" && e.payload.at("progress").get<float>() == c.cancel_after) {
        app->engine().separations.cancel_running();
      }
    };
    auto reply = run_separate_job(app, testing::wav16(pcm(mix), 2, 44'100), fixture("identity.onnx"));
    if (c.cancelled) {
      ASSERT_FALSE(reply.ok()) << c.name;
      EXPECT_EQ(reply.error().reply_text(), "Separation cancelled");
      auto events = stages(app->take_events());
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.back(), (std::pair<std::string, float>{"separate", 0.5f})) << "no encode after a failure";
    } else {
      EXPECT_TRUE(reply.ok()) << c.name;
    }
    app->on_event = nullptr;
  }
}

// A cancel stops the separation that runs when it comes, is not undone by a separation that
// arrives after it, and does not reach that one, which waits for the lock and then completes.
TEST(SeparateJob, CancelStopsExactlyTheRunningJob) {
  auto app = std::make_shared<TestApp>();
  const Bytes song = testing::wav16(pcm(tone(705'601)), 2, 44'100);  // two chunks
  std::atomic<bool> fired{false};
  std::thread second;
  std::unique_ptr<JobResult<Bytes>> queued;
  app->on_event = [&](const Event& e) {
    if (e.payload.at("stage") != "separate" || fired.exchange(true)) return;
    app->engine().separations.cancel_running();
    second = std::thread([&] { queued = std::make_unique<JobResult<Bytes>>(run_separate_job(app, song, fixture("identity.onnx"))); });
    while (app->engine().separations.arrived() < 2) std::this_thread::yield();
  };
  auto first = run_separate_job(app, song, fixture("identity.onnx"));
  second.join();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().reply_text(), "Separation cancelled");
  ASSERT_TRUE(queued);
  EXPECT_TRUE(queued->ok()) << queued->error().reply_text();
}

TEST(SeparateJob, FailuresLeaveTheLockFreeAndAFailedBuildUncached) {
  auto app = std::make_shared<TestApp>();
  auto broken = run_separate_job(app, testing::wav16({}, 2, 44'100),
                                 []() -> JobResult<Bytes> { return Bytes{'n', 'o', 't', ' ', 'o', 'n', 'n', 'x'}; });
  ASSERT_FALSE(broken.ok());
  EXPECT_FALSE(app->engine().separator);

  if (!models::model_present(models::SEPARATION_MODEL)) {
    auto missing = run_separate_job(app, testing::wav16({}, 2, 44'100), open_separation_network);
    ASSERT_FALSE(missing.ok());
  }

  // A network with the wrong output fails the job and leaves the lock usable.
  auto wrong = run_separate_job(app, testing::wav16(std::vector<std::int16_t>(2'000, 100), 2, 44'100),
                                fixture("short_frames.onnx"));
  ASSERT_FALSE(wrong.ok());
  EXPECT_NE(wrong.error().message.find("output has the shape [1, 4, 2048, 255]"), std::string::npos)
      << wrong.error().message;
  ASSERT_TRUE(app->engine().separator_mutex.try_lock());
  app->engine().separator_mutex.unlock();

  // An undecodable body fails after the model stage and keeps the separator.
  app->take_events();
  auto bad = run_separate_job(app, Bytes{'x', 'y', 'z'}, fixture("identity.onnx"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(stages(app->take_events()), (std::vector<std::pair<std::string, float>>{{"decode", 0.0f}}));
  EXPECT_TRUE(app->engine().separator);

  // The job entry point wired into the command layer opens the stored network when there is one
  // (here the file then fails as a file without sound) and fails cleanly without it.
  auto fresh = std::make_shared<TestApp>();
  auto stored = separate_job(fresh, testing::wav16({}, 2, 44'100));
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(static_cast<bool>(fresh->engine().separator), models::model_present(models::SEPARATION_MODEL));
}

}  // namespace
}  // namespace mlq

namespace mlq {
namespace {

TEST(SeparateJob, ABuildWithoutTheNetworkSaysWhichModelIsMissing) {
  if (models::model_present(models::SEPARATION_MODEL)) GTEST_SKIP() << "this build carries the separation network";
  auto app = std::make_shared<testing::TestApp>();
  auto result = separate_job(app, Bytes{});
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().reply_text().find("embedded model is missing"), std::string::npos) << result.error().reply_text();
}

}  // namespace
}  // namespace mlq
