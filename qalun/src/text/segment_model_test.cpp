// The shipped word-segmentation model (models/data/segmenter.crfsuite) through the segmenter.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "text/khnormal.hpp"
#include "text/segment.hpp"

namespace mlq::text {
namespace {

std::string source_dir() {
#ifdef MLQ_SOURCE_DIR
  return MLQ_SOURCE_DIR;
#else
  return ".";
#endif
}

const Segmenter& shipped_segmenter() {
  static const Segmenter segmenter = [] {
    std::ifstream in(source_dir() + "/models/data/segmenter.crfsuite", std::ios::binary);
    if (!in) throw std::runtime_error("missing models/data/segmenter.crfsuite");
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto result = Segmenter::from_bytes(std::move(bytes));
    if (!result.ok()) throw std::runtime_error(result.error().message());
    return std::move(result.value());
  }();
  return segmenter;
}

std::vector<std::string> words_of(const std::string& line) {
  auto words = segment_words(shipped_segmenter(), khmer_normalize(line));
  EXPECT_TRUE(words.ok());
  return words.ok() ? words.value() : std::vector<std::string>{};
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : "|") + w;
  return out;
}

TEST(ShippedSegmenter, SplitsKnownSentences) {
  const struct {
    const char* line;
    const char* words;
  } cases[] = {
      {"ខ្ញុំទៅផ្សារ", "ខ្ញុំ|ទៅ|ផ្សារ"},
      {"សួស្តីឆ្នាំថ្មី", "សួស្តី|ឆ្នាំ|ថ្មី"},
      // spaces, Latin runs and punctuation are words of their own
      {"សួស្តី hello ។", "សួស្តី| |hello| |។"},
  };
  for (const auto& c : cases) EXPECT_EQ(joined(words_of(c.line)), c.words) << c.line;
}

// Word boundaries (offsets in code points) of a line whose words are separated by U+200B.
std::set<std::size_t> boundaries(const std::vector<std::string>& words) {
  std::set<std::size_t> out;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out.insert(pos);
    pos += to_chars(words[i]).size();
  }
  return out;
}

// The held-out lines of the model's training run: the model must keep its boundary F1 there.
TEST(ShippedSegmenter, FindsTheWordsOfTheHeldOutLines) {
  std::ifstream in(source_dir() + "/tools/models/data/segmenter_heldout.txt");
  ASSERT_TRUE(in);
  std::size_t hits = 0, predicted = 0, gold = 0, lines = 0;
  std::string line;
  const std::string mark = "\u200B";
  while (std::getline(in, line)) {
    std::vector<std::string> marked;
    std::string plain;
    std::size_t start = 0;
    const std::string norm = khmer_normalize(line);
    for (std::size_t at; (at = norm.find(mark, start)) != std::string::npos; start = at + mark.size()) {
      marked.push_back(norm.substr(start, at - start));
    }
    marked.push_back(norm.substr(start));
    for (const auto& w : marked) plain += w;
    auto words = segment_words(shipped_segmenter(), plain);
    ASSERT_TRUE(words.ok());
    std::string back;
    for (const auto& w : words.value()) back += w;
    ASSERT_EQ(back, plain);
    const auto want = boundaries(marked);
    const auto got = boundaries(words.value());
    for (auto b : got) hits += want.count(b);
    predicted += got.size();
    gold += want.size();
    ++lines;
  }
  ASSERT_GT(lines, 400u);
  // Only the U+200B marks count as reference boundaries here (the training labels also cut
  // around spaces and punctuation), so recall is what is checked.
  const double recall = static_cast<double>(hits) / static_cast<double>(gold);
  EXPECT_GT(recall, 0.95) << hits << " of " << gold << " marked boundaries found; " << predicted << " predicted";
}

}  // namespace
}  // namespace mlq::text
