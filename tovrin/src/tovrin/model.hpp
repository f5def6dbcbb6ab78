#pragma once
// Inside of the tokenizer: the transducer library's types behind the public ones. Included only
// by the library's own sources and tests, which build as C++17.

#include <fst/fstlib.h>

#include <memory>
#include <string>
#include <unordered_set>

#include "tovrin/tokenizer.hpp"

namespace mlq {
namespace tok {

using StdArc = fst::StdArc;
using StdVectorFst = fst::StdVectorFst;

struct Transducer {
  StdVectorFst fst;
};

struct SymbolTable::Impl {
  // A copy of the transducer's table: OpenFst tables share their contents by reference count.
  std::unique_ptr<const fst::SymbolTable> table;
};

struct Tokenizer::Impl {
  StdVectorFst fst;  // transitions of every state sorted by input label, stably
  std::string separator;
  SymbolTable input_symbols;
  SymbolTable output_symbols;
  SymbolDecomposition input_decomposition;
  SymbolDecomposition output_decomposition;
  std::unordered_set<Label> skip_labels;
};

// Makes an OpenFst error set the error property instead of ending the process. Called before
// the library is used; idempotent.
void init_fst_library();

// Sorts every state's transitions by input label, keeping the order of equal labels, and marks
// the transducer as sorted.
void stable_sort_by_input(StdVectorFst& fst);

}  // namespace tok
}  // namespace mlq
