// The shipped transducer and lexicon (models/data) through the grapheme-to-phoneme converter.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "align/g2p.hpp"
#include "align/test_support.hpp"

namespace mlq::align {
namespace {

std::vector<std::uint8_t> shipped(const std::string& name) {
  std::ifstream in(testing::source_dir() + "/models/data/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("missing model file models/data/" + name);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const G2pConverter& shipped_converter() {
  static const G2pConverter converter = [] {
    auto loaded = load_g2p_model(shipped("g2p.fst"));
    if (!loaded.ok()) throw std::runtime_error(loaded.error().message());
    const auto lexicon = shipped("lexicon.tsv");
    return G2pConverter(std::string(lexicon.begin(), lexicon.end()),
                        std::make_shared<const tok::Tokenizer>(std::move(loaded.value())));
  }();
  return converter;
}

TEST(ShippedG2p, LexiconWordsTransducerWordsAndNone) {
  const G2pConverter& g2p = shipped_converter();
  EXPECT_GT(g2p.lexicon_size(), 90000u);
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"ខ្មែរ", "khmae"},                      // lexicon
      {"អ្នក", "neak"},                        // lexicon, hand-maintained reading
      {"ខ្មែរកាកា", "khmae.kaa.kaa"},           // not listed: the transducer
      {"Hello", "hel.lo"},                    // Latin, looked up in small letters
      {"ខ្ញុំ\u2581ទៅ", "khɲom.tɨw"},          // verbalizer joiner between two words
      {"១២៣", std::nullopt},                  // nothing left after filtering
  };
  for (const auto& [word, want] : cases) EXPECT_EQ(g2p.g2p_word(word), want) << word;
}

}  // namespace
}  // namespace mlq::align
