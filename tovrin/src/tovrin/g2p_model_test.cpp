// The shipped grapheme-to-phoneme transducer (models/data/g2p.fst) through the tokenizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tovrin/tokenizer.hpp"

namespace mlq {
namespace tok {
namespace {

// Loads the model on the first call and hands every later caller the same object. It is held
// through a pointer and not deleted, so references to it stay valid until the process ends.
const Tokenizer& shipped_model() {
  static const Tokenizer* model = [] {
    const std::string path = std::string(MLQ_SOURCE_DIR) + "/models/data/g2p.fst";
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto result = Tokenizer::from_bytes(bytes, "");
    if (!result.ok()) {
      ADD_FAILURE() << path << ": " << result.error().display();
      return static_cast<Tokenizer*>(nullptr);
    }
    return new Tokenizer(std::move(result.value()));
  }();
  return *model;
}

std::string output_text(const Tokenizer& tokenizer, const Hypothesis& h) {
  std::string out;
  // Symbols are joined with nothing between them, so a "." in the result comes from a symbol
  // itself.
  for (Label l : h.outputs) out += tokenizer.output_symbols().symbol(l);
  return out;
}

// Keeps the order in which tokenize returns its hypotheses; the tests below take index 0 as the
// best.
std::vector<std::string> pronunciations(const std::string& word, std::size_t nbest) {
  const Tokenizer& tokenizer = shipped_model();
  TokenizeOptions options;
  options.nbest = nbest;
  std::vector<std::string> out;
  for (const auto& h : tokenizer.tokenize(word, options)) out.push_back(output_text(tokenizer, h));
  return out;
}

// UTF-8 characters of a string.
std::vector<std::string> chars_of(const std::string& s) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The width comes from the lead byte alone, so the input must be well-formed UTF-8. For
    // example, "ŋ" starts with 0xC5, which is below 0xE0, and takes two bytes.
    const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

// "." and the acoustic model's 30 phoneme letters.
const std::vector<std::string> kPhonemeLetters{
    ".", "a", "c", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "r", "s", "t", "u",
    "w", "z", "ŋ", "ɑ", "ɓ", "ɔ", "ɗ", "ə", "ɛ", "ɨ", "ɲ", "ʔ"};

TEST(ShippedG2pModel, OutputSymbolsAreMadeOfPhonemeLetters) {
  const SymbolTable& out = shipped_model().output_symbols();
  // Without this check an empty or nearly empty table would pass, as the loop would have little or
  // nothing to compare.
  ASSERT_GT(out.size(), 30u);
  for (Label l = 3; l < out.size(); ++l) {
    for (const auto& ch : chars_of(out.symbol(l))) {
      EXPECT_NE(std::find(kPhonemeLetters.begin(), kPhonemeLetters.end(), ch), kPhonemeLetters.end())
          << "symbol " << l << " '" << out.symbol(l) << "' has '" << ch << "'";
    }
  }
}

TEST(ShippedG2pModel, KnownWordsGetTheirPronunciation) {
  const struct {
    const char* word;
    const char* pronunciation;
  } cases[] = {
      {"ការ", "kaa"},                // final RO is silent
      {"ខ្មែរ", "khmae"},             // cluster, a-series vowel
      {"ភ្នំពេញ", "phnum.peeɲ"},      // o-series nikahit, two syllables
      {"កម្ពុជា", "kɑm.pu.ciə"},      // final consonant + subscript onset
      {"ខ្ញុំ", "khɲom"},
      {"ចិត្ត", "cet"},               // silent final subscript
      {"ព្រះ", "prɛəh"},             // visarga
      {"ចង់", "cɑŋ"},                // bantoc
      {"ប្រទេស", "prɑ.teeh"},        // unstressed first syllable, final SA is /h/
      {"ធាតុ", "thiət"},             // silent final U
      {"string", "striŋ"},           // Latin letter rules
  };
  for (const auto& c : cases) {
    const auto got = pronunciations(c.word, 1);
    // Guards got[0] below. A word without a path ends the whole test here, while a wrong
    // pronunciation lets the remaining words run.
    ASSERT_EQ(got.size(), 1u) << c.word;
    EXPECT_EQ(got[0], c.pronunciation) << c.word;
  }
}

TEST(ShippedG2pModel, EightBestAreDistinctAndStartWithTheBest) {
  for (const char* word : {"សាលារៀន", "កម្មវិធី", "hello"}) {
    const auto best = pronunciations(word, 1);
    const auto eight = pronunciations(word, 8);
    ASSERT_FALSE(best.empty()) << word;
    // With fewer than two results the check for duplicates would prove nothing.
    ASSERT_GE(eight.size(), 2u) << word;
    EXPECT_LE(eight.size(), 8u);
    EXPECT_EQ(eight[0], best[0]) << word;
    // adjacent_find compares neighbours only, so equal strings must first be brought together.
    // Texts are compared here rather than label sequences, so two different sequences that spell
    // the same text fail too.
    auto sorted = eight;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << word;
  }
}

// Text that the model cannot read is expected to give an empty list.
TEST(ShippedG2pModel, CharactersOutsideTheModelGiveNoPath) {
  EXPECT_TRUE(pronunciations("123", 1).empty());
}

}  // namespace
}  // namespace tok
}  // namespace mlq
