// Best pronunciation of every word on standard input through the grapheme-to-phoneme
// transducer: each word (one per line) becomes a chain of its characters, is composed with the
// transducer and the cheapest path's output symbols are written, with nothing between them,
// after the word and a TAB (an empty pronunciation when the transducer has no path).
// Never linked into the application.
//
//   g2p_run FST [N]     with N > 1, writes the N best distinct outputs, TAB-separated
//
// Build: c++ -O2 -std=c++17 g2p_run.cpp -lfst -ldl -o g2p_run

#include <fst/fstlib.h>

#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

std::vector<std::string> split_chars(const std::string& s) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: g2p_run FST [N]\n";
    return 2;
  }
  const int nbest = argc > 2 ? std::stoi(argv[2]) : 1;
  std::unique_ptr<fst::StdVectorFst> model(fst::StdVectorFst::Read(argv[1]));
  if (!model || !model->InputSymbols() || !model->OutputSymbols()) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 1;
  }
  fst::ArcSort(model.get(), fst::StdILabelCompare());
  const fst::SymbolTable& isyms = *model->InputSymbols();
  const fst::SymbolTable& osyms = *model->OutputSymbols();
  std::string word;
  while (std::getline(std::cin, word)) {
    fst::StdVectorFst lattice;
    auto s = lattice.AddState();
    lattice.SetStart(s);
    for (const auto& ch : split_chars(word)) {
      const auto label = isyms.Find(ch);
      if (label == fst::kNoSymbol) continue;
      const auto t = lattice.AddState();
      lattice.AddArc(s, fst::StdArc(label, label, 0, t));
      s = t;
    }
    lattice.SetFinal(s, 0);
    std::cout << word;
    if (lattice.NumStates() > 1) {
      fst::StdVectorFst composed;
      fst::Compose(lattice, *model, &composed);
      fst::Connect(&composed);
      fst::StdVectorFst best;
      if (composed.Start() != fst::kNoStateId) {
        fst::ShortestPath(composed, &best, nbest * 8);
      }
      std::set<std::string> seen;
      int written = 0;
      if (best.Start() != fst::kNoStateId) {
        for (fst::ArcIterator<fst::StdVectorFst> first(best, best.Start()); !first.Done() && written < nbest;
             first.Next()) {
          std::string out;
          auto arc = first.Value();
          for (;;) {
            if (arc.olabel > 2) out += osyms.Find(arc.olabel);
            if (best.NumArcs(arc.nextstate) == 0) break;
            fst::ArcIterator<fst::StdVectorFst> next(best, arc.nextstate);
            arc = next.Value();
          }
          if (seen.insert(out).second) {
            std::cout << '\t' << out;
            ++written;
          }
        }
      }
      if (written == 0) std::cout << '\t';
    } else {
      std::cout << '\t';
    }
    std::cout << '\n';
  }
  return 0;
}
