/*
 * Turns a label sequence into a lattice, composes it with the model and prunes the distinct paths
 * of a finished search by mass, weight and count. Weights are negative logs: a smaller one is more
 * probable, and log_add sums two probabilities. The functions share no state, so data passes
 * through arguments and results alone. Two helpers serve the debug dump, one making a file name
 * from the text and one writing the transducer.
 */
#include "tovrin/fsa.hpp"

#include <cmath>

namespace mlq {
namespace tok {

// State i is the position before label i, so a path from state 0 to state n covers the whole text.
// Without labels the one state is both start and final.
StdVectorFst build_lattice(const Labels& labels, const SymbolDecomposition& input_decomposition,
                           const fst::SymbolTable* input_symbols) {
  StdVectorFst lattice;
  const std::size_t n = labels.size();
  lattice.ReserveStates(static_cast<StdArc::StateId>(n + 1));
  for (std::size_t i = 0; i <= n; ++i) lattice.AddState();
  lattice.SetStart(0);
  lattice.SetFinal(static_cast<StdArc::StateId>(n), fst::TropicalWeight::One());

  const std::size_t max_len = input_decomposition.max_len;
  Labels window;
  for (std::size_t i = 0; i < n; ++i) {
    const auto from = static_cast<StdArc::StateId>(i);
    const auto single = static_cast<StdArc::Label>(labels[i]);
    lattice.AddArc(from, StdArc(single, single, fst::TropicalWeight::One(), from + 1));
    // With labels 3 4 and the pair known as symbol 6, state 0 gets arc 3 to state 1 and arc 6 to
    // state 2; the model's weights decide between them.
    for (std::size_t k = 2; k <= max_len && i + k <= n; ++k) {
      window.assign(labels.begin() + static_cast<std::ptrdiff_t>(i),
                    labels.begin() + static_cast<std::ptrdiff_t>(i + k));
      const auto symbol = input_decomposition.labels_to_id.find(window);
      if (symbol == input_decomposition.labels_to_id.end()) continue;
      const auto label = static_cast<StdArc::Label>(symbol->second);
      lattice.AddArc(from, StdArc(label, label, fst::TropicalWeight::One(),
                                  static_cast<StdArc::StateId>(i + k)));
    }
  }
  if (input_symbols != nullptr) {
    lattice.SetInputSymbols(input_symbols);
    lattice.SetOutputSymbols(input_symbols);
  }
  return lattice;
}

bool compose_and_connect(const StdVectorFst& lattice, const StdVectorFst& model,
                         StdVectorFst* result) {
  fst::Compose(lattice, model, result);
  // OpenFst reports a failed composition through this property, not a return value; false reads
  // the stored bits without computing any.
  if (result->Properties(fst::kError, false) != 0) return false;
  fst::Connect(result);
  return result->Properties(fst::kError, false) == 0;
}

std::vector<Hypothesis> apply_thresholds(const UniquePaths& paths, const TokenizeOptions& options) {
  const double m = options.mass_threshold;
  const float w = options.weight_threshold;
  const bool mass_on = m < THRESHOLD_OFF;
  const bool weight_on = w < static_cast<float>(THRESHOLD_OFF);
  constexpr float inf = std::numeric_limits<float>::infinity();

  // Infinity marks a sum with nothing in it yet. The total covers the paths pruned later too, so
  // it has to be complete before the second loop.
  float total = inf;
  if (mass_on) {
    for (const Labels& key : paths.order) {
      const float weight = paths.paths.at(key).weight;
      if (std::isinf(total)) {
        total = weight;
      } else if (!std::isinf(weight)) {
        total = log_add(total, weight);
      }
    }
  }

  std::vector<Hypothesis> results;
  float mass = inf;
  for (const Labels& key : paths.order) {
    // A limit of 0 returns nothing; otherwise the limit is tested after every append.
    if (results.size() >= options.max_results) break;
    const Hypothesis& hypothesis = paths.paths.at(key);
    float weight = hypothesis.weight;
    // With the mass threshold on, the weight threshold and the returned weights are relative to
    // the total; otherwise both use raw path weights.
    if (mass_on) {
      weight -= total;
      if (std::isinf(mass)) {
        mass = weight;
      } else if (!std::isinf(weight)) {
        mass = log_add(mass, weight);
      }
    }
    if (!weight_on || weight <= w) {
      results.push_back(hypothesis);
      results.back().weight = weight;
      // Tested after the append, so the path that crosses the limit is kept. Paths dropped by
      // weight still add to the mass but cannot end the loop here.
      if (mass_on && m > static_cast<double>(mass)) break;
      if (results.size() >= options.max_results) break;
    }
  }
  return results;
}

std::string dump_file_name(std::string_view text, std::string_view suffix) {
  constexpr std::size_t kMaxBytes = 200;
  std::string name;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    // Length of this character, so that a cut never splits one.
    std::size_t len = 1;
    if (byte >= 0xF0) {
      len = 4;
    } else if (byte >= 0xE0) {
      len = 3;
    } else if (byte >= 0xC0) {
      len = 2;
    }
    // A sequence cut off at the end of the text must not count bytes past it.
    len = std::min(len, text.size() - pos);
    if (name.size() + len > kMaxBytes) break;
    if (len == 1) {
      const char c = text[pos];
      const bool forbidden = byte < 0x20 || byte == 0x7F || c == '/' || c == '\\' || c == ':';
      // Looks at the name built so far, not the text: ".." gives "_" and then ".", which the check
      // after the loop replaces.
      const bool bad_dot = c == '.' && (name.empty() || name.back() == '.');
      name.push_back(forbidden || bad_dot ? '_' : c);
    } else {
      name.append(text.substr(pos, len));
    }
    pos += len;
  }
  if (name.empty()) name = "_";
  if (name.back() == '.') name.back() = '_';
  name.append(suffix);
  return name;
}

void write_debug_fst(const StdVectorFst& fst, const std::string& path) { fst.Write(path); }

}  // namespace tok
}  // namespace mlq
