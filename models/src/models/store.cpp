/*
 * Opens models that are linked into the executable as enciphered, compressed strings. Each
 * descriptor pairs an accessor for the linked bytes with the catalog's nonce and names. An open
 * checks for an empty string, deciphers a private copy and inflates it; the lexicon then also
 * passes a UTF-8 check. Nothing is cached, so a repeated open repeats the whole work.
 */
#include "models/store.hpp"

#include <utility>

#include "models/catalog.hpp"
#include "models/deflate.hpp"
#include "models/key.hpp"
#include "models/utf8.hpp"

// Begin and end of each stored string, laid out by the generated assembler file.
extern "C" {
// These arrays have no size here; only their addresses are meaningful, and each end symbol marks
// the byte just past its string.
extern const std::uint8_t mlq_store_segmenter_begin[];
extern const std::uint8_t mlq_store_segmenter_end[];
extern const std::uint8_t mlq_store_tokenizer_fsa_begin[];
extern const std::uint8_t mlq_store_tokenizer_fsa_end[];
extern const std::uint8_t mlq_store_lexicon_begin[];
extern const std::uint8_t mlq_store_lexicon_end[];
extern const std::uint8_t mlq_store_acoustic_begin[];
extern const std::uint8_t mlq_store_acoustic_end[];
extern const std::uint8_t mlq_store_separation_begin[];
extern const std::uint8_t mlq_store_separation_end[];
}

namespace mlq::models {

namespace {

// Integer subtraction is used because the symbols are unrelated arrays in C++, where pointer
// subtraction would be undefined. A model left out of the build has equal addresses and so gives
// size 0.
std::span<const std::uint8_t> between(const std::uint8_t* begin, const std::uint8_t* end) {
  const auto size = reinterpret_cast<std::uintptr_t>(end) - reinterpret_cast<std::uintptr_t>(begin);
  return {begin, static_cast<std::size_t>(size)};
}

constexpr ModelDescriptor describe(ModelId id, std::span<const std::uint8_t> (*stored)()) {
  const ModelInfo& info = model_info(id);
  return {stored, info.nonce, info.file, info.label};
}

// Steps shared by open_model and open_lexicon; Out is a byte vector or a string.
template <class Out, class Inflate>
Out open_stored(const ModelDescriptor& model, Inflate inflate) {
  // Empty can stand for a missing model because even an empty file compresses to a non-empty
  // DEFLATE stream.
  const std::span<const std::uint8_t> stored = model.stored_bytes();
  if (stored.empty()) {
    throw ModelError(ModelErrorKind::Missing,
                     std::string(model.label) + " " + std::string(model.file) +
                         " was not in the models folder when this program was built");
  }
  // The stored string is read-only: decipher a copy of exactly its length, in place.
  std::vector<std::uint8_t> copy(stored.begin(), stored.end());
  // ChaCha20 XORs with a key stream, so the call that enciphered the string also deciphers it,
  // given the same key and nonce.
  chacha20_xor(copy, store_key(), model.nonce);
  // The plain size is not stored; the decoder sizes its output from the ratio it sees.
  Out plain = inflate(std::span<const std::uint8_t>(copy), copy.size());
  return plain;
}

}  // namespace

std::span<const std::uint8_t> segmenter_model_bytes() {
  return between(mlq_store_segmenter_begin, mlq_store_segmenter_end);
}
std::span<const std::uint8_t> tokenizer_fsa_bytes() {
  return between(mlq_store_tokenizer_fsa_begin, mlq_store_tokenizer_fsa_end);
}
std::span<const std::uint8_t> lexicon_bytes() { return between(mlq_store_lexicon_begin, mlq_store_lexicon_end); }
std::span<const std::uint8_t> acoustic_model_bytes() {
  return between(mlq_store_acoustic_begin, mlq_store_acoustic_end);
}
std::span<const std::uint8_t> separation_model_bytes() {
  return between(mlq_store_separation_begin, mlq_store_separation_end);
}

// constinit makes the compiler reject a descriptor that needs run-time setup, so static
// initialisers in other source files find these already filled in. The extern declarations in the
// header give the const objects external linkage.
constinit const ModelDescriptor SEGMENTER_MODEL = describe(ModelId::Segmenter, &segmenter_model_bytes);
constinit const ModelDescriptor TOKENIZER_FSA = describe(ModelId::TokenizerFsa, &tokenizer_fsa_bytes);
constinit const ModelDescriptor LEXICON = describe(ModelId::Lexicon, &lexicon_bytes);
constinit const ModelDescriptor ACOUSTIC_MODEL = describe(ModelId::Acoustic, &acoustic_model_bytes);
constinit const ModelDescriptor SEPARATION_MODEL = describe(ModelId::Separation, &separation_model_bytes);

std::vector<std::uint8_t> open_model(const ModelDescriptor& model) {
  return open_stored<std::vector<std::uint8_t>>(model, &inflate_raw);
}

std::vector<std::uint8_t> open_segmenter_model() { return open_model(SEGMENTER_MODEL); }
std::vector<std::uint8_t> open_tokenizer_fsa() { return open_model(TOKENIZER_FSA); }
std::vector<std::uint8_t> open_acoustic_model() { return open_model(ACOUSTIC_MODEL); }
std::vector<std::uint8_t> open_separation_model() { return open_model(SEPARATION_MODEL); }

std::string open_lexicon() { return open_lexicon(LEXICON); }

std::string open_lexicon(const ModelDescriptor& model) {
  std::string text = open_stored<std::string>(model, &inflate_raw_text);
  // This runs only after inflation has succeeded, so a damaged string is reported as Corrupt, not
  // as NotUtf8. A value from utf8_fault means a fault, and its description becomes the error's
  // detail.
  if (auto fault = utf8_fault(text)) throw ModelError(ModelErrorKind::NotUtf8, std::move(*fault));
  return text;
}

// Looks only at the length, without deciphering, so true does not promise that an open will
// succeed.
bool model_present(const ModelDescriptor& model) { return !model.stored_bytes().empty(); }

}  // namespace mlq::models
