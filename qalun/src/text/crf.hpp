#pragma once
// Reader of CRFsuite first-order linear-chain model files ("lCRF" header, FEAT, LFRF and AFRF
// chunks, two CQDB dictionaries) and a Viterbi tagger over them. The model reads its bytes in
// place: the caller keeps the buffer alive as long as the model and every tagger made from it.
// Every offset, count and id is checked against the buffer; a malformed model gives a CrfError.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace mlq::text {

enum class CrfErrorKind : std::uint8_t {
  Truncated,      // the buffer ends before the data it must hold
  BadMagic,       // no "lCRF" at the start
  BadModelType,   // not a first-order CRF model ("FOMC")
  BadChunk,       // a chunk or dictionary header that does not read
  OutOfRange,     // an offset, count or id pointing outside its table or the buffer
  NoLabels,       // a model without a single label
  TooManyLabels,  // more labels than a tagger holds
};

struct CrfError {
  CrfErrorKind kind;
  std::string context;  // which part of the model, shown in the text

  // Display text, e.g. "invalid segmentation model: offset out of range (attribute references)".
  std::string message() const;
};

// A value of T or a CrfError.
template <class T>
class CrfResult {
 public:
  CrfResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
  CrfResult(CrfError error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  const CrfError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, CrfError> state_;
};

// One attribute of an item: its id in the model's attribute dictionary and its value.
struct CrfAttribute {
  std::uint32_t id;
  double value;
};
using CrfItem = std::vector<CrfAttribute>;

// Jenkins' lookup3 hashlittle with initial value 0.
std::uint32_t lookup3_hash(std::string_view bytes);
// The dictionaries' hash of a key: lookup3 over the key followed by one 0 byte.
std::uint32_t cqdb_hash(std::string_view name);

class CrfModel {
 public:
  // Largest number of labels accepted (the tagger keeps a labels-by-labels table).
  static constexpr std::uint32_t kMaxLabels = 1024;

  // Reads the model over `bytes`, which must outlive it. Checks the header, the chunks and the
  // dictionaries and resolves every label string.
  static CrfResult<CrfModel> open(std::span<const std::uint8_t> bytes);

  std::uint32_t num_labels() const { return num_labels_; }
  std::uint32_t num_attributes() const { return num_attrs_; }
  std::uint32_t num_features() const { return num_features_; }

  // Dictionary look-ups by exact bytes (a name may hold U+0000).
  std::optional<std::uint32_t> attribute_id(std::string_view name) const;
  std::optional<std::uint32_t> label_id(std::string_view name) const;
  std::optional<std::string_view> attribute_name(std::uint32_t id) const;
  // The label string of `id` (resolved when the model was opened); empty for an id at or past
  // num_labels().
  std::string_view label(std::uint32_t id) const { return id < labels_.size() ? labels_[id] : std::string_view(); }

 private:
  friend class CrfTagger;
  struct Dictionary {
    std::uint32_t begin = 0;  // chunk offset in the buffer
    std::uint32_t size = 0;   // chunk size
    std::uint32_t bwd_offset = 0;
    std::uint32_t bwd_size = 0;
  };
  struct Feature {
    std::uint32_t type, src, dst;
    double weight;
  };

  std::optional<std::uint32_t> lookup(const Dictionary& dict, std::string_view name) const;
  std::optional<std::string_view> reverse(const Dictionary& dict, std::uint32_t id) const;
  // The feature ids listed for entry `index` of a reference chunk, or nullopt when they lie
  // outside the buffer.
  std::optional<std::span<const std::uint8_t>> refs(std::uint32_t chunk, std::uint32_t index) const;
  std::optional<Feature> feature(std::uint32_t fid) const;

  std::span<const std::uint8_t> bytes_;
  std::uint32_t num_features_ = 0, num_labels_ = 0, num_attrs_ = 0;
  std::uint32_t off_features_ = 0, off_labelrefs_ = 0, off_attrrefs_ = 0;
  Dictionary labels_dict_, attrs_dict_;
  std::vector<std::string_view> labels_;
};

// First-order Viterbi decoding in double precision; ties go to the lowest label index.
class CrfTagger {
 public:
  // Reads the transition weights of the model (a copy of the model's small view is kept; the
  // bytes must still outlive the tagger).
  static CrfResult<CrfTagger> create(const CrfModel& model);

  const CrfModel& model() const { return model_; }

  // The label id of every item on the best path; empty for no items. Fails when an attribute
  // id or the data it refers to is out of range.
  CrfResult<std::vector<std::uint32_t>> tag(std::span<const CrfItem> items) const;

 private:
  CrfModel model_;
  std::vector<double> trans_;  // trans_[i * L + j]: from label i to label j
};

}  // namespace mlq::text
