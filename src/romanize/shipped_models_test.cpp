// The romanize job over the models this build carries (segmenter, transducer and lexicon, opened
// from the store as the application opens them).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/engine.hpp"
#include "lib/jobs.hpp"
#include "models/store.hpp"

namespace mlq {
namespace {

class StoredModelsApp : public AppContext {
 public:
  Engine& engine() override { return engine_; }
  bool emit(std::string_view, const nlohmann::ordered_json&) override { return true; }

 private:
  Engine engine_;
};

bool carries_text_models() {
  return models::model_present(models::SEGMENTER_MODEL) && models::model_present(models::TOKENIZER_FSA) &&
         models::model_present(models::LEXICON);
}

TEST(RomanizeShippedModels, KnownWordsAndAnUnlistedPhrase) {
  if (!carries_text_models()) GTEST_SKIP() << "this build carries no text models";
  auto app = std::make_shared<StoredModelsApp>();
  const std::vector<std::string> words = {
      "ភ្នំពេញ",            // proper name
      "ស្រលាញ់",           // lexicon (hand-maintained reading)
      "ការ",               // lexicon
      "អ្នក",               // lexicon
      "love",              // Latin passes through
      "ខ្ញុំស្រលាញ់អូនណាស់",  // no lexicon entry: segmenter, then lexicon or transducer
  };
  auto reply = romanize_job(app, words);
  ASSERT_TRUE(reply.ok()) << reply.error().reply_text();
  const auto& out = reply.value();
  ASSERT_EQ(out.size(), words.size());
  EXPECT_EQ(out[0], "Phnom Penh");
  EXPECT_EQ(out[1], "sra-lanh");
  EXPECT_EQ(out[2], "ka");
  EXPECT_EQ(out[3], "neak");
  EXPECT_EQ(out[4], "love");
  const std::string phrase = out[5];
  EXPECT_FALSE(phrase.empty());
  for (unsigned char c : phrase) {
    EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '-' || c == ' ' || c == '\'') << phrase;
  }
}

}  // namespace
}  // namespace mlq
