#pragma once
// The build step's half of the store: a model file becomes its stored string by raw DEFLATE,
// then ChaCha20 under the store key and the model's nonce from block counter 0.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "models/catalog.hpp"
#include "models/cipher.hpp"

namespace mlq::models {

std::vector<std::uint8_t> pack_model(std::span<const std::uint8_t> plain, const Key& key, const Nonce& nonce,
                                     int level = 9);

// Packs the file `input` as model `id` under the store key and writes the stored string to
// `output` (through a sibling that is renamed over it, so a failed run leaves no half file).
// Throws std::runtime_error naming the file on a read or write failure.
void pack_model_file(ModelId id, const std::filesystem::path& input, const std::filesystem::path& output);

}  // namespace mlq::models
