#include "align/g2p.hpp"

#include <gtest/gtest.h>

#include "align/test_support.hpp"

namespace mlq::align {
namespace {

std::shared_ptr<const tok::Tokenizer> fixture_tokenizer() {
  static const auto tokenizer = [] {
    auto loaded = load_g2p_model(testing::read_fixture("g2p/g2p.fst"));
    if (!loaded.ok()) throw std::runtime_error(loaded.error().message());
    return std::make_shared<const tok::Tokenizer>(std::move(loaded.value()));
  }();
  return tokenizer;
}

using Maybe = std::optional<std::string>;

TEST(CollapseDots, FoldsAndTrims) {
  const std::vector<std::pair<std::string, Maybe>> cases = {
      {"..ab...cd.", "ab.cd"}, {"...", std::nullopt}, {"", std::nullopt}, {"ka", "ka"}, {"k.a", "k.a"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(collapse_dots(in), want) << in;
}

TEST(G2pFilter, KeepsKhmerLettersAndSmallLatin) {
  EXPECT_EQ(g2p_filter("Ab1 c.\u200B\u17D2\u17D3\u17E1\u1780z"), "bc\u17D2\u1780z");
}

TEST(G2pWord, LexiconThenTransducer) {
  const std::string lexicon =
      "\u1780\u17B6\tka.ta\n"      // a Khmer word
      "ab\tfirst\n"
      "ab\tlexab\n"                // the later line wins
      "dots\t...\n"                // only dots: no pronunciation, transducer not asked
      "tabs\tp\tq\n"               // the value keeps its second TAB
      "Up\tnever\n"                // keys are looked up in their filtered form only
      "\tempty key\n"
      "no tab here\n"
      "crlf\tcr\r\n"
      "last\tline\r";
  const G2pConverter g2p(lexicon, fixture_tokenizer());
  const std::vector<std::pair<std::string, Maybe>> cases = {
      {"\u1780\u17B6", "ka.ta"},
      {"ab", "lexab"},
      {"AB", "lexab"},             // looked up in lower case
      {"a-b!", "lexab"},           // filtered before the look-up
      {"dots", std::nullopt},
      {"tabs", "p\tq"},
      {"up", "up"},                // from the transducer: "Up" is unreachable as a key
      {"crlf", "cr"},
      {"last", "line\r"},          // the final line keeps its carriage return
      {"abc", "a\u0253c"},         // transducer
      {"ABC", "a\u0253c"},
      {"\u212Aa", "ka"},           // the Kelvin sign lower-cases to "k"
      {"2024", std::nullopt},      // nothing left after filtering
      {" \u17D4 ", std::nullopt},
      {"\u1780\u17D1\u1780", "k.k"},
      {"\u17D1\u17D1", std::nullopt},  // transducer output of dots only
  };
  for (const auto& [word, want] : cases) EXPECT_EQ(g2p.g2p_word(word), want) << word;
}

TEST(G2pWord, JoinedWordsArePronouncedPieceByPiece) {
  const G2pConverter g2p("ab\tka\ncd\tta\n", fixture_tokenizer());
  const std::string j = "\u2581";
  const std::vector<std::pair<std::string, Maybe>> cases = {
      {"ab" + j + "cd", "ka.ta"},
      {"ab" + j + "12", "ka"},
      {j + "ab" + j, "ka"},
      {"ab" + j + j + "cd", "ka.ta"},
      {"12" + j + "34", std::nullopt},
      {"AB" + j + "CD", "ka.ta"},
  };
  for (const auto& [word, want] : cases) EXPECT_EQ(g2p.g2p_word(word), want) << word;
}

TEST(G2pWord, EmptyLexiconAsksTheTransducer) {
  const G2pConverter g2p("", fixture_tokenizer());
  EXPECT_EQ(g2p.lexicon_size(), 0u);
  EXPECT_EQ(g2p.g2p_word("tax"), "tax");
}

TEST(LoadG2pModel, BadBytesGiveTheModelError) {
  auto loaded = load_g2p_model({1, 2, 3});
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().kind, G2pError::Kind::Model);
  EXPECT_EQ(loaded.error().message().rfind("g2p model: ", 0), 0u) << loaded.error().message();
  EXPECT_GT(loaded.error().message().size(), 11u);
}

}  // namespace
}  // namespace mlq::align
