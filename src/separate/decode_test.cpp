#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "separate/separate.hpp"
#include "separate/test_support.hpp"

namespace mlq {
namespace {

using testing::ffmpeg;

// One second of stereo: 440 Hz at amplitude 0.5 on the left, 880 Hz at 0.25 on the right.
const std::string kStereoSecond =
    "-f lavfi -i 'aevalsrc=0.5*sin(2*PI*440*t)|0.25*sin(2*PI*880*t):s=44100:d=1' ";

double rms(const std::vector<float>& x, std::size_t from = 0, std::size_t to = 0) {
  if (to == 0) to = x.size();
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += double(x[i]) * x[i];
  return std::sqrt(sum / double(to - from));
}

struct FormatCase {
  const char* name;
  std::string args;  // codec and format options after the source
  const char* extension;
  std::size_t min_frames;
  std::size_t max_frames;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class DecodeFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(DecodeFormats, DecodesFromMemoryAtTheRightLengthAndChannels) {
  const FormatCase& c = GetParam();
  auto audio = decode_audio(ffmpeg(kStereoSecond + c.args, c.extension));
  ASSERT_TRUE(audio.ok()) << audio.error().reply_text();
  const auto& a = audio.value();
  ASSERT_EQ(a.left.size(), a.right.size());
  EXPECT_GE(a.left.size(), c.min_frames);
  EXPECT_LE(a.left.size(), c.max_frames);
  // The middle of the signal keeps each channel's level (lossy codecs included).
  EXPECT_NEAR(rms(a.left, 4'410, 39'690), 0.5 / std::sqrt(2.0), 0.02);
  EXPECT_NEAR(rms(a.right, 4'410, 39'690), 0.25 / std::sqrt(2.0), 0.02);
}

const std::size_t kSecond = 44'100;

INSTANTIATE_TEST_SUITE_P(
    Containers, DecodeFormats,
    ::testing::Values(
        FormatCase{"wav_u8", "-c:a pcm_u8 -f wav", "wav", kSecond, kSecond},
        FormatCase{"wav_s24", "-c:a pcm_s24le -f wav", "wav", kSecond, kSecond},
        FormatCase{"wav_s32", "-c:a pcm_s32le -f wav", "wav", kSecond, kSecond},
        FormatCase{"wav_f32", "-c:a pcm_f32le -f wav", "wav", kSecond, kSecond},
        FormatCase{"wav_f64", "-c:a pcm_f64le -f wav", "wav", kSecond, kSecond},
        FormatCase{"wav_alaw", "-c:a pcm_alaw -f wav", "wav", kSecond, kSecond},
        FormatCase{"wav_mulaw", "-c:a pcm_mulaw -f wav", "wav", kSecond, kSecond},
        FormatCase{"wav_adpcm_ms", "-c:a adpcm_ms -f wav", "wav", kSecond, kSecond + 2'048},
        FormatCase{"wav_adpcm_ima", "-c:a adpcm_ima_wav -f wav", "wav", kSecond, kSecond + 2'048},
        FormatCase{"aiff", "-c:a pcm_s16be -f aiff", "aiff", kSecond, kSecond},
        FormatCase{"caf_pcm", "-c:a pcm_s24be -f caf", "caf", kSecond, kSecond},
        FormatCase{"caf_alac", "-c:a alac -f caf", "caf", kSecond, kSecond},
        FormatCase{"flac", "-c:a flac -f flac", "flac", kSecond, kSecond},
        FormatCase{"mp4_aac", "-c:a aac -f mp4", "m4a", kSecond, kSecond},
        FormatCase{"mp4_alac", "-c:a alac -f mp4", "m4a", kSecond, kSecond},
        FormatCase{"mov_pcm", "-c:a pcm_s16le -f mov", "mov", kSecond, kSecond},
        FormatCase{"adts_aac", "-c:a aac -f adts", "aac", kSecond, kSecond + 2'048},
        FormatCase{"mp3", "-c:a libmp3lame -b:a 192k -f mp3", "mp3", kSecond, kSecond},
        FormatCase{"mp2", "-c:a mp2 -b:a 192k -f mp2", "mp2", kSecond, kSecond + 1'152},
        FormatCase{"ogg_vorbis", "-c:a libvorbis -f ogg", "ogg", kSecond - 256, kSecond},
        FormatCase{"ogg_flac", "-c:a flac -f ogg", "oga", kSecond, kSecond},
        FormatCase{"mkv_vorbis", "-c:a libvorbis -f matroska", "mkv", kSecond, kSecond + 2'048},
        FormatCase{"mkv_flac", "-c:a flac -f matroska", "mkv", kSecond, kSecond},
        FormatCase{"webm_vorbis", "-c:a libvorbis -f webm", "webm", kSecond, kSecond + 2'048}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(DecodeAudio, Pcm16WavDecodesExactlyWithoutResampling) {
  std::vector<std::int16_t> samples;
  for (int i = 0; i < 1'000; ++i) {
    samples.push_back(static_cast<std::int16_t>(i * 37 - 18'000));
    samples.push_back(static_cast<std::int16_t>(-i * 29 + 9'000));
  }
  samples[0] = -32'768;
  samples[1] = 32'767;
  auto audio = decode_audio(testing::wav16(samples, 2, 44'100));
  ASSERT_TRUE(audio.ok()) << audio.error().reply_text();
  ASSERT_EQ(audio.value().left.size(), 1'000u);
  for (std::size_t i = 0; i < 1'000; ++i) {
    ASSERT_EQ(audio.value().left[i], samples[2 * i] / 32'768.0f) << i;
    ASSERT_EQ(audio.value().right[i], samples[2 * i + 1] / 32'768.0f) << i;
  }
}

TEST(DecodeAudio, MonoIsDuplicatedAndSurroundKeepsFrontLeftAndRight) {
  auto mono = decode_audio(ffmpeg("-f lavfi -i 'sine=frequency=440:sample_rate=44100:duration=0.5' -f flac", "flac"));
  ASSERT_TRUE(mono.ok()) << mono.error().reply_text();
  EXPECT_EQ(mono.value().left.size(), 22'050u);
  EXPECT_EQ(mono.value().left, mono.value().right);
  EXPECT_GT(rms(mono.value().left), 0.05);

  // Six channels, each with its own level: 0.1 (front left), 0.2 (front right), 0.3, ...
  auto surround = decode_audio(ffmpeg(
      "-f lavfi -i 'aevalsrc=0.1|0.2|0.3|0.4|0.5|0.6:s=44100:d=0.25:c=5.1' -c:a pcm_s16le -f wav", "wav"));
  ASSERT_TRUE(surround.ok()) << surround.error().reply_text();
  ASSERT_EQ(surround.value().left.size(), 11'025u);
  EXPECT_NEAR(surround.value().left[100], 0.1, 1e-3);
  EXPECT_NEAR(surround.value().right[100], 0.2, 1e-3);
}

TEST(DecodeAudio, ResamplesTo44100AtTheRightLengthAndTime) {
  // An impulse at sample 24,000 of a 48 kHz file of 480,000 frames.
  std::vector<std::int16_t> samples(2 * 480'000, 0);
  samples[2 * 24'000] = 16'384;
  samples[2 * 24'000 + 1] = -16'384;
  auto audio = decode_audio(testing::wav16(samples, 2, 48'000));
  ASSERT_TRUE(audio.ok()) << audio.error().reply_text();
  ASSERT_EQ(audio.value().left.size(), 441'000u);
  const auto& left = audio.value().left;
  std::size_t peak = 0;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (std::abs(left[i]) > std::abs(left[peak])) peak = i;
  }
  EXPECT_EQ(peak, 22'050u);  // 24,000 × 44,100 / 48,000
  EXPECT_GT(left[peak], 0.3f);
  EXPECT_LT(audio.value().right[peak], -0.3f);

}

// Files that hold no sound, or not a song's: an error each, before any memory is reserved for
// what they declare, never an empty or endless success.
TEST(DecodeAudio, RefusesWhatCannotBeASong) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string error;
  };
  const std::string rates = " Hz, where a song has 4000 to 192000 Hz";
  const Case cases[] = {
      {"no frames", testing::wav16({}, 2, 44'100), "no sound: the audio track holds no samples that can be decoded"},
      {"no frames at 48 kHz", testing::wav16({}, 2, 48'000),
       "no sound: the audio track holds no samples that can be decoded"},
      // 88 KB declaring 8 Hz would be 46 minutes of audio at 44.1 kHz.
      {"8 Hz", testing::wav16(std::vector<std::int16_t>(44'000, 1'000), 1, 8), "unsupported sample rate: 8" + rates},
      {"3999 Hz", testing::wav16(std::vector<std::int16_t>(2'000, 1'000), 1, 3'999),
       "unsupported sample rate: 3999" + rates},
      {"1 MHz", testing::wav16(std::vector<std::int16_t>(2'000, 1'000), 1, 1'000'000),
       "unsupported sample rate: 1000000" + rates},
      {"384 kHz", testing::wav16(std::vector<std::int16_t>(2'000, 1'000), 1, 384'000),
       "unsupported sample rate: 384000" + rates},
  };
  for (const Case& c : cases) {
    auto audio = decode_audio(c.bytes);
    ASSERT_FALSE(audio.ok()) << c.name;
    EXPECT_EQ(audio.error().reply_text(), c.error) << c.name;
  }
  // The lowest and highest rates a song has still decode.
  for (int rate : {4'000, 192'000}) {
    auto audio = decode_audio(testing::wav16(std::vector<std::int16_t>(2 * rate / 10, 1'000), 2, rate));
    ASSERT_TRUE(audio.ok()) << rate << ": " << audio.error().reply_text();
    EXPECT_EQ(audio.value().left.size(), 4'410u) << rate;
  }
}

// The duration limit holds whether the file declares its length or not: a FLAC stream whose
// header gives no sample count is stopped while it decodes.
TEST(DecodeAudio, StopsAtTheDurationLimit) {
  const Bytes declared = ffmpeg("-f lavfi -i 'sine=frequency=440:sample_rate=8000:duration=5' -c:a flac -f flac", "flac");
  Bytes undeclared = declared;
  // STREAMINFO follows "fLaC" and its 4-byte block header; its 36-bit sample count ends the
  // block's first 18 bytes: bits 4-7 of byte 13 and bytes 14 to 17.
  ASSERT_EQ(std::string(undeclared.begin(), undeclared.begin() + 4), "fLaC");
  auto set_count = [](Bytes& bytes, std::uint64_t count) {
    bytes[8 + 13] = static_cast<std::uint8_t>((bytes[8 + 13] & 0xF0) | ((count >> 32) & 0x0F));
    for (int i = 0; i < 4; ++i) bytes[8 + 14 + i] = static_cast<std::uint8_t>(count >> (8 * (3 - i)));
  };
  set_count(undeclared, 0);
  // Five seconds that declare two hours are refused at once, under the default limit of one hour.
  Bytes two_hours = declared;
  set_count(two_hours, 8'000ull * 7'200);
  auto refused = decode_audio(two_hours);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().reply_text(), "the song is longer than one hour, the longest this application separates");

  for (const Bytes* bytes : std::vector<const Bytes*>{&declared, &undeclared}) {
    auto stopped = decode_audio(*bytes, 2);
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().reply_text(), "the song is longer than 2 seconds, the longest this application separates");
    auto whole = decode_audio(*bytes, 10);
    ASSERT_TRUE(whole.ok()) << whole.error().reply_text();
    EXPECT_EQ(whole.value().left.size(), 5u * 44'100u);
  }
}

TEST(DecodeAudio, AdtsAt48kHzTakesItsRateFromTheStream) {
  auto audio = decode_audio(ffmpeg(
      "-f lavfi -i 'sine=frequency=1000:sample_rate=48000:duration=2' -c:a aac -ac 2 -f adts", "aac"));
  ASSERT_TRUE(audio.ok()) << audio.error().reply_text();
  // 2 s at 48 kHz is 88,200 frames at 44.1 kHz, plus the encoder's priming and padding.
  EXPECT_GE(audio.value().left.size(), 88'200u);
  EXPECT_LE(audio.value().left.size(), 88'200u + 3'000u);
}

TEST(DecodeAudio, Mp3GaplessLengthIsExactAtEveryRate) {
  for (int rate : {44'100, 48'000}) {
    auto audio = decode_audio(ffmpeg("-f lavfi -i 'sine=frequency=440:sample_rate=" + std::to_string(rate) +
                                         ":duration=1.3' -c:a libmp3lame -f mp3",
                                     "mp3"));
    ASSERT_TRUE(audio.ok()) << audio.error().reply_text();
    EXPECT_EQ(audio.value().left.size(), 57'330u) << rate;  // 1.3 s at 44.1 kHz
  }
}

TEST(DecodeAudio, VideoStreamsAreSkipped) {
  auto audio = decode_audio(ffmpeg("-f lavfi -i testsrc=size=64x48:rate=10:duration=1 " + kStereoSecond +
                                       "-map 0:v -map 1:a -c:v mpeg4 -c:a aac -f mp4",
                                   "mp4"));
  ASSERT_TRUE(audio.ok()) << audio.error().reply_text();
  EXPECT_EQ(audio.value().left.size(), kSecond);
  EXPECT_NEAR(rms(audio.value().left, 4'410, 39'690), 0.5 / std::sqrt(2.0), 0.02);

  auto only_video =
      decode_audio(ffmpeg("-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v mpeg4 -f mp4", "mp4"));
  ASSERT_FALSE(only_video.ok());
  EXPECT_EQ(only_video.error().reply_text(), "no audio track");
}

TEST(DecodeAudio, MpegLayerOneDecodes) {
  // 10 frames of 384 samples at 44.1 kHz, stereo (made by make_layer1.py).
  auto audio = decode_audio(testing::read_file(testing::testdata("layer1.mp1")));
  ASSERT_TRUE(audio.ok()) << audio.error().reply_text();
  EXPECT_EQ(audio.value().left.size(), 3'840u);
}

TEST(DecodeAudio, RefusesWhatItDoesNotSupport) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string error;
  };
  const Case cases[] = {
      {"ogg opus", ffmpeg(kStereoSecond + "-c:a libopus -f ogg", "opus"), "unsupported codec: opus"},
      {"webm opus", ffmpeg(kStereoSecond + "-c:a libopus -f webm", "webm"), "unsupported codec: opus"},
      {"avi pcm", ffmpeg(kStereoSecond + "-c:a pcm_s16le -f avi", "avi"),
       "unsupported format: the file is not a supported audio or video file"},
      {"ac3 in mkv", ffmpeg(kStereoSecond + "-c:a ac3 -f matroska", "mkv"), "unsupported codec: ac3"},
      {"text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'},
       "unsupported format: the file is not a supported audio or video file"},
      {"empty", Bytes{}, "unsupported format: the file is not a supported audio or video file"},
  };
  for (const Case& c : cases) {
    auto audio = decode_audio(c.bytes);
    ASSERT_FALSE(audio.ok()) << c.name;
    EXPECT_EQ(audio.error().reply_text(), c.error) << c.name;
  }
}

TEST(DecodeAudio, TruncatedFileDecodesWhatItCan) {
  struct Case {
    const char* name;
    std::string args;
    const char* extension;
  };
  const Case cases[] = {
      {"wav", "-c:a pcm_s16le -f wav", "wav"},
      {"mp3", "-c:a libmp3lame -f mp3", "mp3"},
      {"flac", "-c:a flac -f flac", "flac"},
      {"ogg vorbis", "-c:a libvorbis -f ogg", "ogg"},
  };
  // Four seconds, cut in the middle: the headers are whole, the audio stops well before its end.
  for (const Case& c : cases) {
    Bytes whole = ffmpeg("-f lavfi -i 'aevalsrc=0.5*sin(2*PI*440*t)|0.25*sin(2*PI*880*t):s=44100:d=4' " + c.args,
                         c.extension);
    whole.resize(whole.size() / 2);
    auto audio = decode_audio(whole);
    ASSERT_TRUE(audio.ok()) << c.name << ": " << audio.error().reply_text();
    EXPECT_GT(audio.value().left.size(), kSecond / 2) << c.name;
    EXPECT_LT(audio.value().left.size(), kSecond * 3) << c.name;
  }
}

// A packet of malformed data is dropped; any other failure of the decoder ends the decode with
// its error, since dropping would shorten the song without a word. The AAC decoder reports the
// wiped stretch as a feature it does not support.
TEST(DecodeAudio, CorruptPacketsAreSkippedAndOtherFailuresEndTheDecode) {
  struct Case {
    const char* args;
    std::string error;  // empty: decodes, shorter by the dropped packets
  };
  const Case cases[] = {
      {"-c:a libmp3lame -f mp3", ""},
      {"-c:a flac -f flac", ""},
      {"-c:a aac -f adts", "unsupported or damaged file: the audio decoder stopped at a feature it does not support"},
  };
  for (const Case& c : cases) {
    Bytes bytes = ffmpeg("-f lavfi -i 'aevalsrc=0.5*sin(2*PI*440*t)|0.25*sin(2*PI*880*t):s=44100:d=4' " +
                             std::string(c.args),
                         "bin");
    // Wipe a stretch in the middle of the stream.
    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 600; ++i) bytes[i] = 0;
    auto audio = decode_audio(bytes);
    if (!c.error.empty()) {
      ASSERT_FALSE(audio.ok()) << c.args;
      EXPECT_EQ(audio.error().reply_text(), c.error) << c.args;
      continue;
    }
    ASSERT_TRUE(audio.ok()) << c.args << ": " << audio.error().reply_text();
    EXPECT_GT(audio.value().left.size(), 5 * kSecond / 2) << c.args;
    EXPECT_LE(audio.value().left.size(), 4 * kSecond + 2'048) << c.args;
  }
}

TEST(FillResamplerChunk, CopiesThenPadsWithZeros) {
  StereoAudio audio{{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}};
  auto chunk = fill_resampler_chunk(audio, 3, 4);
  EXPECT_EQ(chunk[0], (std::vector<float>{4, 5, 0, 0}));
  EXPECT_EQ(chunk[1], (std::vector<float>{9, 10, 0, 0}));
  auto beyond = fill_resampler_chunk(audio, 9, 4);
  EXPECT_EQ(beyond[0], std::vector<float>(4, 0.0f));
  EXPECT_EQ(beyond[1], std::vector<float>(4, 0.0f));
}

}  // namespace
}  // namespace mlq
