#pragma once
// The lattice of a text, its composition with the model, the two pruning thresholds and the
// debug dump. Internal to the library (C++17: names transducer-library types).

#include <string>
#include <string_view>
#include <vector>

#include "tovrin/model.hpp"
#include "tovrin/nbest.hpp"

namespace mlq {
namespace tok {

// The linear acceptor of the labels, with one extra transition wherever a window of 2 up to
// max_len labels is the piece sequence of a multi-piece input symbol. Both of its symbol tables
// are the given input table.
StdVectorFst build_lattice(const Labels& labels, const SymbolDecomposition& input_decomposition,
                           const fst::SymbolTable* input_symbols);

// Composes the lattice with the model (matching the lattice's labels with the model's input
// labels) and keeps only states on a successful path. False on an error of either step.
bool compose_and_connect(const StdVectorFst& lattice, const StdVectorFst& model,
                         StdVectorFst* result);

// Walks the distinct paths in first-met order applying the mass and weight thresholds and
// max_results; see the options for their meaning.
std::vector<Hypothesis> apply_thresholds(const UniquePaths& paths, const TokenizeOptions& options);

// The file name a debug dump uses for a text and a suffix (".fst", ".lat.fst"). The text comes
// from outside, so the name stays inside the current folder: path separators ("/", "\\"), the
// drive and stream marker ":" and control characters become "_", as do a leading dot, a dot
// following another dot and a dot at the end, and the text part is cut to at most 200 bytes.
std::string dump_file_name(std::string_view text, std::string_view suffix);

// Writes a transducer in the OpenFst vector format, replacing an existing file. Errors are
// ignored: the dump is a debugging aid and never stops a search.
void write_debug_fst(const StdVectorFst& fst, const std::string& path);

}  // namespace tok
}  // namespace mlq
