// Segmenter figures: time to open a 20 MB model (a synthetic model written here in the CRFsuite
// layout) and time to segment one lyric line with the committed fixture model and with the
// large model.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "text/crf.hpp"
#include "text/segment.hpp"

namespace {

using mlq::text::cqdb_hash;
using Clock = std::chrono::steady_clock;

void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void set32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_tag(std::vector<std::uint8_t>& b, const char* tag) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(tag[i]));
}
void put_double(std::vector<std::uint8_t>& b, double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, 8);
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

// A CQDB chunk of `keys` (id = index), appended to `out`.
void put_cqdb(std::vector<std::uint8_t>& out, const std::vector<std::string>& keys) {
  const std::size_t begin = out.size();
  out.resize(begin + 24 + 256 * 8, 0);
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> tables(256);
  std::vector<std::uint32_t> bwd;
  for (std::size_t id = 0; id < keys.size(); ++id) {
    const auto rec = static_cast<std::uint32_t>(out.size() - begin);
    const std::uint32_t hv = cqdb_hash(keys[id]);
    tables[hv % 256].push_back({hv, rec});
    bwd.push_back(rec);
    put32(out, static_cast<std::uint32_t>(id));
    put32(out, static_cast<std::uint32_t>(keys[id].size() + 1));
    out.insert(out.end(), keys[id].begin(), keys[id].end());
    out.push_back(0);
  }
  for (std::size_t t = 0; t < 256; ++t) {
    if (tables[t].empty()) continue;
    const std::size_t n = tables[t].size() * 2;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> buckets(n, {0, 0});
    for (auto [hv, rec] : tables[t]) {
      std::size_t k = (hv >> 8) % n;
      while (buckets[k].second != 0) k = (k + 1) % n;
      buckets[k] = {hv, rec};
    }
    set32(out, begin + 24 + 8 * t, static_cast<std::uint32_t>(out.size() - begin));
    set32(out, begin + 24 + 8 * t + 4, static_cast<std::uint32_t>(n));
    for (auto [hv, rec] : buckets) {
      put32(out, hv);
      put32(out, rec);
    }
  }
  const auto bwd_offset = static_cast<std::uint32_t>(out.size() - begin);
  for (std::uint32_t r : bwd) put32(out, r);
  std::memcpy(out.data() + begin, "CQDB", 4);
  set32(out, begin + 4, static_cast<std::uint32_t>(out.size() - begin));
  set32(out, begin + 12, 0x62445371);
  set32(out, begin + 16, static_cast<std::uint32_t>(bwd.size()));
  set32(out, begin + 20, bwd_offset);
}

// Two labels, `num_attrs` attributes with two state features each, four transitions.
std::vector<std::uint8_t> synthetic_model(std::uint32_t num_attrs) {
  std::vector<std::string> attrs;
  attrs.reserve(num_attrs);
  for (std::uint32_t a = 0; a < num_attrs; ++a) attrs.push_back("kcc[-1:0]:attribute" + std::to_string(a));
  attrs.push_back("BOS");
  attrs.push_back("EOS");
  const auto A = static_cast<std::uint32_t>(attrs.size());
  std::vector<std::uint8_t> b(48, 0);
  auto align = [&b] { while (b.size() % 4) b.push_back(0); };
  const auto off_features = static_cast<std::uint32_t>(b.size());
  const std::uint32_t F = 4 + 2 * A;
  put_tag(b, "FEAT");
  put32(b, 12 + 20 * F);
  put32(b, F);
  for (std::uint32_t i = 0; i < 4; ++i) {
    put32(b, 1), put32(b, i / 2), put32(b, i % 2), put_double(b, (i == 1) ? 0.3 : -0.2);
  }
  for (std::uint32_t a = 0; a < A; ++a) {
    for (std::uint32_t l = 0; l < 2; ++l) {
      put32(b, 0), put32(b, a), put32(b, l), put_double(b, ((a * 7 + l * 3) % 11) / 10.0 - 0.5);
    }
  }
  const auto off_labels = static_cast<std::uint32_t>(b.size());
  put_cqdb(b, {"0", "1"});
  const auto off_attrs = static_cast<std::uint32_t>(b.size());
  put_cqdb(b, attrs);
  auto refs = [&](const char* id, std::uint32_t count, auto fids_of) {
    align();
    const auto off = static_cast<std::uint32_t>(b.size());
    put_tag(b, id);
    put32(b, 0);
    put32(b, count);
    const std::size_t table = b.size();
    b.resize(b.size() + 4 * std::size_t{count}, 0);
    for (std::uint32_t i = 0; i < count; ++i) {
      set32(b, table + 4 * i, static_cast<std::uint32_t>(b.size()));
      const std::vector<std::uint32_t> fids = fids_of(i);
      put32(b, static_cast<std::uint32_t>(fids.size()));
      for (std::uint32_t f : fids) put32(b, f);
    }
    set32(b, off + 4, static_cast<std::uint32_t>(b.size() - off));
    return off;
  };
  const auto off_labelrefs =
      refs("LFRF", 2, [](std::uint32_t l) { return std::vector<std::uint32_t>{2 * l, 2 * l + 1}; });
  const auto off_attrrefs =
      refs("AFRF", A, [](std::uint32_t a) { return std::vector<std::uint32_t>{4 + 2 * a, 5 + 2 * a}; });
  std::memcpy(b.data(), "lCRF", 4);
  set32(b, 4, static_cast<std::uint32_t>(b.size()));
  std::memcpy(b.data() + 8, "FOMC", 4);
  const std::uint32_t header[] = {100, 0, 2, A, off_features, off_labels, off_attrs, off_labelrefs, off_attrrefs};
  for (std::size_t i = 0; i < std::size(header); ++i) set32(b, 12 + 4 * i, header[i]);
  return b;
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double line_time_ms(const mlq::text::Segmenter& seg, const std::string& line, std::size_t* words) {
  const int runs = 2000;
  auto t0 = Clock::now();
  for (int i = 0; i < runs; ++i) {
    auto w = mlq::text::segment_words(seg, line);
    *words = w ? w.value().size() : 0;
  }
  return ms_since(t0) / runs;
}

}  // namespace

int main() {
  const std::string line = "ខ្ញុំស្រឡាញ់អ្នកណាស់ ថ្ងៃនេះយើងទៅផ្ទះម្តងទៀត សូមកុំភ្លេចខ្ញុំ";

  std::vector<std::uint8_t> big = synthetic_model(190000);
  const double mb = static_cast<double>(big.size()) / (1024.0 * 1024.0);
  std::vector<double> opens;
  std::vector<std::uint8_t> keep;
  for (int r = 0; r < 7; ++r) {
    std::vector<std::uint8_t> copy = big;
    auto t0 = Clock::now();
    auto seg = mlq::text::Segmenter::from_bytes(std::move(copy));
    opens.push_back(ms_since(t0));
    if (!seg) {
      std::printf("synthetic model failed to open: %s\n", seg.error().message().c_str());
      return 1;
    }
  }
  std::sort(opens.begin(), opens.end());
  std::printf("model open (%.1f MB synthetic model): median %.3f ms (target <= 50 ms)\n", mb, opens[opens.size() / 2]);

  auto big_seg = mlq::text::Segmenter::from_bytes(std::move(big));
  std::size_t words = 0;
  std::printf("segment one lyric line (%.1f MB model): %.4f ms", mb, line_time_ms(big_seg.value(), line, &words));
  std::printf(", %zu words (target <= 1 ms)\n", words);

  std::ifstream in(std::string(MLQ_SOURCE_DIR) + "/qalun/testdata/segment/segment.crfsuite", std::ios::binary);
  std::vector<std::uint8_t> fixture{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto seg = mlq::text::Segmenter::from_bytes(std::move(fixture));
  if (!seg) {
    std::printf("fixture model failed to open: %s\n", seg.error().message().c_str());
    return 1;
  }
  std::printf("segment one lyric line (fixture model): %.4f ms", line_time_ms(seg.value(), line, &words));
  std::printf(", %zu words (target <= 1 ms)\n", words);
  return 0;
}
