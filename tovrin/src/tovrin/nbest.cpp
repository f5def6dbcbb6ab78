/*
 * Finds the cheapest paths of a transducer that differ in their outputs. unique_nbest asks OpenFst
 * for a batch of shortest paths, walks each one into a Hypothesis through push_tr, and leaves it
 * to UniquePaths::insert to recognise repeated outputs. When a batch holds too few distinct
 * outputs, the search starts again with a larger one. Weights act as negative logarithms: they add
 * up along a path, and smaller is better.
 */
#include "tovrin/nbest.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace mlq {
namespace tok {
namespace {

constexpr float kShortestDelta = 1e-6f;

// Clamps to the largest size_t instead of wrapping, so a huge n cannot turn into a small path
// count. Testing a for zero first keeps the division valid.
std::size_t saturating_mul(std::size_t a, std::size_t b) {
  if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) {
    return std::numeric_limits<std::size_t>::max();
  }
  return a * b;
}

Transition to_transition(const StdArc& arc) {
  return Transition{static_cast<Label>(arc.ilabel), static_cast<Label>(arc.olabel),
                    arc.weight.Value(), arc.nextstate};
}

}  // namespace

// Working from the difference keeps the exponential between 0 and 1. For a = b = 1 the result is 1
// - ln 2, about 0.307. Two equal infinities would give NaN, which is why insert tests for infinity
// before calling this.
float log_add(float a, float b) {
  const float lo = std::min(a, b);
  const float hi = std::max(a, b);
  return lo - std::log1p(std::exp(-(hi - lo)));
}

void Hypothesis::push_tr(const Transition& tr, const SymbolDecomposition& output_decomposition,
                         const std::unordered_set<Label>& skip_labels) {
  constexpr float kStructural = 1.0f / 1024.0f;
  // Such a transition is dropped whole, its weight included. The bound is 0.0009765625, so an
  // epsilon of weight 0.0005 leaves no trace while one of 0.001 is recorded.
  if (tr.ilabel == 0 && tr.olabel == 0 && tr.weight >= -kStructural && tr.weight <= kStructural) {
    return;
  }
  // A label without an entry adds nothing to outputs, yet its transition is still recorded below,
  // so ilabels, olabels and weights stay equal in length.
  const auto pieces = output_decomposition.id_to_labels.find(tr.olabel);
  if (pieces != output_decomposition.id_to_labels.end()) {
    for (Label label : pieces->second) {
      if (skip_labels.count(label) == 0) outputs.push_back(label);
    }
  }
  ilabels.push_back(tr.ilabel);
  olabels.push_back(tr.olabel);
  weights.push_back(tr.weight);
  weight += tr.weight;
}

bool UniquePaths::insert(Hypothesis hypothesis, bool merge_duplicates) {
  const auto found = paths.find(hypothesis.outputs);
  if (found != paths.end()) {
    if (merge_duplicates) {
      float& stored = found->second.weight;
      // An infinite stored weight is replaced rather than merged, and an infinite new one is
      // ignored, so log_add sees finite infinities-free operands on this path.
      if (std::isinf(stored)) {
        stored = hypothesis.weight;
      } else if (!std::isinf(hypothesis.weight)) {
        stored = log_add(stored, hypothesis.weight);
      }
    }
    return false;
  }
  order.push_back(hypothesis.outputs);
  // Both copies of the outputs are made before the hypothesis is moved into the map.
  Labels key = hypothesis.outputs;
  paths.emplace(std::move(key), std::move(hypothesis));
  return true;
}

const char* display(NbestError error) {
  switch (error) {
    case NbestError::ShortestPath:
      return "shortest-path search failed";
    case NbestError::BrokenPath:
      return "shortest-path result has a transition to a missing state";
  }
  return "shortest-path search failed";
}

Result<UniquePaths, NbestError> unique_nbest(const StdVectorFst& fst, std::size_t n,
                                             bool merge_duplicates,
                                             const SymbolDecomposition& output_decomposition,
                                             const std::unordered_set<Label>& skip_labels,
                                             std::vector<std::size_t>* path_counts) {
  UniquePaths unique;
  if (n == 0 || fst.Start() == fst::kNoStateId || fst.NumStates() == 0) return unique;

  // For n = 1 this gives 16 with a cap of 1024; for n = 8 it gives 64 with a cap of 2048.
  std::size_t count = std::max<std::size_t>(saturating_mul(8, n), 16);
  const std::size_t cap = std::max<std::size_t>(saturating_mul(256, n), 1024);
  for (;;) {
    if (path_counts != nullptr) path_counts->push_back(count);
    // OpenFst takes the count as a 32-bit integer.
    const auto asked = static_cast<std::int32_t>(std::min<std::size_t>(
        count, static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())));
    StdVectorFst shortest;
    fst::ShortestPath(fst, &shortest, asked, /*unique=*/false, /*first_path=*/false,
                      fst::TropicalWeight::Zero(), fst::kNoStateId, kShortestDelta);
    // Depends on init_fst_library having run, since an OpenFst error would otherwise end the
    // process before this property could be read.
    if (shortest.Properties(fst::kError, false) != 0) return NbestError::ShortestPath;
    const auto start = shortest.Start();
    if (start == fst::kNoStateId) return unique;

    // A larger batch finds the earlier paths again, so keeping the old results would merge the
    // same weights twice.
    unique = UniquePaths{};
    const auto num_states = shortest.NumStates();
    // Each transition out of the start state begins one path; from there on the walk takes the
    // first transition of each state.
    for (fst::ArcIterator<StdVectorFst> first(shortest, start); !first.Done(); first.Next()) {
      Hypothesis hypothesis;
      StdArc arc = first.Value();
      hypothesis.push_tr(to_transition(arc), output_decomposition, skip_labels);
      // A path visits each state at most once, so more steps than states means a broken result.
      for (std::int64_t steps = 0;; ++steps) {
        const auto state = arc.nextstate;
        if (state < 0 || state >= num_states || steps > num_states) return NbestError::BrokenPath;
        if (shortest.Final(state) != fst::TropicalWeight::Zero() || shortest.NumArcs(state) == 0) {
          break;
        }
        arc = fst::ArcIterator<StdVectorFst>(shortest, state).Value();
        hypothesis.push_tr(to_transition(arc), output_decomposition, skip_labels);
      }
      unique.insert(std::move(hypothesis), merge_duplicates);
      // Later paths are not looked at, so their weights are not merged into the outputs already
      // kept.
      if (unique.order.size() >= n) break;
    }

    // With n = 5 the counts run 40, 80, 160 and so on to 1280. Once the cap has been tried, fewer
    // than n results are returned.
    if (unique.order.size() < n && count < cap) {
      count = std::min(saturating_mul(2, count), cap);
      continue;
    }
    return unique;
  }
}

}  // namespace tok
}  // namespace mlq
