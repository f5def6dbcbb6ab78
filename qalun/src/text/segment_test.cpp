/*
 * Tests the segmenter from the cluster rules up to whole words. Clusters and attributes are
 * checked first against hand-written lists and then against stored reference data, so a failing
 * word test can be traced to the stage that caused it. The word tests load small fixture models
 * through load and compare segment_words with words rebuilt from reference labels, or with
 * properties such as the concatenation being equal to the input. The last tests cover rejected
 * model bytes and unknown attribute names.
 */
#include "text/segment.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "text/crf_test_util.hpp"
#include "text/khnormal.hpp"

namespace mlq::text {
namespace {

using fixtures::read_data;
using fixtures::read_fixture;
using fixtures::read_labels;
using fixtures::read_lines;

std::string cps(std::string_view hex) {
  std::istringstream in{std::string(hex)};
  std::string out;
  for (std::string h; in >> h;) append_utf8(out, static_cast<char32_t>(std::stoul(h, nullptr, 16)));
  return out;
}

// Clusters written as "[hex hex] [hex]".
std::string show(const std::vector<std::string>& clusters) {
  std::ostringstream out;
  for (const auto& k : clusters) {
    out << '[';
    // Reset for each cluster, so spaces appear only between code points: two clusters print as
    // [1780 17B6][1781].
    bool first = true;
    for (char32_t c : to_chars(k)) {
      out << (first ? "" : " ") << std::hex << std::uppercase << static_cast<std::uint32_t>(c);
      first = false;
    }
    out << ']';
  }
  return out.str();
}

Segmenter load(const char* name) {
  auto seg = Segmenter::from_bytes(read_fixture(name));
  // An exception is used because the ASSERT macros only work in functions returning void;
  // GoogleTest reports it as a failure of the calling test.
  if (!seg) throw std::runtime_error(seg.error().message());
  return std::move(seg.value());
}

TEST(SplitClusters, Rules) {
  // The rows pair rules that pull in opposite directions. 17D2 holds the following 1780 in its
  // cluster, while the digit 17E2 before 1780 ends one. A vowel sign after a space attaches to the
  // space, since only a base, digit, punctuation or foreign character starts a new cluster there.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"1780 17D2 179A 17BB 1798", "[1780 17D2 179A 17BB][1798]"},
      {"17D2 1780", "[17D2 1780]"},
      {"1780 17D2", "[1780 17D2]"},
      {"61 62 63 20 64 65 66", "[61 62 63][20][64 65 66]"},
      {"61 20 62", "[61][20][62]"},
      {"61 62 31", "[61 62 31]"},
      {"78 2E 79", "[78][2E][79]"},
      {"31 32 17E2 33", "[31 32 17E2 33]"},
      {"17E1 17E2 1780", "[17E1 17E2][1780]"},
      {"61 1780", "[61][1780]"},
      {"1780 61", "[1780][61]"},
      {"1780 17B6 2C 1781", "[1780 17B6][2C][1781]"},
      {"17D4 17D4", "[17D4][17D4]"},
      {"19E0 19E1", "[19E0][19E1]"},
      {"20 17B6", "[20 17B6]"},
      {"200B 1780", "[200B][1780]"},
      {"0 1780", "[0][1780]"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(show(split_clusters(to_chars(cps(in)))), want) << in;
}

TEST(ClusterType, Types) {
  // The length decides first: two or more code points give K and the count whatever the script, so
  // 61 62 63 is K3, and only single code points reach the character classes.
  const std::pair<const char*, const char*> cases[] = {
      {"1780 17B6", "K2"}, {"1780", "C"}, {"20", "NS"}, {"17B6", "W"}, {"17D2", "S"},
      {"17C9", "D"},       {"17D0", "D"}, {"17D4", "NS"}, {"61 62 63", "K3"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(cluster_type(cps(in)), want) << in;
}

TEST(ClusterFeatures, FirstOfTwoClusters) {
  // With two clusters, index 0 has no left neighbour and no second right one, which leaves the
  // three own attributes, BOS and the four of the +1 group. EOS is absent because a cluster
  // follows.
  const std::vector<std::string> k = {cps("1780 17B6"), cps("1781")};
  const auto a = cluster_features(k, 0);
  const std::vector<std::pair<std::string, double>> want = {
      {"kcc:" + k[0], 1.0},     {"t:K2", 1.0},       {"ns", 0.0},
      {"BOS", 1.0},             {"kcc[+1]:" + k[1], 1.0}, {"kcc[+1]t:C", 1.0},
      {"kcc[+1:0]:" + k[0] + k[1], 1.0}, {"ns+1", 0.0},
  };
  // The sizes must agree before the loop indexes both lists.
  ASSERT_EQ(a.size(), want.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].name, want[i].first) << i;
    EXPECT_EQ(a[i].value, want[i].second) << i;
  }
  // A lone cluster is both first and last, so BOS and EOS appear together. The temporary vector
  // may die after the call because the attributes own their strings.
  const auto single = cluster_features(std::vector<std::string>{"x"}, 0);
  ASSERT_EQ(single.size(), 5u);
  EXPECT_EQ(single[2].name, "ns");
  EXPECT_EQ(single[2].value, 1.0);
  EXPECT_EQ(single[3].name, "BOS");
  EXPECT_EQ(single[4].name, "EOS");
}

TEST(ClusterFeatures, MiddleClusterHasAllThirtyOne) {
  std::vector<std::string> k;
  // The clusters are given directly: split_clusters would join these Latin letters into one.
  // Single letters also make the joined names easy to read, such as kcc[-3:0]:abcd.
  for (const char* c : {"a", "b", "c", "d", "e", "f", "g"}) k.emplace_back(c);
  const auto a = cluster_features(k, 3);
  std::vector<std::string> names;
  for (const auto& x : a) names.push_back(x.name);
  const std::vector<std::string> want = {
      "kcc:d",          "t:NS",         "ns",           "kcc[-1]:c",     "kcc[-1]t:NS",  "kcc[-1:0]:cd",
      "ns-1",           "kcc[-2]:b",    "kcc[-2]t:NS",  "kcc[-2:-1]:bc", "kcc[-2:0]:bcd", "kcc[-3]:a",
      "kcc[-3]t:NS",    "kcc[-3:0]:abcd", "kcc[-3:-1]:abc", "kcc[-3:-2]:ab", "kcc[+1]:e",   "kcc[+1]t:NS",
      "kcc[+1:0]:de",   "ns+1",         "kcc[+2]:f",    "kcc[+2]t:NS",   "kcc[+1:+2]:ef", "kcc[0:+2]:def",
      "ns+2",           "kcc[+3]:g",    "kcc[+3]t:NS",  "kcc[+2:+3]:fg", "kcc[+1:+3]:efg", "kcc[0:+3]:defg",
  };
  // Comparing whole vectors checks the order of the names as well as their presence.
  EXPECT_EQ(names, want);
}

// The attributes of the committed test sentences equal the ones the reference model was fed.
TEST(SequenceFeatures, MatchTheTrainingData) {
  const auto sentences = read_lines("segment.sentences.txt");
  const auto data = read_data("segment.test.txt");
  // The size checks here and in the loops stop the test before an index can run past the shorter
  // side.
  ASSERT_EQ(sentences.size(), data.size());
  for (std::size_t s = 0; s < sentences.size(); ++s) {
    const auto clusters = split_clusters(to_chars(sentences[s]));
    const auto features = sequence_features(clusters);
    ASSERT_EQ(features.size(), data[s].size()) << sentences[s];
    for (std::size_t i = 0; i < features.size(); ++i) {
      ASSERT_EQ(features[i].size(), data[s][i].attrs.size()) << sentences[s] << " cluster " << i;
      for (std::size_t j = 0; j < features[i].size(); ++j) {
        // Names are compared as exact text, because a changed character would make the model
        // lookup miss without any error.
        EXPECT_EQ(features[i][j].name, data[s][i].attrs[j].first);
        EXPECT_EQ(features[i][j].value, data[s][i].attrs[j].second);
      }
    }
  }
}

TEST(SegmentWords, WordsOfTheReferenceTagger) {
  const Segmenter seg = load("segment.crfsuite");
  const auto sentences = read_lines("segment.sentences.txt");
  const auto labels = read_labels("segment.expected.txt");
  ASSERT_EQ(sentences.size(), labels.size());
  for (std::size_t s = 0; s < sentences.size(); ++s) {
    const auto clusters = split_clusters(to_chars(sentences[s]));
    // One label per cluster is required; a change in the cluster rules would shift the labels and
    // fail here first.
    ASSERT_EQ(clusters.size(), labels[s].size());
    std::vector<std::string> want;
    for (std::size_t i = 0; i < clusters.size(); ++i) {
      // Rebuilds the expected words by the same rule as segment_words: the first label is ignored,
      // a 1 starts a word and other labels extend the last one. Labels 0 1 0 for clusters a b c
      // give a and bc.
      if (i == 0 || labels[s][i] == "1") {
        want.push_back(clusters[i]);
      } else {
        want.back() += clusters[i];
      }
    }
    auto words = segment_words(seg, sentences[s]);
    ASSERT_TRUE(words);
    EXPECT_EQ(words.value(), want) << sentences[s];
  }
  auto words = segment_words(seg, "ខ្ញុំស្រឡាញ់អ្នកណាស់");
  ASSERT_TRUE(words);
  EXPECT_EQ(words.value(), (std::vector<std::string>{"ខ្ញុំ", "ស្រឡាញ់", "អ្នក", "ណាស់"}));
}

TEST(SegmentWords, EmptyTextAndOneLabelModel) {
  const Segmenter seg = load("segment.crfsuite");
  auto none = segment_words(seg, "");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none.value().empty());

  Segmenter one = load("one_label.crfsuite");
  ASSERT_EQ(one.model().num_labels(), 1u);
  // With 1 as the only label, every cluster starts a word, so the expected words are simply the
  // clusters and need no reference data.
  ASSERT_EQ(one.model().label(0), "1");
  const std::string text = cps("1780 17B6 1781 20 61 62 17D4");
  auto words = segment_words(one, text);
  ASSERT_TRUE(words);
  EXPECT_EQ(words.value(), split_clusters(to_chars(text)));
  // Moving the segmenter keeps the model's view of its bytes valid.
  Segmenter moved = std::move(one);
  // Tagging again after the move reads the model bytes through the new object, which would expose
  // views left pointing at the old one.
  auto again = segment_words(moved, text);
  ASSERT_TRUE(again);
  EXPECT_EQ(again.value(), words.value());
}

TEST(SegmentWords, ConcatenationIsTheInput) {
  const Segmenter seg = load("segment.crfsuite");
  using namespace std::string_literals;
  // The s suffix keeps the zero byte inside the third text; as a plain C string it would end
  // there. The texts also mix scripts, digits and spaces, including a space at the start.
  for (const std::string& text : {"abc def"s, " ៗ"s, "ក\0ខ"s, "១២៣ ឆ្នាំ២០២៤"s, "ក្រុមហ៊ុន, love you 2024?"s}) {
    auto words = segment_words(seg, text);
    ASSERT_TRUE(words);
    std::string joined;
    for (const auto& w : words.value()) {
      // Without this check an empty word would go unnoticed, since it does not alter the
      // concatenation.
      EXPECT_FALSE(w.empty());
      joined += w;
    }
    EXPECT_EQ(joined, text);
  }
}

TEST(SegmenterFromBytes, RejectsBadModels) {
  // The inputs range from no bytes at all through four letters with nothing after them and a block
  // of zeros to a file that is ordinary text.
  const std::vector<std::vector<std::uint8_t>> bad = {
      {}, {'l', 'C', 'R', 'F'}, std::vector<std::uint8_t>(100, 0), read_fixture("segment.test.txt")};
  for (const auto& bytes : bad) {
    auto seg = Segmenter::from_bytes(bytes);
    ASSERT_FALSE(seg);
    EXPECT_NE(seg.error().message().find("invalid segmentation model"), std::string::npos);
  }
}

TEST(AttributeIds, KeepsKnownNamesInOrder) {
  const Segmenter seg = load("segment.crfsuite");
  // The unknown name stands in the middle, so the test shows that the later attributes close the
  // gap and keep their order.
  const std::vector<Attribute> attrs = {{"BOS", 1.0}, {"no such name", 1.0}, {"ns", 0.0}, {"EOS", 1.0}};
  const CrfItem item = attribute_ids(attrs, seg.model());
  ASSERT_EQ(item.size(), 3u);
  EXPECT_EQ(item[0].id, *seg.model().attribute_id("BOS"));
  EXPECT_EQ(item[1].id, *seg.model().attribute_id("ns"));
  // A value of 0.0 is kept: only an unknown name removes an attribute.
  EXPECT_EQ(item[1].value, 0.0);
  EXPECT_EQ(item[2].id, *seg.model().attribute_id("EOS"));
}

}  // namespace
}  // namespace mlq::text
