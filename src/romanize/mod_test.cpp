#include "romanize/mod.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "align/g2p.hpp"
#include "lib/engine.hpp"
#include "lib/jobs.hpp"
#include "lib/test_app.hpp"
#include "models/error.hpp"
#include "text/khnormal.hpp"

namespace mlq {
namespace {

std::vector<std::uint8_t> fixture(const std::string& relative) {
  std::ifstream in(std::string(MLQ_SOURCE_DIR) + "/qalun/testdata/" + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::shared_ptr<const tok::Tokenizer> fixture_tokenizer() {
  auto loaded = align::load_g2p_model(fixture("g2p/g2p.fst"));
  EXPECT_TRUE(loaded.ok());
  return std::make_shared<const tok::Tokenizer>(std::move(loaded.value()));
}

text::Segmenter cluster_segmenter() {
  // A one-label model: every cluster is a word of its own.
  auto segmenter = text::Segmenter::from_bytes(fixture("segment/one_label.crfsuite"));
  EXPECT_TRUE(segmenter.ok());
  return std::move(segmenter.value());
}

// Lexicon lines: word, tab, pronunciation.
const char* kLexicon =
    "ស្រលាញ់\tsrɑ.laɲ\r\n"
    "ស្រលាញ់\tthis later line loses\n"
    "line without a tab\n"
    "កម្ពុជា\tkam.pu.cie\n"
    "កក\tkɑk\n"
    "ខខ\tkhaa\n"
    "ក\tkɑɑ\n"
    "ស្ត\tstɑɑ";

class RomanizerTest : public ::testing::Test {
 protected:
  Romanizer r{kLexicon, fixture_tokenizer(), cluster_segmenter()};
};

bool has_khmer(const std::string& s) {
  for (char32_t c : text::to_chars(s))
    if (c >= 0x1780 && c <= 0x17FF) return true;
  return false;
}

TEST(NormalizeKey, MergesSpellingVariants) {
  EXPECT_EQ(normalize_key("ស្ដ"), "ស្ត");
  EXPECT_EQ(normalize_key("ឲ្យ"), "អោយ");
  EXPECT_EQ(normalize_key("ឱ្យ"), "អោយ");
  EXPECT_EQ(normalize_key("ឲ"), "អោ");
  EXPECT_EQ(normalize_key("ឳ"), "អៅ");
  EXPECT_EQ(normalize_key("កំុ"), "កុំ");
}

TEST(TidySyllables, TrimsAndDropsEmptySyllables) {
  EXPECT_EQ(tidy_syllables(" k a .  . m a "), "k a . m a");
  EXPECT_EQ(tidy_syllables(" . "), "");
}

TEST_F(RomanizerTest, WordsFollowTheirRules) {
  struct Case {
    const char* word;
    const char* want;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"!?,", ""},
      {"hello", "hello"},
      {"rock'n'roll", "rock'n'roll"},
      {"rock\u2019n\u2019roll", "rock\u2019n\u2019roll"},
      {"'tis", "tis"},
      {"ស្រលាញ់", "sra-lanh"},                 // the first lexicon line of a key wins
      {"  ស្រលាញ់ ", "sra-lanh"},
      {"ភ្នំពេញ", "Phnom Penh"},               // proper names before the lexicon
      {"កណ្តាល", "Kandal"},                    // a proper name matched through its variant spelling
      {"love ស្រលាញ់", "love sra-lanh"},
      {"loveស្រលាញ់", "love sra-lanh"},
      {"ស្រលាញ់ៗ", "sra-lanh sra-lanh"},       // the repetition sign repeats the last part
      {"ស្រលាញ់ ៗ", "sra-lanh sra-lanh"},      // also after a space
      {"ស្ដ", "stor"},                         // variant spelling shares the lexicon entry
      {"កកខខ", "kak-ka"},                      // two lexicon keys of two clusters each, one word
  };
  for (const auto& c : cases) EXPECT_EQ(r.romanize_word(c.word), c.want) << c.word;
}

TEST_F(RomanizerTest, PronunciationSplitsAtLeastCost) {
  EXPECT_EQ(r.pronounce_word("ស្រលាញ់"), "s r ɑ . l a ɲ");  // stored, unchanged
  EXPECT_EQ(r.pronounce_word("កកខខ"), "k ɑ k . kh aa");
  // One cluster that is not a key goes to the transducer whole.
  EXPECT_FALSE(r.pronounce_word("ខា").empty());
}

TEST_F(RomanizerTest, AStretchLongerThanEveryKeyIsOnePieceOfItsOwn) {
  // Nine clusters with the three-cluster key in the middle: one unlisted piece of all nine costs
  // 1 + 4.5, less than the key between two unlisted stretches (2.5 + 1 + 2.5), so the whole word
  // goes to the transducer. A split that only tried pieces up to the longest key would keep the key.
  const std::string word = "ខាខាខាស្រលាញ់ខាខាខា";
  EXPECT_EQ(r.pronounce_word(word), r.pronounce_unknown(word));
  // At the start of a word the key wins: 1 + 1.5 against 1 + 2 for the whole.
  EXPECT_EQ(r.pronounce_word("ស្រលាញ់ខា"), "s r ɑ . l a ɲ . " + r.pronounce_unknown("ខា"));
}

// Peak memory of romanizing a run of one consonant, in a child process whose address space is
// capped a little above what it has already mapped: a split table that copied the piece list
// into every entry needs gigabytes for a few thousand clusters.
TEST(RomanizerMemory, ALongRunOfOneConsonantFitsInAFewMegabytes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's own mappings do not fit under an address-space cap";
#endif
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Romanizer r(kLexicon, fixture_tokenizer(), cluster_segmenter(), RomanizerLimits{.word_chars = 4000});
    std::string run;
    for (int i = 0; i < 4000; ++i) run += "ក";
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (64u << 20);
    const rlimit limit{cap, cap};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
    try {
      std::_Exit(r.romanize_word(run).empty() ? 1 : 0);
    } catch (const std::bad_alloc&) {
      std::_Exit(2);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: empty result, 2: out of memory, 3: no cap";
}

TEST_F(RomanizerTest, AWordOverTheLengthLimitIsRefusedByName) {
  Romanizer small(kLexicon, fixture_tokenizer(), cluster_segmenter(), RomanizerLimits{.word_chars = 5});
  EXPECT_EQ(small.romanize_word("ស្រលាញ់"), "");  // 7 characters
  EXPECT_EQ(small.romanize_words({"ok", "  ខាខា  ", "ខាខាខ"}).value().size(), 3u);
  auto refused = small.romanize_words({"ok", "  ខាខា  ", "ខាខាខា"});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().reply_text(), "a word is too long to romanize: word 3 has 6 characters, and at most 5 are romanized");
}

TEST(RomanizerCache, StaysWithinItsBoundsAndAnswersAlike) {
  const std::vector<std::string> words = {"ស្រលាញ់", "ខា", "កម្ពុជា", "hello", "១០០", "កក", "ខខ", "abc"};
  Romanizer unbounded(kLexicon, fixture_tokenizer(), cluster_segmenter());
  const auto want = unbounded.romanize_words(words).value();
  for (RomanizerLimits limits : {RomanizerLimits{.cache_entries = 3}, RomanizerLimits{.cache_bytes = 40}, RomanizerLimits{.cache_entries = 0}}) {
    Romanizer r(kLexicon, fixture_tokenizer(), cluster_segmenter(), limits);
    for (int round = 0; round < 3; ++round) {
      EXPECT_EQ(r.romanize_words(words).value(), want);
      const auto use = r.cache_use();
      EXPECT_LE(use.entries, limits.cache_entries);
      EXPECT_LE(use.bytes, limits.cache_bytes);
    }
  }
  EXPECT_EQ(unbounded.cache_use().entries, words.size());
}

TEST_F(RomanizerTest, AnswersKeepLengthOrderAndTheirPromises) {
  const std::vector<std::string> words = {"ស្រលាញ់", "abc", "១២", "ក្រុង", "love", "ស្រលាញ់", "x២", "ៗ", "កុំ", "ភ្នំពេញ", "ឲ្យ"};
  const auto answers = r.romanize_words(words).value();
  ASSERT_EQ(answers.size(), words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    EXPECT_FALSE(has_khmer(answers[i])) << words[i] << " -> " << answers[i];
    bool latin = false;
    for (char c : words[i]) latin |= (c >= 'a' && c <= 'z');
    if (latin) {
      EXPECT_FALSE(answers[i].empty()) << words[i];
    }
  }
  EXPECT_EQ(answers[0], answers[5]);
  EXPECT_FALSE(answers[2].empty());  // digits are read as number words first
  EXPECT_EQ(r.romanize_words(words).value(), answers);
}

TEST_F(RomanizerTest, ConcurrentRequestsAgree) {
  const std::vector<std::string> words = {"ស្រលាញ់", "ខា", "កម្ពុជា", "hello", "១០០"};
  const auto want = Romanizer(kLexicon, fixture_tokenizer(), cluster_segmenter()).romanize_words(words).value();
  std::vector<std::thread> threads;
  std::vector<std::vector<std::string>> got(8);
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { got[i] = r.romanize_words(words).value(); });
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, want);
}

using FakeApp = testing::TestApp;

TEST(RomanizeJob, AFailedBuildIsAnsweredAndTriedAgain) {
  auto app = std::make_shared<FakeApp>();
  app->engine().tokenizer.set_if_unset(fixture_tokenizer());
  RomanizerModels broken{[] { return std::string(kLexicon); }, [] { return std::vector<std::uint8_t>{1, 2, 3}; }};
  auto failed = get_romanizer(app->engine(), broken);
  ASSERT_FALSE(failed.ok());
  EXPECT_FALSE(failed.error().reply_text().empty());
  EXPECT_EQ(app->engine().romanizer.get(), nullptr);

  RomanizerModels good{[] { return std::string(kLexicon); }, [] { return fixture("segment/one_label.crfsuite"); }};
  ASSERT_TRUE(get_romanizer(app->engine(), good).ok());
  auto reply = romanize_job(app, {"ស្រលាញ់", "", "ok"});
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply.value().dump(), R"(["sra-lanh","","ok"])");
  EXPECT_EQ(romanize_job(app, {}).value().dump(), "[]");
}

TEST(RomanizeJob, AMissingTransducerIsTheJobsError) {
  auto app = std::make_shared<FakeApp>();
  RomanizerModels models{[] { return std::string(kLexicon); }, [] { return fixture("segment/one_label.crfsuite"); },
                         []() -> std::vector<std::uint8_t> { throw models::ModelError(models::ModelErrorKind::Missing, "g2p.fst"); }};
  auto failed = get_romanizer(app->engine(), models);
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().reply_text().find("missing"), std::string::npos) << failed.error().reply_text();
  EXPECT_EQ(app->engine().tokenizer.get(), nullptr);
  EXPECT_EQ(app->engine().romanizer.get(), nullptr);
}

TEST(RomanizeJob, ABuildWithoutModelsNamesTheMissingModel) {
  auto app = std::make_shared<FakeApp>();
  auto reply = romanize_job(app, {"ក"});
  if (reply.ok()) GTEST_SKIP() << "this build carries its models";
  EXPECT_NE(reply.error().reply_text().find("missing"), std::string::npos) << reply.error().reply_text();
}

}  // namespace
}  // namespace mlq
