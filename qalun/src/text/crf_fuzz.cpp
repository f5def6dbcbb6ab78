// libFuzzer target: arbitrary bytes as a segmentation model. Opening, tagger creation,
// dictionary look-ups, tagging and segmenting must end with a value or a CrfError, never with a
// crash, an endless loop or a read outside the buffer.
#include <cstdint>
#include <cstring>
#include <vector>

#include "text/crf.hpp"
#include "text/segment.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mlq::text;
  // An exact-size heap copy, so that any read past the end is caught.
  std::vector<std::uint8_t> bytes(data, data + size);
  auto model = CrfModel::open(bytes);
  if (!model) {
    (void)model.error().message();
    return 0;
  }
  const CrfModel& m = model.value();
  for (std::uint32_t l = 0; l < m.num_labels(); ++l) (void)m.label_id(m.label(l));
  const std::uint32_t probe = m.num_attributes() < 64 ? m.num_attributes() + 1 : 64;
  for (std::uint32_t id = 0; id < probe; ++id) {
    if (auto name = m.attribute_name(id)) (void)m.attribute_id(*name);
  }
  (void)m.attribute_id("BOS");
  (void)m.attribute_id(std::string_view("k\0", 2));

  auto tagger = CrfTagger::create(m);
  if (!tagger) return 0;
  std::vector<CrfItem> items(3);
  for (std::uint32_t id = 0; id < probe; ++id) items[id % 3].push_back({id, 1.0});
  (void)tagger.value().tag(items);

  auto seg = Segmenter::from_bytes(std::move(bytes));
  if (seg) (void)segment_words(seg.value(), "ខ្ញុំស្រឡាញ់ អ្នក abc ១២");
  return 0;
}
