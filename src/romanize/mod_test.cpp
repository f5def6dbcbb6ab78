#include "romanize/mod.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "align/g2p.hpp"
#include "lib/engine.hpp"
#include "lib/jobs.hpp"
#include "lib/test_app.hpp"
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

TEST_F(RomanizerTest, AnswersKeepLengthOrderAndTheirPromises) {
  const std::vector<std::string> words = {"ស្រលាញ់", "abc", "១២", "ក្រុង", "love", "ស្រលាញ់", "x២", "ៗ", "កុំ", "ភ្នំពេញ", "ឲ្យ"};
  const auto answers = r.romanize_words(words);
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
  EXPECT_EQ(r.romanize_words(words), answers);
}

TEST_F(RomanizerTest, ConcurrentRequestsAgree) {
  const std::vector<std::string> words = {"ស្រលាញ់", "ខា", "កម្ពុជា", "hello", "១០០"};
  const auto want = Romanizer(kLexicon, fixture_tokenizer(), cluster_segmenter()).romanize_words(words);
  std::vector<std::thread> threads;
  std::vector<std::vector<std::string>> got(8);
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { got[i] = r.romanize_words(words); });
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

TEST(RomanizeJob, ABuildWithoutModelsNamesTheMissingModel) {
  auto app = std::make_shared<FakeApp>();
  auto reply = romanize_job(app, {"ក"});
  if (reply.ok()) GTEST_SKIP() << "this build carries its models";
  EXPECT_NE(reply.error().reply_text().find("missing"), std::string::npos) << reply.error().reply_text();
}

}  // namespace
}  // namespace mlq
