/*
 * Drives the align command from an encoded request to its reply text, against small model fixtures
 * and synthetic audio. A test puts samples and lyrics through Harness, which packs them into a
 * request, hands it to invoke_handler and waits on a future for the answer; the job runs with the
 * openers that Fixtures supplies. The open counters and the engine's cached aligner and tokenizer
 * then show whether a pipeline was built, reused or dropped after a failure. Every Harness has its
 * own engine, so nothing cached there passes from one test to the next.
 */
#include "lib/align_job.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>

#include "lib/command.hpp"
#include "lib/engine.hpp"
#include "models/error.hpp"
#include "tovrin/tokenizer.hpp"

namespace mlq {
namespace {

// Throws when the file can't be opened, so a missing fixture shows up by name and not as an empty
// model. The braces pick the vector's iterator-range constructor, and the stream iterators read
// raw bytes without skipping whitespace.
std::vector<std::uint8_t> fixture(const std::string& relative) {
  std::ifstream in(std::string(MLQ_SOURCE_DIR) + "/qalun/testdata/" + relative, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + relative);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Words the fixture segmenter cuts apart: "នេះ", "តែ" and the full stop "។".
const std::string kNih = "\u1793\u17C1\u17C7";
const std::string kTae = "\u178F\u17C2";
const std::string kKhan = "\u17D4";

// Drops emitted events and reports them as sent; these tests look at replies and at the engine,
// not at events.
class TestApp final : public AppContext {
 public:
  Engine& engine() override { return engine_; }
  bool emit(std::string_view, const nlohmann::ordered_json&) override { return true; }

 private:
  Engine engine_;
};

// The fixture models, counting how often each is opened.
struct Fixtures {
  // Atomic because the openers may run on the runtime's workers while the test thread reads the
  // counts.
  std::atomic<int> acoustic_opens{0};
  std::atomic<int> segmenter_opens{0};
  std::atomic<int> fsa_opens{0};
  std::atomic<unsigned> processors{3};
  bool own_threads = true;  // false: the shared pools, as the stored models use
  // Empty means the fixture file. Tests assign a lambda to inject bad bytes or an exception, and
  // nullptr to go back.
  std::function<std::vector<std::uint8_t>()> segmenter_override;
  std::string acoustic_file = "acoustic/frames.onnx";

  // The lambdas keep a pointer to this object and read its fields when they are called, so the
  // object must outlive the returned models, and a file or override changed between two aligns
  // takes effect at the next open.
  AlignerModels models() {
    AlignerModels m;
    m.acoustic = [this] {
      ++acoustic_opens;
      return fixture(acoustic_file);
    };
    m.segmenter = [this] {
      ++segmenter_opens;
      return segmenter_override ? segmenter_override() : fixture("segment/segment.crfsuite");
    };
    m.lexicon = [] { return kNih + "\tka\n" + kTae + "\tta\n"; };
    m.tokenizer_fsa = [this] {
      ++fsa_opens;
      return fixture("g2p/g2p.fst");
    };
    if (own_threads) m.processors = [this] { return processors.load(); };
    return m;
  }
};

struct Harness {
  std::shared_ptr<TestApp> app = std::make_shared<TestApp>();
  Runtime runtime{2};
  Fixtures fixtures;
  // Declared after fixtures, which it reaches through this. The closure holds the harness's
  // address, so a Harness must not be copied or moved. Each align asks for a new set of openers,
  // but a pipeline that was kept does not call them again, as the counters show.
  std::shared_ptr<CommandJobs> jobs = [this] {
    auto j = std::make_shared<CommandJobs>();
    j->align = [this](AppHandle a, std::vector<float> samples, std::string text) {
      return align_job_with(std::move(a), std::move(samples), std::move(text), fixtures.models());
    };
    return j;
  }();

  // The reply of one align command: "json:..." or "error:...".
  std::string align(const std::vector<float>& samples, const std::string& lyrics) {
    return reply_text(send(samples, lyrics));
  }

  // Turns every outcome into a string, so one comparison covers success, failure and silence. The
  // valid() check comes first because waiting on a default-constructed future is undefined; the
  // time limit makes a lost reply a failed test and not a hang.
  static std::string reply_text(std::future<Reply> future) {
    if (!future.valid()) return "not a command";
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return "no reply";
    const Reply reply = future.get();
    if (auto* json = std::get_if<JsonReply>(&reply)) return "json:" + json->text;
    if (auto* error = std::get_if<ErrorReply>(&reply)) return "error:" + error->text;
    return "bytes";
  }

  // Gives an invalid future when invoke_handler does not take the command, which reply_text
  // reports as "not a command". The promise is shared with the reply closure, so it is still there
  // when the reply comes after send has returned.
  std::future<Reply> send(const std::vector<float>& samples, const std::string& lyrics) {
    Bytes body(samples.size() * 4);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      std::uint32_t bits;
      std::memcpy(&bits, &samples[i], 4);
      // Samples travel as little-endian 32-bit floats whatever the host's byte order: 1.0f has the
      // bits 0x3F800000 and goes out as 00 00 80 3F.
      for (int b = 0; b < 4; ++b) body[4 * i + b] = static_cast<std::uint8_t>(bits >> (8 * b));
    }
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    CommandRequest request{"align", std::move(body), {{"x-text", percent_encode(lyrics)}},
                           ReplyChannel([promise](Reply r) { promise->set_value(std::move(r)); })};
    if (!invoke_handler(CommandContext{app, &runtime, jobs}, std::move(request))) return {};
    return future;
  }

  // Keeps the characters that JavaScript's encodeURIComponent keeps, and escapes UTF-8 lyrics and
  // line breaks so that they can travel in a header. The loop variable is unsigned so that c >> 4
  // stays within the 16 digits: byte 0xE1 becomes %E1, a line feed %0A.
  static std::string percent_encode(const std::string& text) {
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
};

// Audio for the frame model (frame f favours the channel held by sample 320 f + 319), from runs
// of (channel, frames).
std::vector<float> audio_of(const std::vector<std::pair<std::size_t, std::size_t>>& runs) {
  std::vector<float> audio;
  for (auto [channel, count] : runs) {
    for (std::size_t i = 0; i < count; ++i) {
      // 319 zeros and then the channel number make one 320-sample frame, so the run {9, 5} adds
      // 1600 samples that favour channel 9 for five frames.
      audio.insert(audio.end(), 319, 0.0f);
      audio.push_back(static_cast<float>(channel));
    }
  }
  return audio;
}

const std::vector<float>& two_words() {
  // blank 10, k 5, a 5, blank 10, | 2, blank 10, t 5, a 5, blank 8: 60 frames of 20 ms.
  static const auto audio = audio_of({{33, 10}, {9, 5}, {1, 5}, {33, 10}, {31, 2}, {33, 10}, {17, 5}, {1, 5}, {33, 8}});
  return audio;
}

TEST(AlignCommand, AnswersWithTheWordsAndTheirTimes) {
  Harness h;
  // The words sound in frames 10 to 19 and 42 to 51, with the separator in 30 and 31. The first
  // word's end, 0.5 s, is frame 25, the middle of the blanks 20 to 29; the second starts at 0.74
  // s, frame 37, the middle of the blanks 32 to 41. The outer blanks go to the words, hence 0.0
  // and 1.2.
  const std::string want = "json:[{\"text\":\"" + kNih + "\",\"start\":0.0,\"end\":0.5},{\"text\":\"" + kTae +
                           "\",\"start\":0.74,\"end\":1.2}]";
  EXPECT_EQ(h.align(two_words(), kNih + kTae), want);
  // Line endings do not matter, nor blank lines.
  EXPECT_EQ(h.align(two_words(), kNih + "\r\n" + kTae + "\r\n"), want);
  EXPECT_EQ(h.align(two_words(), kNih + "\n\n  \n" + kTae + "\n"), want);
}

TEST(AlignCommand, WordWithoutPronunciationJoinsTheWordBefore) {
  Harness h;
  // The first full stop opens the second line, yet it joins the word on the line before, so a line
  // break does not stop the joining. The times equal those without full stops: the added text
  // takes no frames.
  const std::string reply = h.align(two_words(), kNih + "\n" + kKhan + kTae + kKhan);
  EXPECT_EQ(reply, "json:[{\"text\":\"" + kNih + kKhan + "\",\"start\":0.0,\"end\":0.5},{\"text\":\"" + kTae + kKhan +
                       "\",\"start\":0.74,\"end\":1.2}]");
}

TEST(AlignCommand, ErrorTexts) {
  Harness h;
  struct Case {
    std::vector<float> audio;
    std::string lyrics;
    std::string reply;
  };
  // The two cases without audio show the order of the checks: a lone full stop fails on the
  // transcript, a real word on the audio. 100 samples are less than one 320-sample frame, so no
  // emissions come out. In the last case four frames meet five states: k, a, the separator, t, a.
  const std::vector<Case> cases = {
      {two_words(), "", "error:the transcript has no pronounceable words"},
      {two_words(), " \n\t\r\n", "error:the transcript has no pronounceable words"},
      {{}, kKhan, "error:the transcript has no pronounceable words"},
      {{}, kNih, "error:no audio"},
      {std::vector<float>(100, 0.0f), kNih, "error:empty emission matrix"},
      {audio_of({{33, 4}}), kNih + kTae, "error:audio is too short for the transcript: 4 frames < 5 required CTC states"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.align(c.audio, c.lyrics), c.reply) << c.lyrics;
  // The pipeline was built once and kept through the failures.
  EXPECT_EQ(h.fixtures.acoustic_opens.load(), 1);
}

TEST(AlignCommand, AlignsSentTogetherAreBothAnsweredFromOneBuild) {
  Harness h;
  // Both requests go out before either reply is awaited, and the runtime has two workers, so the
  // second can arrive while the first is still building. One open of the acoustic model and one of
  // the tokenizer show that they shared the build.
  auto first = h.send(two_words(), kNih + kTae);
  auto second = h.send(two_words(), kNih + "\n" + kTae);
  const std::string a = Harness::reply_text(std::move(first));
  const std::string b = Harness::reply_text(std::move(second));
  EXPECT_TRUE(a.starts_with("json:[{")) << a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(h.fixtures.acoustic_opens.load(), 1);
  EXPECT_EQ(h.fixtures.fsa_opens.load(), 1);
}

TEST(AlignCommand, AcousticModelErrorTexts) {
  struct Case {
    const char* model;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"acoustic/vocab33.onnx", "error:model produced 33 channels, expected 34"},
      // The runtime's message, then the same message again as the error's cause.
      {"acoustic/int_output.onnx", "error:onnxruntime: output is not a float tensor: output is not a float tensor"},
  };
  for (const auto& c : cases) {
    Harness h;
    h.fixtures.acoustic_file = c.model;
    EXPECT_EQ(h.align(two_words(), kNih), c.reply) << c.model;
  }
  Harness h;
  h.fixtures.acoustic_file = "g2p/g2p.fst";  // not an ONNX model: the build fails with the runtime's text
  const std::string reply = h.align(two_words(), kNih);
  EXPECT_TRUE(reply.starts_with("error:") && reply.size() > 6) << reply;
  // The failed build left nothing in the engine, so a later align would start a new one.
  EXPECT_EQ(h.app->engine().aligner, nullptr);
}

TEST(AlignJob, AFailedBuildIsNotKept) {
  Harness h;
  h.fixtures.segmenter_override = [] { return std::vector<std::uint8_t>{1, 2, 3}; };
  const std::string failed = h.align(two_words(), kNih);
  EXPECT_TRUE(failed.starts_with("error:")) << failed;
  EXPECT_EQ(h.app->engine().aligner, nullptr);
  h.fixtures.segmenter_override = nullptr;
  EXPECT_TRUE(h.align(two_words(), kNih).starts_with("json:[{"));
  EXPECT_EQ(h.fixtures.acoustic_opens.load(), 2);  // the whole build ran again, acoustic model first
  EXPECT_TRUE(h.align(two_words(), kTae).starts_with("json:[{"));
  // The third align adds no opens: the pipeline built by the second one was kept.
  EXPECT_EQ(h.fixtures.acoustic_opens.load(), 2);
  EXPECT_EQ(h.fixtures.segmenter_opens.load(), 2);
}

TEST(AlignJob, MissingModelIsTheJobsErrorOtherStoreFaultsEndItAbnormally) {
  Harness h;
  // A missing model reaches the reply with the bare text of the exception. A corrupt one, injected
  // further down, is answered with "task " in front, as a job that ended abnormally.
  h.fixtures.segmenter_override = [] () -> std::vector<std::uint8_t> {
    throw models::ModelError(models::ModelErrorKind::Missing, "segmenter.crfsuite");
  };
  const std::string missing = h.align(two_words(), kNih);
  EXPECT_EQ(missing, "error:" + std::string(models::ModelError(models::ModelErrorKind::Missing, "segmenter.crfsuite").what()));
  h.fixtures.segmenter_override = [] () -> std::vector<std::uint8_t> {
    throw models::ModelError(models::ModelErrorKind::Corrupt, "invalid block type");
  };
  const std::string corrupt = h.align(two_words(), kNih);
  EXPECT_TRUE(corrupt.starts_with("error:task ")) << corrupt;
  EXPECT_NE(corrupt.find("embedded model is corrupt"), std::string::npos) << corrupt;
  // The application goes on, and the next align builds the pipeline.
  h.fixtures.segmenter_override = nullptr;
  EXPECT_TRUE(h.align(two_words(), kNih).starts_with("json:[{"));
}

TEST(AlignJob, ReusesATokenizerBuiltBefore) {
  Harness h;
  auto first = shared_tokenizer(h.app->engine(), [] { return fixture("g2p/g2p.fst"); });
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(h.align(two_words(), kNih).starts_with("json:[{"));
  // The job opened no tokenizer model: it took the one that shared_tokenizer had stored in the
  // engine.
  EXPECT_EQ(h.fixtures.fsa_opens.load(), 0);
  // This loader would throw if it ran, so success and an equal address prove that the stored
  // tokenizer came back.
  auto again = shared_tokenizer(h.app->engine(), [] () -> std::vector<std::uint8_t> { throw std::logic_error("not opened"); });
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value().get(), first.value().get());
}

TEST(SharedTokenizer, AFailedBuildLeavesTheCellUnset) {
  Engine engine;
  // The error must name the g2p model and leave the engine's cell empty, which is what lets the
  // second call succeed with good bytes. engine.tokenizer.get() points to the stored handle and is
  // null while unset, so the last check goes through two get() calls.
  auto bad = shared_tokenizer(engine, [] { return std::vector<std::uint8_t>{0, 1, 2}; });
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().message.starts_with("g2p model: ")) << bad.error().message;
  EXPECT_EQ(engine.tokenizer.get(), nullptr);
  auto good = shared_tokenizer(engine, [] { return fixture("g2p/g2p.fst"); });
  ASSERT_TRUE(good.ok());
  ASSERT_NE(engine.tokenizer.get(), nullptr);
  EXPECT_EQ(engine.tokenizer.get()->get(), good.value().get());
}

TEST(AlignJob, ThreadCount) {
  // Zero means an unknown processor count and falls back to 4; 12 is used as it stands.
  EXPECT_EQ(acoustic_threads(0), 4u);
  EXPECT_EQ(acoustic_threads(12), 12u);
  Harness h;
  h.fixtures.processors = 0;  // unknown: the acoustic model still builds (with 4 threads)
  EXPECT_TRUE(h.align(two_words(), kNih).starts_with("json:[{"));
  Harness shared;
  shared.fixtures.own_threads = false;  // the process-wide pools
  EXPECT_TRUE(shared.align(two_words(), kNih).starts_with("json:[{"));
}

TEST(AlignedSegments, ActualTimesAndJsonForm) {
  std::vector<align::AlignedWord> words(2);
  // The output takes the second pair of times, 1.5 and 2.25, not 0.0 and 3.0. JSON has no NaN or
  // infinity, and nlohmann writes both as null, as the second word shows.
  words[0] = {"a", 0.0, 3.0, 1.5, 2.25, 0.5f};
  words[1] = {"b", 3.0, 4.0, std::nan(""), std::numeric_limits<double>::infinity(), 0.5f};
  const auto segments = to_aligned_segments(std::move(words));
  EXPECT_EQ(segments_to_json(segments).dump(), R"([{"text":"a","start":1.5,"end":2.25},{"text":"b","start":null,"end":null}])");
}

}  // namespace
}  // namespace mlq
