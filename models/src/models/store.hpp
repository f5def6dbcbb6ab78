#pragma once
// The embedded model store: five models in the executable's read-only data, each compressed with
// raw DEFLATE and enciphered with ChaCha20, opened into plain bytes on request.
//
// The store keeps no state: every open copies the stored string, deciphers the copy in place and
// inflates it, and returns a fresh buffer that the caller owns. Openers may be called any number
// of times from any thread at once.
//
// Failures throw ModelError (models/error.hpp):
//   Missing     the model file was not in the models folder at build time; the text names it.
//   Corrupt     "embedded model is corrupt: <decoder's description>"; no partial output.
//   NotUtf8     "lexicon is UTF-8: <description>" (open_lexicon only).
//   CipherRange the stored string is longer than the cipher's counter covers.
// All but Missing are faults of the build: the job that meets one ends abnormally.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "models/cipher.hpp"
#include "models/error.hpp"

namespace mlq::models {

struct ModelDescriptor {
  // The stored string, enciphered and compressed, as it lies in the executable; empty when the
  // model was missing at build time.
  std::span<const std::uint8_t> (*stored_bytes)();
  Nonce nonce;
  std::string_view file;   // the model file it was packed from, for error texts
  std::string_view label;  // what the model is, for error texts
};

std::span<const std::uint8_t> segmenter_model_bytes();
std::span<const std::uint8_t> tokenizer_fsa_bytes();
std::span<const std::uint8_t> lexicon_bytes();
std::span<const std::uint8_t> acoustic_model_bytes();
std::span<const std::uint8_t> separation_model_bytes();

extern const ModelDescriptor SEGMENTER_MODEL;   // CRFsuite model file
extern const ModelDescriptor TOKENIZER_FSA;     // OpenFst vector FST, tropical, both symbol tables
extern const ModelDescriptor LEXICON;           // UTF-8 lines: word, tab, pronunciation
extern const ModelDescriptor ACOUSTIC_MODEL;    // ONNX CTC acoustic model
extern const ModelDescriptor SEPARATION_MODEL;  // ONNX vocal-separation network

// The plain bytes of a stored model.
std::vector<std::uint8_t> open_model(const ModelDescriptor& model);

std::vector<std::uint8_t> open_segmenter_model();
std::vector<std::uint8_t> open_tokenizer_fsa();
std::vector<std::uint8_t> open_acoustic_model();
std::vector<std::uint8_t> open_separation_model();
// The lexicon as UTF-8 text, inflated straight into the string (no second copy).
std::string open_lexicon();
// The same steps for any descriptor whose plain bytes are UTF-8 text.
std::string open_lexicon(const ModelDescriptor& model);

// Whether the model was packed into this build (its stored string is not empty).
bool model_present(const ModelDescriptor& model);

}  // namespace mlq::models
