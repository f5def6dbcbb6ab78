/*
 * Reads test fixtures from disk and builds small CRF model files in memory. The text readers split
 * a file with read_lines and group the lines into sequences. write_model turns a ModelSpec into
 * bytes: features, two dictionaries through put_cqdb, two reference chunks, and last the header,
 * once the offsets are known. The put helpers append while set32 overwrites, so its bytes must
 * already exist.
 */
#pragma once
// Fixture access for the CRF and segmenter tests.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "text/crf.hpp"

namespace mlq::text::fixtures {

inline std::string fixture_path(const std::string& name) {
  const char* env = std::getenv("MLQ_SOURCE_DIR");
  std::string root = env ? env : MLQ_SOURCE_DIR;
  return root + "/qalun/testdata/segment/" + name;
}

inline std::vector<std::uint8_t> read_fixture(const std::string& name) {
  // A file that cannot be opened gives an empty vector and no error here; CrfModel::open then
  // reports it as Truncated.
  std::ifstream in(fixture_path(name), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::string> read_lines(const std::string& name) {
  std::ifstream in(fixture_path(name), std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct DataItem {
  std::string label;
  std::vector<std::pair<std::string, double>> attrs;
};
using DataSequence = std::vector<DataItem>;

// "label<TAB>name<TAB>value..." per item, a blank line after each sequence.
inline std::vector<DataSequence> read_data(const std::string& name) {
  std::vector<DataSequence> seqs(1);
  for (const std::string& line : read_lines(name)) {
    if (line.empty()) {
      // Several blank lines in a row add no empty sequence here, while read_labels starts a new
      // one at each blank line.
      if (!seqs.back().empty()) seqs.emplace_back();
      continue;
    }
    std::vector<std::string> cols;
    std::stringstream fields(line);
    for (std::string col; std::getline(fields, col, '\t');) cols.push_back(col);
    DataItem item{cols.at(0), {}};
    // Columns after the label come in pairs. B, x, 1, y gives one attribute, x = 1, and the lone y
    // is skipped. A value that is not a number makes std::stod throw.
    for (std::size_t i = 1; i + 1 < cols.size(); i += 2) item.attrs.emplace_back(cols[i], std::stod(cols[i + 1]));
    seqs.back().push_back(std::move(item));
  }
  if (seqs.back().empty()) seqs.pop_back();
  return seqs;
}

// Labels, one a line, a blank line after each sequence.
inline std::vector<std::vector<std::string>> read_labels(const std::string& name) {
  std::vector<std::vector<std::string>> seqs(1);
  for (const std::string& line : read_lines(name)) {
    if (line.empty()) {
      seqs.emplace_back();
    } else {
      seqs.back().push_back(line);
    }
  }
  if (seqs.back().empty()) seqs.pop_back();
  return seqs;
}

// A model in the CRFsuite file layout, written here for tests and benchmarks that need shapes
// the reference trainer does not make (ties, many labels, a very large dictionary).
struct ModelSpec {
  // attr and label are indexes into attrs and labels. write_model uses attr, and a transition's
  // from, to index a vector without a check, so they must be in range.
  struct State {
    std::uint32_t attr, label;
    double weight;
  };
  struct Trans {
    std::uint32_t from, to;
    double weight;
  };
  std::vector<std::string> labels;
  std::vector<std::string> attrs;
  std::vector<State> states;
  std::vector<Trans> trans;
};

namespace detail {
// Lowest byte first whatever the host's order: 0x01020304 is stored as 04 03 02 01.
inline void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void set32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put_tag(std::vector<std::uint8_t>& b, const char* tag) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(tag[i]));
}
inline void put_double(std::vector<std::uint8_t>& b, double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, 8);
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}
// A CQDB chunk of `keys` (id = index), appended to `out`.
inline void put_cqdb(std::vector<std::uint8_t>& out, const std::vector<std::string>& keys) {
  const std::size_t begin = out.size();
  // Makes room for the 24-byte head and 256 table entries of 8 bytes, 2072 in all. Records follow,
  // so no record offset is 0 and 0 can mark a free bucket.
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
    // Twice as many buckets as keys leaves half of them free, so a search for an absent key ends.
    // The low 8 bits of the hash chose the table, the bits above choose the bucket: hash 0x1234
    // goes to table 52 and, with n = 4, starts at 18 % 4 = 2. If that bucket is taken, the next
    // free one is used, wrapping at n.
    const std::size_t n = tables[t].size() * 2;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> buckets(n, {0, 0});
    for (auto [hv, rec] : tables[t]) {
      std::size_t k = (hv >> 8) % n;
      while (buckets[k].second != 0) k = (k + 1) % n;
      buckets[k] = {hv, rec};
    }
    // Offsets in this chunk count from `begin`, not from the start of the file.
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
}  // namespace detail

inline std::vector<std::uint8_t> write_model(const ModelSpec& spec) {
  using namespace detail;
  const auto L = static_cast<std::uint32_t>(spec.labels.size());
  const auto A = static_cast<std::uint32_t>(spec.attrs.size());
  std::vector<std::vector<std::uint32_t>> label_refs(L), attr_refs(A);
  std::vector<std::uint8_t> b(48, 0);
  const auto off_features = static_cast<std::uint32_t>(b.size());
  const auto F = static_cast<std::uint32_t>(spec.trans.size() + spec.states.size());
  put_tag(b, "FEAT");
  // 12 bytes of chunk head plus 20 per feature: type, source and target at 4 each and a weight of
  // 8. Five features give 112.
  put32(b, 12 + 20 * F);
  put32(b, F);
  std::uint32_t fid = 0;
  for (const auto& t : spec.trans) {
    put32(b, 1), put32(b, t.from), put32(b, t.to), put_double(b, t.weight);
    // A feature's id is its position in the chunk. fid runs on into the state loop, so ids stay in
    // step with the order of writing.
    label_refs[t.from].push_back(fid++);
  }
  for (const auto& s : spec.states) {
    put32(b, 0), put32(b, s.attr), put32(b, s.label), put_double(b, s.weight);
    attr_refs[s.attr].push_back(fid++);
  }
  const auto off_labels = static_cast<std::uint32_t>(b.size());
  put_cqdb(b, spec.labels);
  const auto off_attrs = static_cast<std::uint32_t>(b.size());
  put_cqdb(b, spec.attrs);
  // Keys can leave the buffer at an odd length, so the chunk is padded to a multiple of 4 before
  // its offset is taken.
  auto refs = [&b](const char* id, const std::vector<std::vector<std::uint32_t>>& lists) {
    while (b.size() % 4) b.push_back(0);
    const auto off = static_cast<std::uint32_t>(b.size());
    put_tag(b, id);
    put32(b, 0);
    put32(b, static_cast<std::uint32_t>(lists.size()));
    const std::size_t table = b.size();
    b.resize(b.size() + 4 * lists.size(), 0);
    for (std::size_t i = 0; i < lists.size(); ++i) {
      // Counts from the start of the file. An empty list still gets an offset, to a length of 0.
      set32(b, table + 4 * i, static_cast<std::uint32_t>(b.size()));
      put32(b, static_cast<std::uint32_t>(lists[i].size()));
      for (std::uint32_t f : lists[i]) put32(b, f);
    }
    set32(b, off + 4, static_cast<std::uint32_t>(b.size() - off));
    return off;
  };
  const auto off_labelrefs = refs("LFRF", label_refs);
  const auto off_attrrefs = refs("AFRF", attr_refs);
  std::memcpy(b.data(), "lCRF", 4);
  set32(b, 4, static_cast<std::uint32_t>(b.size()));
  std::memcpy(b.data() + 8, "FOMC", 4);
  const std::uint32_t header[] = {100, 0, L, A, off_features, off_labels, off_attrs, off_labelrefs, off_attrrefs};
  for (std::size_t i = 0; i < 9; ++i) set32(b, 12 + 4 * i, header[i]);
  return b;
}

}  // namespace mlq::text::fixtures
