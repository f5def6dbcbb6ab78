#pragma once
// Khmer word segmenter: text is cut into character clusters, every cluster is described by
// attributes of itself and its neighbours, and a CRF labels each cluster; a cluster labelled
// "1" starts a new word.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/crf.hpp"

namespace mlq::text {

// One attribute of a cluster: a name and a value.
struct Attribute {
  std::string name;
  double value;
};

class Segmenter {
 public:
  // Takes over the model bytes, which the model then reads in place for the segmenter's life.
  static CrfResult<Segmenter> from_bytes(std::vector<std::uint8_t> bytes);

  const CrfModel& model() const { return tagger_.model(); }
  const CrfTagger& tagger() const { return tagger_; }

 private:
  Segmenter(std::vector<std::uint8_t> bytes, CrfTagger tagger)
      : bytes_(std::move(bytes)), tagger_(std::move(tagger)) {}
  // The heap block of `bytes_` never moves while the vector lives (moving the vector keeps it),
  // so the views held by the tagger's model stay valid when a Segmenter is moved.
  std::vector<std::uint8_t> bytes_;
  CrfTagger tagger_;
};

// The words of `text`, whose concatenation is `text`. Fails only when the model's data cannot
// be read while tagging.
CrfResult<std::vector<std::string>> segment_words(const Segmenter& segmenter, std::string_view text);

std::vector<std::string> split_clusters(std::span<const char32_t> chars);
// "C", "W", "S", "D" or "NS".
std::string_view char_type(char32_t c);
// "K" and the number of code points for a longer cluster, else the char_type of its code point.
std::string cluster_type(std::string_view cluster);
// The attributes of cluster i in their fixed order.
std::vector<Attribute> cluster_features(std::span<const std::string> clusters, std::size_t i);
std::vector<std::vector<Attribute>> sequence_features(std::span<const std::string> clusters);
// The attributes the model knows, as (id, value) in attribute order.
CrfItem attribute_ids(std::span<const Attribute> attributes, const CrfModel& model);

}  // namespace mlq::text
