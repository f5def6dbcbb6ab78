#pragma once
// The FST tokenizer: a weighted transducer (tropical costs) with its input and output symbol
// tables, searched for the n best distinct output label sequences of a text.
//
// This header is the library's public face. It names no type of the transducer library, so it
// compiles as C++17 (inside tovrin) and as C++20 (every caller).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace mlq {
namespace tok {

// A symbol label. 0 is epsilon; in each table the string of label 1 joins the pieces of a
// multi-piece symbol; 0, 1 and 2 are never emitted in a search's outputs.
using Label = std::uint32_t;
using Labels = std::vector<Label>;

struct LabelsHash {
  std::size_t operator()(const Labels& labels) const noexcept {
    std::uint64_t h = 1469598103934665603ull;
    for (Label label : labels) {
      h ^= label;
      h *= 1099511628211ull;
    }
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

// Errors of building a Tokenizer. `detail` is the carried text; display() gives the whole text.
struct TokenizerError {
  enum class Kind {
    Io,                  // "io error: {}"
    ReadFst,             // "failed to read FST: {}"
    MissingSymbolTable,  // "FST is missing {} symbol table" ("input" or "output")
  };
  Kind kind;
  std::string detail;

  std::string display() const;
};

// A value of T or an error of E.
template <class T, class E = TokenizerError>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  const E& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, E> state_;
};

// A read-only view of one of the transducer's symbol tables, sharing the table with it.
class SymbolTable {
 public:
  struct Impl;  // defined beside the transducer code
  explicit SymbolTable(std::shared_ptr<const Impl> impl);

  // Number of symbols in the table.
  std::size_t size() const;
  // The string of a label; empty when the table has no such label.
  std::string symbol(Label label) const;
  // The label of a string (exact byte-wise match), if the table has it.
  std::optional<Label> label(std::string_view symbol) const;

  const Impl& impl() const { return *impl_; }

 private:
  std::shared_ptr<const Impl> impl_;
};

// Every symbol from label 2 up split into the labels of its pieces.
struct SymbolDecomposition {
  std::unordered_map<Label, Labels> id_to_labels;
  std::unordered_map<Labels, Label, LabelsHash> labels_to_id;
  std::size_t max_len = 1;  // longest sequence in id_to_labels, at least 1
};

SymbolDecomposition build_decomposition(const SymbolTable& table);

// A threshold is on only when strictly below this value.
inline constexpr double THRESHOLD_OFF = 99.0;

struct TokenizeOptions {
  std::size_t nbest = 1;            // distinct output sequences wanted
  std::size_t max_results = 10000;  // most hypotheses returned
  double mass_threshold = THRESHOLD_OFF;
  float weight_threshold = static_cast<float>(THRESHOLD_OFF);
  bool debug_dump = false;        // write the lattice and the composition to files
  bool merge_duplicates = false;  // log-add the weights of paths with equal outputs
};

// One transition of a result path, as the search records it.
struct Transition {
  Label ilabel = 0;
  Label olabel = 0;
  float weight = 0.0f;
  std::int64_t nextstate = -1;
};

// One path of a search result.
struct Hypothesis {
  std::vector<float> weights;  // weight of every recorded transition
  Labels ilabels;              // input label of every recorded transition
  Labels olabels;              // output label of every recorded transition (unexpanded)
  Labels outputs;              // output labels expanded into pieces, skip labels removed
  float weight = 0.0f;         // sum of weights (normalized after a mass-threshold search)

  // Records one transition; the epsilon-to-epsilon transitions of weight within ±1/1024 that
  // only shape the result are passed over.
  void push_tr(const Transition& tr, const SymbolDecomposition& output_decomposition,
               const std::unordered_set<Label>& skip_labels);
};

// A loaded transducer; defined beside the transducer code (C++17 only).
struct Transducer;

class Tokenizer {
 public:
  // Reads an OpenFst vector-FST file (standard arcs, both symbol tables stored in it).
  // An empty separator makes every character of a text one token.
  static Result<Tokenizer> from_bytes(const void* data, std::size_t size,
                                      std::string_view separator);
  static Result<Tokenizer> from_bytes(const std::vector<std::uint8_t>& bytes,
                                      std::string_view separator) {
    return from_bytes(bytes.data(), bytes.size(), separator);
  }
  // Takes over an already loaded transducer.
  static Result<Tokenizer> from_fst(std::unique_ptr<Transducer> fst, std::string_view separator);

  Tokenizer(Tokenizer&&) noexcept;
  Tokenizer& operator=(Tokenizer&&) noexcept;
  ~Tokenizer();

  // The n best distinct outputs for a text, best first. Never fails: every failure (no known
  // token, no path, an error of the transducer library) gives an empty array. Safe to call from
  // any number of threads at once.
  std::vector<Hypothesis> tokenize(std::string_view text, const TokenizeOptions& options) const;

  const std::string& separator() const;
  const SymbolTable& input_symbols() const;
  const SymbolTable& output_symbols() const;
  const SymbolDecomposition& input_decomposition() const;
  const SymbolDecomposition& output_decomposition() const;
  const std::unordered_set<Label>& skip_labels() const;

  struct Impl;
  const Impl& impl() const { return *impl_; }

 private:
  explicit Tokenizer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tok
}  // namespace mlq
