// Training data and scoring runs for the word-segmentation model, computed with the segmenter's
// own normalizer, cluster rules and attributes, so that training and run time see the same
// items. Never linked into the application.
//
//   seg_features data      reads lines whose words are separated by U+200B and writes one item
//                          a line, "label<TAB>name<TAB>value...", a blank line after each line
//                          of text; label "1" starts a word
//   seg_features segment MODEL
//                          reads lines and writes each with U+200B between the words that the
//                          segmenter (with the CRFsuite model file MODEL) finds
//   seg_features clusters  reads lines and writes each with U+200B between its clusters
//   seg_features gold      reads marked lines and writes each normalized, with U+200B at the
//                          word starts that "data" labels "1"
//   seg_features normalize reads lines and writes each normalized

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "text/khnormal.hpp"
#include "text/segment.hpp"

namespace {

using mlq::text::khmer_normalize;
using mlq::text::split_clusters;
using mlq::text::to_chars;
using mlq::text::to_utf8;

constexpr char32_t kWordMark = 0x200B;
const std::string kWordMarkUtf8 = "\u200B";

// Clusters of Khmer words: they start with a letter, an independent vowel, a sign or a coeng.
// Every other cluster (spaces, punctuation, digits, Latin runs, symbols) is a word by itself.
bool khmer_word_cluster(const std::u32string& cluster) {
  const char32_t c = cluster.front();
  return c >= 0x1780 && c <= 0x17D3 && c != 0x17D4 && c != 0x17D5 && c != 0x17D7;
}

// Cluster texts and their start offsets (in code points) of an unmarked text.
struct Clusters {
  std::vector<std::string> text;
  std::vector<std::u32string> chars;
  std::vector<std::size_t> start;
};

Clusters clusters_of(const std::vector<char32_t>& chars) {
  Clusters out;
  out.text = split_clusters(chars);
  std::size_t pos = 0;
  for (const auto& c : out.text) {
    auto cps = to_chars(c);
    out.start.push_back(pos);
    pos += cps.size();
    out.chars.emplace_back(cps.begin(), cps.end());
  }
  return out;
}

// The clusters of a marked line (normalized, marks removed) and whether each starts a word.
struct Labelled {
  Clusters clusters;
  std::vector<bool> starts_word;
};

Labelled label_line(const std::string& line) {
  const auto marked = to_chars(khmer_normalize(line));
  std::vector<char32_t> chars;
  std::set<std::size_t> starts;
  for (char32_t c : marked) {
    if (c == kWordMark) {
      starts.insert(chars.size());
    } else {
      chars.push_back(c);
    }
  }
  Labelled out;
  out.clusters = clusters_of(chars);
  const Clusters& cl = out.clusters;
  for (std::size_t i = 0; i < cl.text.size(); ++i) {
    out.starts_word.push_back(i == 0 || starts.count(cl.start[i]) > 0 ||
                              !khmer_word_cluster(cl.chars[i]) || !khmer_word_cluster(cl.chars[i - 1]));
  }
  return out;
}

int write_data() {
  std::string line;
  long lines = 0;
  long items = 0;
  while (std::getline(std::cin, line)) {
    const Labelled lab = label_line(line);
    const Clusters& cl = lab.clusters;
    if (cl.text.empty()) continue;
    const auto features = mlq::text::sequence_features(cl.text);
    for (std::size_t i = 0; i < cl.text.size(); ++i) {
      std::string out = lab.starts_word[i] ? "1" : "0";
      for (const auto& a : features[i]) {
        out += '\t';
        out += a.name;
        out += '\t';
        out += a.value == 0.0 ? "0" : a.value == 1.0 ? "1" : std::to_string(a.value);
      }
      out += '\n';
      std::fwrite(out.data(), 1, out.size(), stdout);
    }
    std::fputc('\n', stdout);
    ++lines;
    items += static_cast<long>(cl.text.size());
  }
  std::fprintf(stderr, "%ld sequences, %ld items\n", lines, items);
  return 0;
}

int write_gold() {
  std::string line;
  while (std::getline(std::cin, line)) {
    const Labelled lab = label_line(line);
    std::string out;
    for (std::size_t i = 0; i < lab.clusters.text.size(); ++i) {
      if (i > 0 && lab.starts_word[i]) out += kWordMarkUtf8;
      out += lab.clusters.text[i];
    }
    std::cout << out << '\n';
  }
  return 0;
}

int segment(const char* model_path) {
  std::ifstream in(model_path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", model_path);
    return 1;
  }
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto seg = mlq::text::Segmenter::from_bytes(std::move(bytes));
  if (!seg) {
    std::fprintf(stderr, "%s\n", seg.error().message().c_str());
    return 1;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    auto words = mlq::text::segment_words(seg.value(), line);
    if (!words) {
      std::fprintf(stderr, "%s\n", words.error().message().c_str());
      return 1;
    }
    std::string out;
    for (std::size_t i = 0; i < words.value().size(); ++i) {
      if (i > 0) out += kWordMarkUtf8;
      out += words.value()[i];
    }
    std::cout << out << '\n';
  }
  return 0;
}

int normalize_lines() {
  std::string line;
  while (std::getline(std::cin, line)) std::cout << khmer_normalize(line) << '\n';
  return 0;
}

int show_clusters() {
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto cl = split_clusters(to_chars(line));
    std::string out;
    for (std::size_t i = 0; i < cl.size(); ++i) {
      if (i > 0) out += kWordMarkUtf8;
      out += cl[i];
    }
    std::cout << out << '\n';
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "data" && argc == 2) return write_data();
  if (mode == "segment" && argc == 3) return segment(argv[2]);
  if (mode == "clusters" && argc == 2) return show_clusters();
  if (mode == "gold" && argc == 2) return write_gold();
  if (mode == "normalize" && argc == 2) return normalize_lines();
  std::fprintf(stderr, "usage: seg_features data | segment MODEL | clusters | gold | normalize\n");
  return 2;
}
