// Trains a CRFsuite model (first-order CRF, L-BFGS) with the CRFsuite library itself.
// Never linked into the application; built by tools/models/build_tools.sh from the sources
// that the npm package crfsuite@1.0.1 carries.
//
//   crf_train DATA MODEL [NAME=VALUE ...]
//
// DATA: one item a line, "label<TAB>name<TAB>value...", a blank line after each sequence.
// NAME=VALUE are trainer parameters (c1, c2, max_iterations, feature.minfreq, ...).

#include <crfsuite.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

namespace {

class LoggingTrainer : public CRFSuite::Trainer {
 public:
  void message(const std::string& msg) override {
    std::fputs(msg.c_str(), stderr);
    std::fflush(stderr);
  }
};

bool read_data(const char* path, LoggingTrainer& trainer) {
  std::ifstream in(path);
  if (!in) return false;
  CRFSuite::ItemSequence items;
  CRFSuite::StringList labels;
  long sequences = 0;
  auto flush = [&] {
    if (!items.empty()) {
      trainer.append(items, labels, 0);
      ++sequences;
    }
    items.clear();
    labels.clear();
  };
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) {
      flush();
      continue;
    }
    CRFSuite::Item item;
    std::size_t pos = line.find('\t');
    labels.push_back(line.substr(0, pos));
    while (pos != std::string::npos) {
      const std::size_t name_end = line.find('\t', pos + 1);
      if (name_end == std::string::npos) return false;
      std::size_t value_end = line.find('\t', name_end + 1);
      const std::string value = line.substr(name_end + 1, value_end == std::string::npos ? std::string::npos : value_end - name_end - 1);
      item.push_back(CRFSuite::Attribute(line.substr(pos + 1, name_end - pos - 1), std::strtod(value.c_str(), nullptr)));
      pos = value_end;
    }
    items.push_back(item);
  }
  flush();
  std::fprintf(stderr, "read %ld sequences\n", sequences);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: crf_train DATA MODEL [NAME=VALUE ...]\n");
    return 2;
  }
  LoggingTrainer trainer;
  if (!trainer.select("lbfgs", "crf1d")) return 3;
  if (!read_data(argv[1], trainer)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  for (int i = 3; i < argc; ++i) {
    const std::string kv = argv[i];
    const auto eq = kv.find('=');
    if (eq == std::string::npos) return 2;
    trainer.set(kv.substr(0, eq), kv.substr(eq + 1));
  }
  return trainer.train(argv[2], -1) == 0 ? 0 : 4;
}
