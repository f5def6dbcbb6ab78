/*
 * Runs short transcripts against synthetic audio whose frame-by-frame symbols are known in
 * advance, so expected word times can be worked out by hand. The aligner tests share one pipeline
 * built from fixture files and a three-entry lexicon. Each audio is spelled out as runs of
 * vocabulary ids, expanded to 320 samples a frame; at 16,000 samples a second a frame lasts 20 ms,
 * so a boundary at frame f is expected at f * 0.02 s. The remaining tests cover the symbol tables
 * and the error texts without any audio.
 */
#include "align/pipeline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "align/test_support.hpp"

namespace mlq::align {
namespace {

using testing::frame_audio;
using testing::read_fixture;

// The words of the fixture segmenter used below: "នេះ" and "តែ" (and "។" as a word of its own).
const std::string kNih = "\u1793\u17C1\u17C7";
const std::string kTae = "\u178F\u17C2";
const std::string kKhan = "\u17D4";

// One entry per line: the word, a tab, its pronunciation. kKhan is left out on purpose, as the
// tests need a word without a pronunciation, and "bar" carries the separator symbol inside its
// pronunciation.
const std::string kLexicon = kNih + "\tka\n" + kTae + "\tta\nbar\tf|r\n";

// Loads the three fixtures and joins them with the lexicon. Failures are thrown because
// googletest's ASSERT macros need a function returning void; an exception still fails the calling
// test with the loader's own message.
Pipeline make_pipeline(const std::string& lexicon = kLexicon) {
  auto model = AcousticModel::from_bytes(read_fixture("acoustic/frames.onnx"), 1);
  if (!model.ok()) throw std::runtime_error(model.error().message);
  auto segmenter = text::Segmenter::from_bytes(read_fixture("segment/segment.crfsuite"));
  if (!segmenter.ok()) throw std::runtime_error(segmenter.error().message());
  auto tokenizer = load_g2p_model(read_fixture("g2p/g2p.fst"));
  if (!tokenizer.ok()) throw std::runtime_error(tokenizer.error().message());
  auto shared = std::make_shared<const tok::Tokenizer>(std::move(tokenizer.value()));
  return Pipeline(std::move(model.value()), std::move(segmenter.value()), G2pConverter(lexicon, shared));
}

// The pipeline is built on the first call and reused by later tests, so the fixtures load once. It
// is handed out as const because tests share it; if building throws, the next call tries again.
const Pipeline& pipeline() {
  static const Pipeline p = make_pipeline();
  return p;
}

// Frames for the frame model: runs of (channel, count).
std::vector<float> audio_of(const std::vector<std::pair<std::size_t, std::size_t>>& runs) {
  // Expands the runs to one channel id per frame: {{9, 2}, {1, 1}} becomes 9, 9, 1.
  std::vector<std::size_t> frames;
  for (auto [channel, count] : runs) frames.insert(frames.end(), count, channel);
  // At 320 samples per listed frame, the audio ends exactly with the list and frame_audio never
  // has to fill in its default channel.
  return frame_audio(frames, frames.size() * 320);
}

TEST(Vocabulary, PhonemeIds) {
  EXPECT_EQ(phonemes_to_ids("ka.ta"), (std::vector<std::size_t>{9, 1, 0, 17, 1}));
  // Symbols are matched per code point, not per byte: U+02D0 takes two bytes in UTF-8 but yields a
  // single 32, the id for anything outside the vocabulary, just like "x".
  EXPECT_EQ(phonemes_to_ids("|\u014B\u0294x\u02D0"), (std::vector<std::size_t>{31, 21, 30, 32, 32}));
  EXPECT_EQ(phonemes_to_ids(""), std::vector<std::size_t>{});
  const std::vector<std::size_t> ids = {0, 31, 32, 33, 22};
  EXPECT_EQ(ids_to_symbols(ids), (std::vector<std::string>{".", "|", "[UNK]", "[PAD]", "\u0251"}));
  // Stops before the separator, which is checked above, and the bracketed names, which are several
  // characters long and so have no single code point to look up.
  for (std::size_t id = 0; id < 31; ++id) EXPECT_EQ(phonemes_to_ids(VOCAB[id]), std::vector<std::size_t>{id});
}

TEST(AlignTranscript, KnownWordTimes) {
  // blank 10, k 5, a 5, blank 10, | 2, blank 10, t 5, a 5, blank 8: 60 frames of 20 ms.
  const auto audio = audio_of({{33, 10}, {9, 5}, {1, 5}, {33, 10}, {31, 2}, {33, 10}, {17, 5}, {1, 5}, {33, 8}});
  auto result = align_transcript(pipeline(), audio, kNih + kTae);
  ASSERT_TRUE(result.ok()) << result.error().message();
  const auto& words = result.value();
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].text, kNih);
  EXPECT_EQ(words[1].text, kTae);
  // "k" is first heard at frame 10, or 0.2 s, yet the word starts at 0: the first word takes the
  // leading blank.
  EXPECT_DOUBLE_EQ(words[0].actual_start, 0.0);
  // The blank covers frames 20 to 29, so its middle is frame 25, and 25 * 0.02 = 0.5.
  EXPECT_DOUBLE_EQ(words[0].actual_end, 0.5);    // the middle of the blank after "a"
  EXPECT_DOUBLE_EQ(words[1].actual_start, 0.74);  // the middle of the blank after "|"
  EXPECT_DOUBLE_EQ(words[1].actual_end, 1.2);     // the last word takes the trailing blank
  EXPECT_DOUBLE_EQ(words[0].start, 0.0);
  EXPECT_DOUBLE_EQ(words[0].end, 0.74);  // slots touch
  EXPECT_DOUBLE_EQ(words[1].start, 0.74);
  EXPECT_DOUBLE_EQ(words[1].end, 1.2);
  for (const auto& w : words) {
    EXPECT_GT(w.score, 0.5f);  // the frame model is not sharp
    EXPECT_LE(w.score, 1.0f);
  }
}

TEST(AlignTranscript, LineEndingsAndBlankLines) {
  // No run favours the separator here, and times are not compared: the transcripts differ only in
  // line breaks and blank lines, which must leave the same two words.
  const auto audio = audio_of({{33, 10}, {9, 5}, {1, 5}, {33, 10}, {17, 5}, {1, 5}, {33, 10}});
  std::vector<std::string> reference;
  for (const std::string& transcript : {kNih + "\n" + kTae + "\n", kNih + "\r\n" + kTae + "\r\n", kNih + "\r\n\r\n \t\n" + kTae,
                                       "\n  \n" + kNih + "\n" + kTae}) {
    auto result = align_transcript(pipeline(), audio, transcript);
    ASSERT_TRUE(result.ok()) << result.error().message();
    std::vector<std::string> texts;
    for (const auto& w : result.value()) texts.push_back(w.text);
    EXPECT_EQ(texts, (std::vector<std::string>{kNih, kTae}));
  }
}

TEST(AlignTranscript, WordWithoutPronunciationJoinsTheWordBefore) {
  const auto audio = audio_of({{33, 10}, {9, 5}, {1, 5}, {33, 10}, {17, 5}, {1, 5}, {33, 10}});
  // "។" has no pronunciation: it joins "តែ" on its line, and "នេះ" across the line break; a
  // leading one is dropped.
  auto result = align_transcript(pipeline(), audio, kKhan + kNih + "\n" + kKhan + kTae + kKhan);
  ASSERT_TRUE(result.ok()) << result.error().message();
  ASSERT_EQ(result.value().size(), 2u);
  EXPECT_EQ(result.value()[0].text, kNih + kKhan);
  EXPECT_EQ(result.value()[1].text, kTae + kKhan);
}

TEST(AlignTranscript, BarInsidePronunciationIsNoWordBoundary) {
  // "bar" is pronounced "f|r": the "|" must not split the word and shift "តែ" onto wrong times.
  const auto audio = audio_of({{33, 10}, {9, 5}, {1, 5}, {33, 4}, {31, 2}, {33, 4}, {4, 3}, {32, 3}, {15, 3},
                               {33, 4}, {31, 2}, {33, 4}, {17, 5}, {1, 5}, {33, 10}});
  // The runs start at frames 0, 10, 15, 20, 24, 26, 30, 33, 36, 39, 43, 45, 49, 54 and 59, and the
  // audio ends at 69. Between "f" and "r" it favours id 32 rather than 31, so the two real
  // separators are the runs at 24 and 43.
  auto result = align_transcript(pipeline(), audio, kNih + "\nbar\n" + kTae);
  ASSERT_TRUE(result.ok()) << result.error().message();
  const auto& words = result.value();
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[1].text, "bar");
  EXPECT_EQ(words[2].text, kTae);
  EXPECT_DOUBLE_EQ(words[1].actual_start, 28 * 0.02);  // middle of the blank after the first "|"
  EXPECT_DOUBLE_EQ(words[1].actual_end, 41 * 0.02);
  EXPECT_DOUBLE_EQ(words[2].actual_start, 47 * 0.02);
  EXPECT_DOUBLE_EQ(words[2].actual_end, 69 * 0.02);
}

TEST(AlignTranscript, Errors) {
  // One second of audio, 50 frames; with 33 in every sample, each frame favours the blank.
  const std::vector<float> second(16000, 33.0f);
  std::vector<float> not_finite = second;
  not_finite[8000] = std::numeric_limits<float>::quiet_NaN();
  not_finite[9000] = -std::numeric_limits<float>::infinity();
  // Samples too large for the frame model: its scores overflow on frames 3 and 4.
  std::vector<float> overflowing = second;
  // Sample 320 * f + 319 is the one the frame model reads for frame f, so exactly these two frames
  // are spoiled.
  overflowing[320 * 3 + 319] = 1e20f;
  overflowing[320 * 4 + 319] = -1e20f;
  struct Case {
    std::string transcript;
    std::vector<float> audio;
    std::string text;
  };
  // The order of the checks matters as well as the texts: a transcript without words is reported
  // even when the audio is empty. 100 samples do not fill one frame, hence the empty matrix. "ka"
  // and "ta" with a separator between them need 5 states, one more than 4 * 320 samples provide.
  // Sample 8000 lies at 8000 / 16000 = 0.50 s, and frame 3 at 3 * 0.02 = 0.06 s.
  const std::vector<Case> cases = {
      {"", second, "the transcript has no pronounceable words"},
      {"\n \t\r\n\n", {}, "the transcript has no pronounceable words"},  // before the audio is looked at
      {kKhan + "\n" + kKhan, second, "the transcript has no pronounceable words"},
      {kNih, {}, "no audio"},
      {kNih, std::vector<float>(100, 0.0f), "empty emission matrix"},
      {kNih + kTae, std::vector<float>(4 * 320, 0.0f), "audio is too short for the transcript: 4 frames < 5 required CTC states"},
      {kNih, not_finite, "the audio holds samples that are not finite numbers (2 of them, the first at 0.50 s)"},
      {kNih, overflowing,
       "the acoustic model's scores are not finite numbers in 2 of 50 frames, the first at 0.06 s: no word can be placed on them"},
  };
  for (const auto& c : cases) {
    auto result = align_transcript(pipeline(), c.audio, c.transcript);
    ASSERT_FALSE(result.ok()) << c.transcript;
    EXPECT_EQ(result.error().message(), c.text);
  }
}

TEST(AlignTranscript, OneWordSpansTheWholeAudio) {
  // 160,000 samples give 500 frames of the frame model: one word from 0 to exactly 10 s.
  std::vector<std::size_t> frames(500, 33);
  // "k" fills frames 200 to 209 and "a" 210 to 219; the long blanks on both sides must still go to
  // the only word.
  for (std::size_t f = 200; f < 220; ++f) frames[f] = f < 210 ? 9 : 1;
  auto result = align_transcript(pipeline(), frame_audio(frames, 160000), kNih);
  ASSERT_TRUE(result.ok()) << result.error().message();
  ASSERT_EQ(result.value().size(), 1u);
  EXPECT_EQ(result.value()[0].actual_start, 0.0);
  EXPECT_EQ(result.value()[0].actual_end, 10.0);
  EXPECT_EQ(result.value()[0].end, 10.0);
}

TEST(PipelineError, TextsAndCauses) {
  PipelineError ort{PipelineError::Kind::Model};
  ort.model = ModelError{ModelError::Kind::Ort, "bad input"};
  // The message puts the failing stage before the detail, while causes() returns the bare detail.
  EXPECT_EQ(ort.message(), "onnxruntime: bad input");
  EXPECT_EQ(ort.causes(), std::vector<std::string>{"bad input"});
  PipelineError g2p{PipelineError::Kind::G2p};
  g2p.g2p = G2pError{G2pError::Kind::Model, "x"};
  EXPECT_EQ(g2p.message(), "g2p: g2p model: x");
  PipelineError io{PipelineError::Kind::Io};
  io.detail = "disk";
  EXPECT_EQ(io.message(), "io: disk");
  EXPECT_TRUE(PipelineError{PipelineError::Kind::EmptyTranscript}.causes().empty());
}

}  // namespace
}  // namespace mlq::align
