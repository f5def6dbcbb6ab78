// Fixture tool over the reference CRFsuite library: trains a model from a data file and tags a
// data file with a model, one label per line, a blank line after each sequence.
//
//   crf_fixture train DATA MODEL [NAME=VALUE ...]   (lbfgs, crf1d)
//   crf_fixture tag MODEL DATA
//
// DATA: one item per line, "label<TAB>name<TAB>value<TAB>name<TAB>value...", a blank line
// between sequences. The label column is ignored by "tag".
#include <crfsuite.hpp>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Sequence {
  CRFSuite::ItemSequence items;
  CRFSuite::StringList labels;
};

std::vector<Sequence> read_data(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    std::cerr << "cannot read " << path << "\n";
    std::exit(2);
  }
  std::vector<Sequence> data;
  Sequence cur;
  std::string line;
  auto flush = [&] {
    if (!cur.items.empty()) data.push_back(cur);
    cur = Sequence{};
  };
  while (std::getline(in, line)) {
    if (line.empty()) {
      flush();
      continue;
    }
    std::vector<std::string> cols;
    std::string col;
    std::istringstream fields(line);
    while (std::getline(fields, col, '\t')) cols.push_back(col);
    if (cols.size() % 2 == 0) {
      std::cerr << "bad line: " << line << "\n";
      std::exit(2);
    }
    CRFSuite::Item item;
    for (size_t i = 1; i + 1 < cols.size(); i += 2) {
      item.push_back(CRFSuite::Attribute(cols[i], std::strtod(cols[i + 1].c_str(), nullptr)));
    }
    cur.items.push_back(item);
    cur.labels.push_back(cols[0]);
  }
  flush();
  return data;
}

class QuietTrainer : public CRFSuite::Trainer {
 public:
  void message(const std::string&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "train") {
    QuietTrainer trainer;
    for (const auto& seq : read_data(argv[2])) trainer.append(seq.items, seq.labels, 0);
    if (!trainer.select("lbfgs", "crf1d")) return 3;
    for (int i = 4; i < argc; ++i) {
      std::string kv = argv[i];
      auto eq = kv.find('=');
      trainer.set(kv.substr(0, eq), kv.substr(eq + 1));
    }
    return trainer.train(argv[3], -1) == 0 ? 0 : 4;
  }
  if (argc == 4 && std::string(argv[1]) == "tag") {
    CRFSuite::Tagger tagger;
    if (!tagger.open(argv[2])) {
      std::cerr << "cannot open model " << argv[2] << "\n";
      return 3;
    }
    for (const auto& seq : read_data(argv[3])) {
      for (const auto& label : tagger.tag(seq.items)) std::cout << label << "\n";
      std::cout << "\n";
    }
    return 0;
  }
  std::cerr << "usage: crf_fixture train DATA MODEL [NAME=VALUE...] | crf_fixture tag MODEL DATA\n";
  return 1;
}
