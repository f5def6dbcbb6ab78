// The align command with the models packed into this build, on a short synthetic clip whose word
// times are known (src/lib/testdata/align/, made by tools/models/train_acoustic.py with voices
// and lines the acoustic model was not trained on). Catches a model, a front end or a packing
// change that breaks alignment. Skipped when the build carries no acoustic model.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "align/model.hpp"
#include "lib/align_job.hpp"
#include "lib/command.hpp"
#include "lib/engine.hpp"
#include "lib/jobs.hpp"
#include "lib/runtime.hpp"
#include "models/store.hpp"

namespace mlq {
namespace {

std::string testdata(const std::string& name) {
  std::ifstream in(std::string(MLQ_SOURCE_DIR) + "/src/lib/testdata/align/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + name);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The samples of the fixture's 16-bit mono WAV file (a plain 44-byte header).
std::vector<float> wav_samples(const std::string& bytes) {
  EXPECT_EQ(bytes.compare(0, 4, "RIFF"), 0);
  EXPECT_EQ(bytes.compare(36, 4, "data"), 0);
  std::vector<float> samples((bytes.size() - 44) / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto lo = static_cast<unsigned char>(bytes[44 + 2 * i]);
    const auto hi = static_cast<unsigned char>(bytes[45 + 2 * i]);
    samples[i] = static_cast<float>(static_cast<std::int16_t>(lo | hi << 8)) / 32768.0f;
  }
  return samples;
}

class TestApp final : public AppContext {
 public:
  Engine& engine() override { return engine_; }
  bool emit(std::string_view, const nlohmann::ordered_json&) override { return true; }

 private:
  Engine engine_;
};

std::string percent_encode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || std::strchr("-_.!~*'()", c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The reply of one align command with the stored models.
Reply align_command(const std::vector<float>& samples, const std::string& lyrics) {
  auto app = std::make_shared<TestApp>();
  Runtime runtime{2};
  auto jobs = std::make_shared<CommandJobs>();
  Bytes body(samples.size() * 4);
  std::memcpy(body.data(), samples.data(), body.size());  // little-endian floats
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  CommandRequest request{"align", std::move(body), {{"x-text", percent_encode(lyrics)}},
                         ReplyChannel([promise](Reply r) { promise->set_value(std::move(r)); })};
  if (!invoke_handler(CommandContext{app, &runtime, jobs}, std::move(request))) return ErrorReply{"not a command"};
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return ErrorReply{"no reply"};
  return future.get();
}

TEST(AlignStoredModels, SyntheticClipWordsLandOnTheirTimes) {
  for (const auto* model : {&models::ACOUSTIC_MODEL, &models::SEGMENTER_MODEL, &models::TOKENIZER_FSA,
                            &models::LEXICON}) {
    if (!models::model_present(*model)) GTEST_SKIP() << "this build carries no " << model->file;
  }
  const auto samples = wav_samples(testdata("clip.wav"));
  std::vector<std::pair<double, double>> known;
  std::istringstream times(testdata("clip.times"));
  for (double a, b; times >> a >> b;) known.emplace_back(a, b);
  ASSERT_GE(known.size(), 3u);

  const Reply reply = align_command(samples, testdata("clip.txt"));
  const auto* json = std::get_if<JsonReply>(&reply);
  ASSERT_NE(json, nullptr) << std::get<ErrorReply>(reply).text;
  const auto words = nlohmann::json::parse(json->text);
  ASSERT_EQ(words.size(), known.size()) << json->text;

  // The first word takes in the leading silence and the last the trailing one, so only their
  // inner edges are compared exactly; the outer ones must still enclose the word.
  constexpr double tolerance = 0.1;
  const double duration = static_cast<double>(samples.size()) / 16000.0;
  for (std::size_t k = 0; k < known.size(); ++k) {
    const double start = words[k]["start"].get<double>(), end = words[k]["end"].get<double>();
    SCOPED_TRACE("word " + std::to_string(k) + ": " + words[k].dump());
    EXPECT_FALSE(words[k]["text"].get<std::string>().empty());
    if (k == 0) {
      EXPECT_LE(start, known[k].first + tolerance);
    } else {
      EXPECT_NEAR(start, known[k].first, tolerance);
    }
    if (k + 1 == known.size()) {
      EXPECT_GE(end, known[k].second - tolerance);
      EXPECT_LE(end, duration + 1e-6);
    } else {
      EXPECT_NEAR(end, known[k].second, tolerance);
    }
  }
}

bool stored_models_present() {
  for (const auto* model : {&models::ACOUSTIC_MODEL, &models::SEGMENTER_MODEL, &models::TOKENIZER_FSA,
                            &models::LEXICON}) {
    if (!models::model_present(*model)) return false;
  }
  return true;
}

std::vector<std::pair<double, double>> known_times(const std::string& name) {
  std::vector<std::pair<double, double>> known;
  std::istringstream times(testdata(name));
  for (double a, b; times >> a >> b;) known.emplace_back(a, b);
  return known;
}

// The words of an align command that must succeed.
nlohmann::json aligned_words(const std::vector<float>& samples, const std::string& lyrics) {
  const Reply reply = align_command(samples, lyrics);
  const auto* json = std::get_if<JsonReply>(&reply);
  if (json == nullptr) {
    ADD_FAILURE() << std::get<ErrorReply>(reply).text;
    return nlohmann::json::array();
  }
  return nlohmann::json::parse(json->text);
}

// One line of a vocal stem exactly as the interface sent it to the align command (the separate
// command's vocals of a song with a sox-made accompaniment, mixed to mono and resampled to
// 16 kHz without dither, then rounded to 16 bits): the quiet stretches before and after the
// words once made the acoustic model return scores that are not numbers, and every word was
// packed one frame after the other from 0 s. Its words must land near where they are sung (the
// voice, another language's synthesizer reading a romanization, matches the phones loosely: one
// word start is some 0.3 s late; the packed starts were 1.4 s and more early).
TEST(AlignStoredModels, UnditheredVocalStemLineLandsOnItsWords) {
  if (!stored_models_present()) GTEST_SKIP() << "this build carries no aligner models";
  const auto samples = wav_samples(testdata("stem_line.wav"));
  const auto known = known_times("stem_line.times");
  const auto words = aligned_words(samples, testdata("stem_line.txt"));
  ASSERT_EQ(words.size(), known.size()) << words.dump();
  for (std::size_t k = 0; k < known.size(); ++k) {
    SCOPED_TRACE("word " + std::to_string(k) + ": " + words[k].dump());
    const double start = words[k]["start"].get<double>(), end = words[k]["end"].get<double>();
    EXPECT_TRUE(std::isfinite(start) && std::isfinite(end));
    EXPECT_GT(end - start, 0.2);  // packed words were 20-160 ms long
    if (k > 0) {
      EXPECT_NEAR(start, known[k].first, 0.4);
    }
    if (k + 1 < known.size()) {
      EXPECT_NEAR(end, known[k].second, 0.4);
    }
  }
}

// The same clip at three levels (30 dB down, as made, raised to a peak of -1 dBFS, scaled
// without dither) and with a DC offset: the model normalizes every analysis window, so the word
// starts agree within 20 ms and sit near the known times.
TEST(AlignStoredModels, WordStartsDoNotDependOnTheLevel) {
  if (!stored_models_present()) GTEST_SKIP() << "this build carries no aligner models";
  const auto clip = wav_samples(testdata("clip.wav"));
  const auto known = known_times("clip.times");
  float peak = 0.0f;
  for (float v : clip) peak = std::max(peak, std::abs(v));
  ASSERT_GT(peak, 0.0f);
  struct Level {
    const char* name;
    float gain;
    float offset;
  };
  const Level levels[] = {{"30 dB down", std::pow(10.0f, -1.5f), 0.0f},
                          {"as made", 1.0f, 0.0f},
                          {"peak at -1 dBFS", std::pow(10.0f, -0.05f) / peak, 0.0f},
                          {"DC offset 0.25", 1.0f, 0.25f}};
  std::vector<double> reference;
  for (const Level& level : levels) {
    SCOPED_TRACE(level.name);
    std::vector<float> samples(clip.size());
    for (std::size_t i = 0; i < clip.size(); ++i) samples[i] = clip[i] * level.gain + level.offset;
    const auto words = aligned_words(samples, testdata("clip.txt"));
    ASSERT_EQ(words.size(), known.size()) << words.dump();
    for (std::size_t k = 1; k < known.size(); ++k) {
      const double start = words[k]["start"].get<double>();
      EXPECT_NEAR(start, known[k].first, 0.05) << "word " << k;
      if (reference.size() < known.size() - 1) {
        reference.push_back(start);
      } else {
        EXPECT_NEAR(start, reference[k - 1], 0.02) << "word " << k;
      }
    }
  }
}

// The interface's 16 kHz copy of a separate reply's vocal stem: the stereo 16-bit WAV file mixed
// to mono (the mean of the channels), then each output sample the mean of its input samples
// (webui/src/lib/analysis.ts resampleTo16k).
std::vector<float> interface_vocals(const Bytes& reply) {
  auto u32 = [&](std::size_t at) {
    return std::uint32_t(reply[at]) | std::uint32_t(reply[at + 1]) << 8 | std::uint32_t(reply[at + 2]) << 16 |
           std::uint32_t(reply[at + 3]) << 24;
  };
  const std::size_t vocals = 4 + u32(0);
  const std::size_t frames = u32(vocals + 40) / 4;
  std::vector<float> mono(frames);
  for (std::size_t j = 0; j < frames; ++j) {
    for (int c = 0; c < 2; ++c) {
      const std::size_t at = vocals + 44 + 4 * j + 2 * std::size_t(c);
      const auto v = std::int16_t(std::uint16_t(reply[at] | reply[at + 1] << 8));
      mono[j] += float(v) / 32768.0f / 2.0f;
    }
  }
  const double ratio = 44'100.0 / 16'000.0;
  std::vector<float> out(static_cast<std::size_t>(std::floor(frames / ratio)));
  for (std::size_t t = 0; t < out.size(); ++t) {
    const auto from = static_cast<std::size_t>(std::floor(t * ratio));
    const auto to = std::max(from + 1, static_cast<std::size_t>(std::floor((t + 1) * ratio)));
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += mono[i];
    out[t] = static_cast<float>(sum / double(to - from));
  }
  return out;
}

// A short excerpt of a song the models never trained on (an MP3 file: two lines, a 7-s
// instrumental break, two lines), separated by the separate job and aligned on its vocal stem
// as the interface sends it: the bleed of the break must not take a word.
TEST(AlignStoredModels, NoWordStartsInsideAnInstrumentalBreak) {
  if (!stored_models_present() || !models::model_present(models::SEPARATION_MODEL))
    GTEST_SKIP() << "this build carries no aligner or separation models";
  const std::string mp3 = testdata("song_gap.mp3");
  auto app = std::make_shared<TestApp>();
  auto reply = separate_job(app, Bytes(mp3.begin(), mp3.end()));
  ASSERT_TRUE(reply.ok()) << reply.error().reply_text();
  const auto vocals = interface_vocals(reply.value());
  const auto known = known_times("song_gap.times");
  const auto words = aligned_words(vocals, testdata("song_gap.txt"));
  ASSERT_EQ(words.size(), known.size()) << words.dump();
  // The break: from the end of the last word before it to the start of the first after it.
  std::size_t after = 1;
  while (after < known.size() && known[after].first - known[after - 1].second < 5.0) ++after;
  ASSERT_LT(after, known.size());
  const double break_start = known[after - 1].second, break_end = known[after].first;
  for (std::size_t k = 0; k < known.size(); ++k) {
    const double start = words[k]["start"].get<double>();
    SCOPED_TRACE("word " + std::to_string(k) + ": " + words[k].dump());
    EXPECT_FALSE(start > break_start + 0.3 && start < break_end - 0.3);
    if (k == after) {
      EXPECT_NEAR(start, break_end, 0.3);
    }
  }
}

// The packed network's scores are finite for any finite input, whatever its level: exact and
// near silence, constant stretches (a DC offset with nothing on it), single steps and clicks,
// rounding noise of 16-bit samples, the smallest and the largest floats. Sparse single-LSB
// samples (the quiet stretches of an undithered 16-bit stem) gave rows that are not numbers.
TEST(AlignStoredModels, ScoresAreFiniteForEveryFiniteInput) {
  if (!models::model_present(models::ACOUSTIC_MODEL)) GTEST_SKIP() << "this build carries no acoustic model";
  auto model = align::AcousticModel::from_bytes(models::open_acoustic_model(), 2);
  ASSERT_TRUE(model.ok()) << model.error().message;
  const auto clip = wav_samples(testdata("clip.wav"));
  constexpr std::size_t n = 32'000;
  struct Case {
    const char* name;
    std::function<float(std::size_t)> sample;
  };
  const float lsb = 1.0f / 32768.0f;
  const Case cases[] = {
      {"exact silence", [](std::size_t) { return 0.0f; }},
      {"one LSB of DC", [&](std::size_t) { return lsb; }},
      {"a constant 0.9", [](std::size_t) { return 0.9f; }},
      {"a step from 0 to 0.5", [](std::size_t i) { return i < n / 2 ? 0.0f : 0.5f; }},
      {"one click in silence", [](std::size_t i) { return i == n / 3 ? 1.0f : 0.0f; }},
      {"a lone LSB every 97 samples", [&](std::size_t i) { return i % 97 == 0 ? (i % 2 ? lsb : -lsb) : 0.0f; }},
      {"silence, then a lone LSB every 97 samples", [&](std::size_t i) { return i >= n / 2 && i % 97 == 0 ? lsb : 0.0f; }},
      {"LSB rounding noise", [&](std::size_t i) { return static_cast<float>(static_cast<int>(i * 2654435761u >> 30) - 1) * lsb; }},
      {"the smallest normal float", [](std::size_t i) { return i % 2 ? 1.2e-38f : 0.0f; }},
      {"huge floats", [](std::size_t i) { return i % 3 ? 3.0e38f : -3.0e38f; }},
      {"speech, then 1 s of a constant", [&](std::size_t i) { return i < n / 2 ? clip[i % clip.size()] : 0.25f; }},
      {"speech 60 dB down, then silence", [&](std::size_t i) { return i < n / 2 ? clip[i % clip.size()] * 1e-3f : 0.0f; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> samples(n);
    for (std::size_t i = 0; i < n; ++i) samples[i] = c.sample(i);
    const auto scores = align::run_acoustic_model(model.value(), samples);
    ASSERT_TRUE(scores.ok()) << scores.error().message();
    ASSERT_EQ(scores.value().frames, 100u);
    std::size_t bad = 0;
    for (float v : scores.value().data) bad += std::isfinite(v) ? 0 : 1;
    EXPECT_EQ(bad, 0u);
  }
}

}  // namespace
}  // namespace mlq
