#include "tovrin/tokenizer.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <istream>
#include <mutex>
#include <streambuf>

#include "tovrin/fsa.hpp"
#include "tovrin/model.hpp"
#include "tovrin/nbest.hpp"
#include "tovrin/tokenize.hpp"

namespace mlq {
namespace tok {
namespace {

constexpr std::int32_t kFstMagicNumber = 2125659606;
// Every stored state holds at least its final weight and its transition count.
constexpr std::size_t kMinStateBytes = sizeof(float) + sizeof(std::int64_t);

// An input stream over bytes owned by the caller, read in place.
class ByteStreamBuf : public std::streambuf {
 public:
  ByteStreamBuf(const void* data, std::size_t size) {
    char* begin = const_cast<char*>(static_cast<const char*>(data));
    setg(begin, begin, begin + size);
  }
};

TokenizerError read_error(std::string text) {
  return TokenizerError{TokenizerError::Kind::ReadFst, std::move(text)};
}

// Checks what the reader leaves to its callers: the start state and every transition's target
// exist and no label is negative.
std::optional<std::string> check_structure(const StdVectorFst& fst) {
  const auto num_states = fst.NumStates();
  const auto start = fst.Start();
  if (start != fst::kNoStateId && (start < 0 || start >= num_states)) {
    return "start state " + std::to_string(start) + " does not exist";
  }
  for (StdArc::StateId s = 0; s < num_states; ++s) {
    for (fst::ArcIterator<StdVectorFst> it(fst, s); !it.Done(); it.Next()) {
      const StdArc& arc = it.Value();
      if (arc.nextstate < 0 || arc.nextstate >= num_states) {
        return "transition from state " + std::to_string(s) + " to missing state " +
               std::to_string(arc.nextstate);
      }
      if (arc.ilabel < 0 || arc.olabel < 0) {
        return "negative label on a transition from state " + std::to_string(s);
      }
    }
  }
  return std::nullopt;
}

SymbolTable share_table(const fst::SymbolTable& table) {
  auto impl = std::make_shared<SymbolTable::Impl>();
  impl->table.reset(table.Copy());
  return SymbolTable(std::move(impl));
}

}  // namespace

// ---- errors ----

std::string TokenizerError::display() const {
  switch (kind) {
    case Kind::Io:
      return "io error: " + detail;
    case Kind::ReadFst:
      return "failed to read FST: " + detail;
    case Kind::MissingSymbolTable:
      return "FST is missing " + detail + " symbol table";
  }
  return detail;
}

// ---- symbol tables ----

SymbolTable::SymbolTable(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

std::size_t SymbolTable::size() const { return impl_->table->NumSymbols(); }

std::string SymbolTable::symbol(Label label) const {
  return impl_->table->Find(static_cast<std::int64_t>(label));
}

std::optional<Label> SymbolTable::label(std::string_view symbol) const {
  const std::int64_t key = impl_->table->Find(std::string(symbol));
  if (key < 0 || key > static_cast<std::int64_t>(UINT32_MAX)) return std::nullopt;
  return static_cast<Label>(key);
}

SymbolDecomposition build_decomposition(const SymbolTable& table) {
  SymbolDecomposition result;
  const std::size_t n = table.size();
  if (n < 2) return result;
  const std::string piece_separator = table.symbol(1);

  result.id_to_labels.reserve(n);
  result.labels_to_id.reserve(n);
  std::vector<std::string> segments;
  for (std::size_t i = 2; i < n; ++i) {
    const auto id = static_cast<Label>(i);
    const std::string s = table.symbol(id);
    Labels sequence;
    if (piece_separator.empty()) {
      segments = split_chars(s);
    } else if (s.find(piece_separator) != std::string::npos) {
      segments.clear();
      std::size_t from = 0;
      for (;;) {
        const std::size_t at = s.find(piece_separator, from);
        segments.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) break;
        from = at + piece_separator.size();
      }
    } else {
      segments.clear();
      sequence.push_back(id);
    }
    if (sequence.empty()) {
      for (const std::string& segment : segments) {
        if (segment.empty()) continue;
        if (auto label = table.label(segment)) sequence.push_back(*label);
      }
    }
    result.max_len = std::max(result.max_len, sequence.size());
    result.labels_to_id[sequence] = id;
    result.id_to_labels[id] = std::move(sequence);
  }
  return result;
}

// ---- construction ----

void init_fst_library() {
  static std::once_flag once;
  std::call_once(once, [] { FLAGS_fst_error_fatal = false; });
}

void stable_sort_by_input(StdVectorFst& fst) {
  const auto by_input = [](const StdArc& a, const StdArc& b) { return a.ilabel < b.ilabel; };
  std::vector<StdArc> arcs;
  for (StdArc::StateId s = 0; s < fst.NumStates(); ++s) {
    arcs.clear();
    for (fst::ArcIterator<StdVectorFst> it(fst, s); !it.Done(); it.Next())
      arcs.push_back(it.Value());
    if (std::is_sorted(arcs.begin(), arcs.end(), by_input)) continue;
    std::stable_sort(arcs.begin(), arcs.end(), by_input);
    fst.DeleteArcs(s);
    fst.ReserveArcs(s, arcs.size());
    for (const StdArc& arc : arcs) fst.AddArc(s, arc);
  }
  fst.SetProperties(fst::kILabelSorted, fst::kILabelSorted | fst::kNotILabelSorted);
}

Result<Tokenizer> Tokenizer::from_bytes(const void* data, std::size_t size,
                                        std::string_view separator) {
  init_fst_library();
  std::int32_t magic = 0;
  if (size >= sizeof magic) std::memcpy(&magic, data, sizeof magic);
  if (size < sizeof magic || magic != kFstMagicNumber) {
    return read_error("not an OpenFst file (wrong magic number)");
  }

  auto transducer = std::make_unique<Transducer>();
  try {
    ByteStreamBuf buffer(data, size);
    std::istream stream(&buffer);
    const std::string source = "tokenizer model";
    fst::FstHeader header;
    if (!header.Read(stream, source)) return read_error("truncated or malformed header");
    if (header.FstType() != "vector") {
      return read_error("FST type is \"" + header.FstType() + "\", expected \"vector\"");
    }
    if (header.ArcType() != StdArc::Type()) {
      return read_error("arc type is \"" + header.ArcType() + "\", expected \"" + StdArc::Type() +
                        "\"");
    }
    if (header.NumStates() < -1 ||
        (header.NumStates() > 0 &&
         static_cast<std::uint64_t>(header.NumStates()) > size / kMinStateBytes)) {
      return read_error("state count " + std::to_string(header.NumStates()) +
                        " does not fit the file");
    }
    std::unique_ptr<StdVectorFst> loaded(
        StdVectorFst::Read(stream, fst::FstReadOptions(source, &header)));
    if (!loaded || loaded->Properties(fst::kError, false) != 0) {
      return read_error("truncated or malformed data");
    }
    if (auto fault = check_structure(*loaded)) return read_error(*fault);
    transducer->fst = std::move(*loaded);
  } catch (const std::exception& e) {
    return read_error(std::string("malformed data (") + e.what() + ")");
  }
  return from_fst(std::move(transducer), separator);
}

Result<Tokenizer> Tokenizer::from_fst(std::unique_ptr<Transducer> transducer,
                                      std::string_view separator) {
  init_fst_library();
  StdVectorFst& fst = transducer->fst;
  stable_sort_by_input(fst);
  if (fst.InputSymbols() == nullptr) {
    return TokenizerError{TokenizerError::Kind::MissingSymbolTable, "input"};
  }
  if (fst.OutputSymbols() == nullptr) {
    return TokenizerError{TokenizerError::Kind::MissingSymbolTable, "output"};
  }
  SymbolTable input_symbols = share_table(*fst.InputSymbols());
  SymbolTable output_symbols = share_table(*fst.OutputSymbols());
  SymbolDecomposition input_decomposition = build_decomposition(input_symbols);
  SymbolDecomposition output_decomposition = build_decomposition(output_symbols);
  auto impl = std::unique_ptr<Impl>(
      new Impl{std::move(fst), std::string(separator), std::move(input_symbols),
               std::move(output_symbols), std::move(input_decomposition),
               std::move(output_decomposition), std::unordered_set<Label>{0, 1, 2}});
  return Tokenizer(std::move(impl));
}

Tokenizer::Tokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

const std::string& Tokenizer::separator() const { return impl_->separator; }
const SymbolTable& Tokenizer::input_symbols() const { return impl_->input_symbols; }
const SymbolTable& Tokenizer::output_symbols() const { return impl_->output_symbols; }
const SymbolDecomposition& Tokenizer::input_decomposition() const {
  return impl_->input_decomposition;
}
const SymbolDecomposition& Tokenizer::output_decomposition() const {
  return impl_->output_decomposition;
}
const std::unordered_set<Label>& Tokenizer::skip_labels() const { return impl_->skip_labels; }

// ---- search ----

std::vector<Hypothesis> Tokenizer::tokenize(std::string_view text,
                                            const TokenizeOptions& options) const {
  const Labels labels = text_to_labels(*this, text);
  if (labels.empty()) return {};
  try {
    const StdVectorFst lattice =
        build_lattice(labels, impl_->input_decomposition, impl_->input_symbols.impl().table.get());
    if (options.debug_dump) write_debug_fst(lattice, dump_file_name(text, ".fst"));

    StdVectorFst composed;
    if (!compose_and_connect(lattice, impl_->fst, &composed)) return {};
    if (options.debug_dump) write_debug_fst(composed, dump_file_name(text, ".lat.fst"));

    auto paths = unique_nbest(composed, options.nbest, options.merge_duplicates,
                              impl_->output_decomposition, impl_->skip_labels);
    if (!paths) return {};
    return apply_thresholds(paths.value(), options);
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace tok
}  // namespace mlq
