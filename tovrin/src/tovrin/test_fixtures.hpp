#pragma once
// Small transducers for the tokenizer's tests, built with the OpenFst API.

#include <sstream>
#include <string>
#include <vector>

#include "tovrin/model.hpp"
#include "tovrin/tokenizer.hpp"

namespace mlq {
namespace tok {
namespace testing_fixtures {

// A table whose labels are the positions of the given symbols.
inline fst::SymbolTable make_table(const std::vector<std::string>& symbols) {
  fst::SymbolTable table;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    table.AddSymbol(symbols[i], static_cast<std::int64_t>(i));
  }
  return table;
}

// A transducer with labelled transitions, states created as they are named.
class FstBuilder {
 public:
  FstBuilder(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs)
      : in_(make_table(inputs)), out_(make_table(outputs)) {
    fst_.SetInputSymbols(&in_);
    fst_.SetOutputSymbols(&out_);
  }

  FstBuilder& arc(int from, const std::string& in, const std::string& out, float weight, int to) {
    ensure(std::max(from, to));
    const auto il = in_.Find(in);
    const auto ol = out_.Find(out);
    if (il < 0 || ol < 0) throw std::runtime_error("fixture symbol missing: " + in + ":" + out);
    fst_.AddArc(from, StdArc(static_cast<int>(il), static_cast<int>(ol), weight, to));
    return *this;
  }
  FstBuilder& start(int state) {
    ensure(state);
    fst_.SetStart(state);
    return *this;
  }
  FstBuilder& final(int state, float weight = 0.0f) {
    ensure(state);
    fst_.SetFinal(state, weight);
    return *this;
  }

  StdVectorFst& fst() { return fst_; }

  std::unique_ptr<Transducer> transducer() const {
    auto t = std::make_unique<Transducer>();
    t->fst = fst_;
    return t;
  }

  Tokenizer tokenizer(const std::string& separator = "") const {
    auto result = Tokenizer::from_fst(transducer(), separator);
    if (!result.ok()) throw std::runtime_error(result.error().display());
    return std::move(result.value());
  }

 private:
  void ensure(int state) {
    while (fst_.NumStates() <= state) fst_.AddState();
  }

  fst::SymbolTable in_;
  fst::SymbolTable out_;
  StdVectorFst fst_;
};

template <class F>
std::vector<std::uint8_t> to_bytes(const F& fst) {
  std::ostringstream stream;
  fst.Write(stream, fst::FstWriteOptions("fixture"));
  const std::string text = stream.str();
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace testing_fixtures
}  // namespace tok
}  // namespace mlq

namespace mlq {
namespace tok {
namespace testing_fixtures {

// A one-state model with a final weight of 0.25 over a, b and c, where the input symbol a|b and
// the output symbol X|Y have pieces. For the text "ab" its distinct outputs are, best first:
//   X Y (1.5 + 0.25 through a|b:X|Y; the path a:X b:Y of 2.25 has the same outputs),
//   Y Y (3.25), X X (4.25), Y X (5.25).
// "c" gives the skip label <s> only; "d" is an input symbol without transitions.
inline FstBuilder search_model() {
  FstBuilder builder({"<eps>", "|", "<s>", "a", "b", "c", "a|b", "d", "/", "."},
                     {"<eps>", "|", "<s>", "X", "Y", "Z", "X|Y"});
  builder.start(0).final(0, 0.25f);
  // Added out of order on purpose: the tokenizer sorts them.
  builder.arc(0, "b", "X", 3.0f, 0).arc(0, "a", "X", 1.0f, 0).arc(0, "a|b", "X|Y", 1.5f, 0);
  builder.arc(0, "a", "Y", 2.0f, 0).arc(0, "b", "Y", 1.0f, 0).arc(0, "c", "<s>", 0.5f, 0);
  builder.arc(0, "/", "Z", 1.0f, 0).arc(0, ".", "Z", 1.0f, 0);
  return builder;
}

}  // namespace testing_fixtures
}  // namespace tok
}  // namespace mlq
