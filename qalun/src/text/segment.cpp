/*
 * Cuts text into words in three stages: code points are grouped into clusters, each cluster is
 * described by named attributes of itself and up to three neighbours on either side, and the CRF
 * tagger labels the resulting sequence. Attribute names are the link to the model, since
 * attribute_ids looks them up as exact strings and drops those it does not find. Their spelling
 * and the cluster rules therefore have to match what the model was trained on. Clusters, attribute
 * lists and labels share one index throughout.
 */
#include "text/segment.hpp"

#include "text/khnormal.hpp"

namespace mlq::text {
namespace {

bool is_punctuation(char32_t c) {
  switch (c) {
    case 0x17D5: case 0x17D4: case 0x17DB: case 0x17D7: case 0x17DA: case 0x17D9: case 0x17D8:
    case 0x002C: case 0x002E: case 0x003F: case 0x0020:
      return true;
    default:
      return false;
  }
}
bool is_lunar(char32_t c) { return c >= 0x19E0 && c <= 0x19FF; }
bool is_consonant(char32_t c) { return c >= 0x1780 && c <= 0x17B3; }
bool is_digit(char32_t c) { return (c >= 0x17E0 && c <= 0x17E9) || (c >= 0x30 && c <= 0x39); }
// Punctuation counts as Khmer here, and that includes the space and the ASCII comma, full stop and
// question mark. This is what separates x.y into three clusters although its letters are Latin.
bool khmer_like(char32_t c) { return (c >= 0x1780 && c <= 0x17FF) || is_punctuation(c) || is_lunar(c); }

// Whether the cluster ends after c, given the next code point (absent at the end).
bool boundary_after(char32_t c, const char32_t* next) {
  // A run outside Khmer stays whole, so abc is one cluster.
  if (!khmer_like(c) && next && *next != 0x20 && !khmer_like(*next)) return false;
  // Digits of both scripts join, as in 31 32 17E2 33. This has to come before the tests below,
  // which would cut between two Khmer digits.
  if (is_digit(c) && next && is_digit(*next)) return false;
  if (!next || *next == 0x20) return true;
  if (!khmer_like(c)) return true;
  const char32_t n = *next;
  // A new base, mark of punctuation, digit or foreign character starts a cluster unless c is 17D2,
  // which binds the next character to it: 1780 17D2 179A stays together. Other marks fall through
  // and attach to c.
  if (!khmer_like(n) || is_consonant(n) || is_punctuation(n) || is_digit(n) || is_lunar(n)) return c != 0x17D2;
  return false;
}

char32_t first_char(std::string_view s) {
  // Four bytes hold the longest UTF-8 code point. The cut may split a later character, but only
  // the first one is read.
  auto chars = to_chars(s.substr(0, std::min<std::size_t>(4, s.size())));
  return chars.empty() ? 0 : chars[0];
}

double ns(std::string_view cluster) { return char_type(first_char(cluster)) == "NS" ? 1.0 : 0.0; }

}  // namespace

CrfResult<Segmenter> Segmenter::from_bytes(std::vector<std::uint8_t> bytes) {
  // Shrinking may reallocate, so it has to happen before the model takes views into the bytes.
  bytes.shrink_to_fit();
  auto model = CrfModel::open(bytes);
  if (!model) return model.error();
  auto tagger = CrfTagger::create(model.value());
  if (!tagger) return tagger.error();
  return Segmenter(std::move(bytes), std::move(tagger.value()));
}

std::string_view char_type(char32_t c) {
  if (c >= 0x1780 && c <= 0x17B3) return "C";
  if (c >= 0x17B4 && c <= 0x17C8) return "W";
  if (c == 0x17D2) return "S";
  if (c >= 0x17C9 && c <= 0x17D0) return "D";
  // Khmer digits and punctuation, Latin text and spaces all end up here, as does the 0 used for an
  // empty cluster.
  return "NS";
}

std::string cluster_type(std::string_view cluster) {
  const auto chars = to_chars(cluster);
  if (chars.size() > 1) return "K" + std::to_string(chars.size());
  return std::string(char_type(chars.empty() ? 0 : chars[0]));
}

std::vector<std::string> split_clusters(std::span<const char32_t> chars) {
  std::vector<std::string> clusters;
  std::string cur;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    append_utf8(cur, chars[i]);
    const char32_t* next = i + 1 < chars.size() ? &chars[i + 1] : nullptr;
    // The last code point has no successor and so always closes its cluster; nothing is left in
    // cur after the loop.
    if (boundary_after(chars[i], next)) {
      clusters.push_back(std::move(cur));
      cur.clear();
    }
  }
  return clusters;
}

std::vector<Attribute> cluster_features(std::span<const std::string> k, std::size_t i) {
  const std::size_t n = k.size();
  std::vector<Attribute> a;
  // Room for the fullest case: a cluster with three neighbours on each side gets 30 attributes, so
  // the vector does not regrow.
  a.reserve(32);
  auto add = [&a](std::string name, double value = 1.0) { a.push_back({std::move(name), value}); };
  auto type = [&k](std::size_t j) { return cluster_type(k[j]); };

  add("kcc:" + k[i]);
  add("t:" + type(i));
  add("ns", ns(k[i]));
  if (i >= 1) {
    add("kcc[-1]:" + k[i - 1]);
    add("kcc[-1]t:" + type(i - 1));
    add("kcc[-1:0]:" + k[i - 1] + k[i]);
    add("ns-1", ns(k[i - 1]));
  }
  if (i >= 2) {
    add("kcc[-2]:" + k[i - 2]);
    add("kcc[-2]t:" + type(i - 2));
    add("kcc[-2:-1]:" + k[i - 2] + k[i - 1]);
    add("kcc[-2:0]:" + k[i - 2] + k[i - 1] + k[i]);
  }
  if (i >= 3) {
    add("kcc[-3]:" + k[i - 3]);
    add("kcc[-3]t:" + type(i - 3));
    add("kcc[-3:0]:" + k[i - 3] + k[i - 2] + k[i - 1] + k[i]);
    add("kcc[-3:-1]:" + k[i - 3] + k[i - 2] + k[i - 1]);
    add("kcc[-3:-2]:" + k[i - 3] + k[i - 2]);
  }
  if (i == 0) add("BOS");
  // The right-hand tests add to i instead of subtracting from n, because n - 2 would wrap around
  // for a single cluster.
  if (i + 1 < n) {
    add("kcc[+1]:" + k[i + 1]);
    add("kcc[+1]t:" + type(i + 1));
    // The text is joined in reading order, current cluster first, although the name puts +1 before
    // 0.
    add("kcc[+1:0]:" + k[i] + k[i + 1]);
    add("ns+1", ns(k[i + 1]));
  }
  if (i + 1 == n) add("EOS");
  if (i + 2 < n) {
    add("kcc[+2]:" + k[i + 2]);
    add("kcc[+2]t:" + type(i + 2));
    add("kcc[+1:+2]:" + k[i + 1] + k[i + 2]);
    add("kcc[0:+2]:" + k[i] + k[i + 1] + k[i + 2]);
    add("ns+2", ns(k[i + 2]));
  }
  if (i + 3 < n) {
    add("kcc[+3]:" + k[i + 3]);
    add("kcc[+3]t:" + type(i + 3));
    add("kcc[+2:+3]:" + k[i + 2] + k[i + 3]);
    add("kcc[+1:+3]:" + k[i + 1] + k[i + 2] + k[i + 3]);
    add("kcc[0:+3]:" + k[i] + k[i + 1] + k[i + 2] + k[i + 3]);
  }
  return a;
}

std::vector<std::vector<Attribute>> sequence_features(std::span<const std::string> clusters) {
  std::vector<std::vector<Attribute>> out;
  out.reserve(clusters.size());
  for (std::size_t i = 0; i < clusters.size(); ++i) out.push_back(cluster_features(clusters, i));
  return out;
}

CrfItem attribute_ids(std::span<const Attribute> attributes, const CrfModel& model) {
  CrfItem item;
  item.reserve(attributes.size());
  for (const Attribute& a : attributes) {
    // Unknown names are skipped, so an item can be shorter than its attribute list or even empty,
    // yet it still holds its place in the sequence.
    if (auto id = model.attribute_id(a.name)) item.push_back({*id, a.value});
  }
  return item;
}

CrfResult<std::vector<std::string>> segment_words(const Segmenter& segmenter, std::string_view text) {
  const auto chars = to_chars(text);
  std::vector<std::string> clusters = split_clusters(chars);
  std::vector<std::string> words;
  if (clusters.empty()) return words;

  const auto attributes = sequence_features(clusters);
  std::vector<CrfItem> items;
  items.reserve(attributes.size());
  for (const auto& attrs : attributes) items.push_back(attribute_ids(attrs, segmenter.model()));

  auto labels = segmenter.tagger().tag(items);
  if (!labels) return labels.error();

  for (std::size_t i = 0; i < clusters.size(); ++i) {
    // The first cluster opens a word whatever its label, so words.back() below always has an
    // element to extend.
    if (i == 0 || segmenter.model().label(labels.value()[i]) == "1") {
      words.push_back(std::move(clusters[i]));
    } else {
      words.back() += clusters[i];
    }
  }
  return words;
}

}  // namespace mlq::text
