#pragma once
// The five stored models: the file each is packed from, what it is, and its fixed nonce. The
// packer and the store both read this table, so a model is always opened with the nonce it was
// enciphered with. Nonces are not secret; they only have to differ between models.

#include <array>
#include <optional>
#include <string_view>

#include "models/cipher.hpp"

namespace mlq::models {

enum class ModelId { Segmenter, TokenizerFsa, Lexicon, Acoustic, Separation };

struct ModelInfo {
  ModelId id;
  std::string_view file;   // name of the model file in the models folder
  std::string_view label;  // what the model is, for error texts
  Nonce nonce;
};

inline constexpr std::array<ModelInfo, 5> kModelCatalog{{
    {ModelId::Segmenter, "segmenter.crfsuite", "word-segmentation model",
     {0xab, 0xb1, 0x6d, 0x70, 0x86, 0x76, 0xdd, 0x1f, 0xfb, 0x62, 0xdb, 0xe5}},
    {ModelId::TokenizerFsa, "g2p.fst", "grapheme-to-phoneme transducer",
     {0x12, 0x82, 0x99, 0x7a, 0x7e, 0xa8, 0x77, 0xa9, 0x7f, 0xc2, 0x37, 0x05}},
    {ModelId::Lexicon, "lexicon.tsv", "pronunciation lexicon",
     {0x88, 0x5f, 0x25, 0x32, 0x14, 0xe5, 0x86, 0x4b, 0x01, 0x08, 0x41, 0x38}},
    {ModelId::Acoustic, "acoustic.onnx", "acoustic model",
     {0x80, 0xe4, 0xe4, 0x57, 0xb9, 0x06, 0xb6, 0xa9, 0x0c, 0xf2, 0xe5, 0xbc}},
    {ModelId::Separation, "separator.onnx", "vocal-separation network",
     {0x52, 0xb1, 0xac, 0xf3, 0xf5, 0x9f, 0x33, 0x41, 0x74, 0x3b, 0xcb, 0x62}},
}};

constexpr const ModelInfo& model_info(ModelId id) { return kModelCatalog[static_cast<std::size_t>(id)]; }

constexpr std::optional<ModelId> model_by_file(std::string_view file) {
  for (const auto& info : kModelCatalog) {
    if (info.file == file) return info.id;
  }
  return std::nullopt;
}

}  // namespace mlq::models
