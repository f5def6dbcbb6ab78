// Prints romanizations per second, cold (every word new) and cached, over a generated list of
// lyric-like Khmer words, with the test transducer and the one-label segmenter.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "align/g2p.hpp"
#include "romanize/mod.hpp"

namespace {

// A file that can't be opened gives an empty vector; main notices only through the loaders'
// results.
std::vector<std::uint8_t> fixture(const std::string& relative) {
  std::ifstream in(std::string(MLQ_SOURCE_DIR) + "/qalun/testdata/" + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main() {
  auto tokenizer = mlq::align::load_g2p_model(fixture("g2p/g2p.fst"));
  auto segmenter = mlq::text::Segmenter::from_bytes(fixture("segment/one_label.crfsuite"));
  if (!tokenizer.ok() || !segmenter.ok()) {
    std::fprintf(stderr, "fixtures missing\n");
    return 1;
  }
  // The lexicon is a single entry, the word and its phonemes with a tab between. Tokenizer and
  // segmenter are moved out of their results here, so the check above must come first and neither
  // result may be used later.
  mlq::Romanizer romanizer("ស្រលាញ់\tsrɑ.laɲ\n", std::make_shared<const mlq::tok::Tokenizer>(std::move(tokenizer.value())),
                           std::move(segmenter.value()));
  const char* consonants[] = {"ក", "ខ", "គ", "ង", "ច", "ញ", "ដ", "ត", "ន", "ប", "ម", "យ", "រ", "ល", "ស", "ហ"};
  const char* vowels[] = {"ា", "ិ", "ី", "ុ", "ូ", "េ", "ែ", "ោ"};
  std::vector<std::string> words;
  // Makes 16 * 8 * 16 = 2048 words, all different because each starts with its own a, v, b. The
  // factor 7 shares no divisor with 16, so the subscript consonant runs through the whole list.
  for (const char* a : consonants)
    for (const char* v : vowels)
      for (const char* b : consonants) words.push_back(std::string(a) + v + b + "្" + consonants[(words.size() * 7) % 16] + v);
  using clock = std::chrono::steady_clock;
  auto t0 = clock::now();
  // Must be the first pass over the words, since any earlier call would leave results in the cache
  // and spoil the cold figure.
  for (const auto& w : words) romanizer.romanize_word(w);
  auto t1 = clock::now();
  for (int round = 0; round < 10; ++round)
    for (const auto& w : words) romanizer.romanize_word(w);
  auto t2 = clock::now();
  const double cold = std::chrono::duration<double>(t1 - t0).count();
  const double warm = std::chrono::duration<double>(t2 - t1).count();
  std::printf("romanize cold: %zu words in %.3f s = %.0f words/s (target >= 10000 on one core)\n", words.size(), cold,
              words.size() / cold);
  // The factor 10 matches the ten rounds above: 20,480 calls in all.
  std::printf("romanize cached: %.0f words/s\n", 10.0 * words.size() / warm);
}
