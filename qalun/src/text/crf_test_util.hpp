#pragma once
// Fixture access for the CRF and segmenter tests.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace mlq::text::testing {

inline std::string fixture_path(const std::string& name) {
  const char* env = std::getenv("MLQ_SOURCE_DIR");
  std::string root = env ? env : MLQ_SOURCE_DIR;
  return root + "/qalun/testdata/segment/" + name;
}

inline std::vector<std::uint8_t> read_fixture(const std::string& name) {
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
      if (!seqs.back().empty()) seqs.emplace_back();
      continue;
    }
    std::vector<std::string> cols;
    std::stringstream fields(line);
    for (std::string col; std::getline(fields, col, '\t');) cols.push_back(col);
    DataItem item{cols.at(0), {}};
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

}  // namespace mlq::text::testing
