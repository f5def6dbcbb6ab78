// The separation network stored in this build, run through the separate command's job on a
// short committed mixture (tools/models/separation_fixture.py) whose vocal is known.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "lib/jobs.hpp"
#include "models/store.hpp"
#include "separate/separate.hpp"
#include "separate/test_support.hpp"

namespace mlq {
namespace {

std::uint32_t u32_at(const Bytes& b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}

// The stereo samples of a 16-bit WAV file of the reply, on the float scale.
StereoAudio wav_samples(const Bytes& reply, std::size_t offset, std::size_t frames) {
  StereoAudio out;
  for (std::size_t j = 0; j < frames; ++j) {
    for (int c = 0; c < 2; ++c) {
      const std::size_t at = offset + 44 + 4 * j + 2 * std::size_t(c);
      const auto v = std::int16_t(std::uint16_t(reply[at] | reply[at + 1] << 8));
      (c == 0 ? out.left : out.right).push_back(float(v) / 32'767.0f);
    }
  }
  return out;
}

// 10 log10(|reference|² / |estimate − reference|²) over both channels.
double sdr_db(const StereoAudio& estimate, const StereoAudio& reference) {
  double signal = 0, error = 0;
  for (std::size_t t = 0; t < reference.left.size(); ++t) {
    for (auto [e, r] : {std::pair{estimate.left[t], reference.left[t]}, std::pair{estimate.right[t], reference.right[t]}}) {
      signal += double(r) * r;
      error += (double(e) - r) * (double(e) - r);
    }
  }
  return 10 * std::log10(signal / std::max(error, 1e-12));
}

double dot(const StereoAudio& a, const StereoAudio& b) {
  double sum = 0;
  for (std::size_t t = 0; t < a.left.size(); ++t) sum += double(a.left[t]) * b.left[t] + double(a.right[t]) * b.right[t];
  return sum;
}

double energy(const StereoAudio& a) { return dot(a, a); }

TEST(ShippedNetwork, SeparatesTheVoiceOfAShortMixture) {
  if (!models::model_present(models::SEPARATION_MODEL)) GTEST_SKIP() << "this build stores no separation network";
  auto mixture = decode_audio(testing::read_file(testing::testdata("mixture.flac")));
  auto vocals = decode_audio(testing::read_file(testing::testdata("vocals.flac")));
  ASSERT_TRUE(mixture.ok() && vocals.ok());
  const std::size_t frames = mixture.value().left.size();
  ASSERT_EQ(frames, 176'400u);
  ASSERT_EQ(vocals.value().left.size(), frames);

  auto app = std::make_shared<testing::TestApp>();
  auto reply = separate_job(app, testing::read_file(testing::testdata("mixture.flac")));
  ASSERT_TRUE(reply.ok()) << reply.error().reply_text();
  const std::size_t file = 44 + 4 * frames;
  ASSERT_EQ(reply.value().size(), 4 + 2 * file);
  ASSERT_EQ(u32_at(reply.value(), 0), file);
  for (std::size_t at : {std::size_t{4}, 4 + file}) {
    EXPECT_EQ(std::memcmp(reply.value().data() + at, "RIFF", 4), 0);
    EXPECT_EQ(u32_at(reply.value(), at + 40), 4 * frames);
  }
  const StereoAudio instrumental = wav_samples(reply.value(), 4, frames);
  const StereoAudio voice = wav_samples(reply.value(), 4 + file, frames);

  // The vocal stem follows the known vocal (an identity or swapped network would leave it
  // anti-correlated or carrying the accompaniment), is clearly closer to it than the mix is,
  // and holds a fair share of the voice's energy.
  const double mix_sdr = sdr_db(mixture.value(), vocals.value());
  const double stem_sdr = sdr_db(voice, vocals.value());
  const double correlation = dot(voice, vocals.value()) / std::sqrt(energy(voice) * energy(vocals.value()));
  const double ratio = energy(voice) / energy(vocals.value());
  const std::string figures = "vocal stem SDR " + std::to_string(stem_sdr) + " dB, mix " + std::to_string(mix_sdr) +
                              " dB, correlation " + std::to_string(correlation) + ", energy ratio " +
                              std::to_string(ratio);
  RecordProperty("figures", figures);
  std::printf("%s\n", figures.c_str());
  SCOPED_TRACE(figures);
  EXPECT_GT(stem_sdr - mix_sdr, 5.1);
  EXPECT_GT(correlation, 0.61);
  EXPECT_GT(ratio, 0.25);
  EXPECT_LT(ratio, 1.2);
  EXPECT_GT(energy(instrumental), energy(voice));
}

}  // namespace
}  // namespace mlq
