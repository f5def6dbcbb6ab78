#pragma once
// The distinct n-best search over a composition. Internal to the library (C++17).

#include <cstddef>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tovrin/model.hpp"

namespace mlq {
namespace tok {

// −log(e^−a + e^−b) in single precision: min − log1p(exp(−(max − min))).
float log_add(float a, float b);

// Distinct output sequences in the order first met, each with its hypothesis.
struct UniquePaths {
  std::vector<Labels> order;
  std::unordered_map<Labels, Hypothesis, LabelsHash> paths;

  // Adds a finished hypothesis; true when its outputs were new. A repeated output keeps the
  // stored hypothesis, whose weight becomes the log-add of both with merge_duplicates.
  bool insert(Hypothesis hypothesis, bool merge_duplicates);
};

enum class NbestError {
  ShortestPath,  // "shortest-path search failed"
  BrokenPath,    // "shortest-path result has a transition to a missing state"
};
const char* display(NbestError error);

// Up to n paths of the transducer with distinct outputs, best first. Asks the shortest-path
// search for max(8n, 16) paths and doubles the count, up to max(256n, 1024), while fewer than n
// distinct outputs turned up. `path_counts`, when given, receives every count asked for.
Result<UniquePaths, NbestError> unique_nbest(const StdVectorFst& fst, std::size_t n,
                                             bool merge_duplicates,
                                             const SymbolDecomposition& output_decomposition,
                                             const std::unordered_set<Label>& skip_labels,
                                             std::vector<std::size_t>* path_counts = nullptr);

}  // namespace tok
}  // namespace mlq
