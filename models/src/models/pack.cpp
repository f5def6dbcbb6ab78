/*
 * Turns a plain model file into its stored string and puts that on disk. The bytes are compressed,
 * enciphered in memory, written to a sibling file and then renamed to the final name.
 */
#include "models/pack.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "models/deflate.hpp"
#include "models/key.hpp"

namespace mlq::models {

std::vector<std::uint8_t> pack_model(std::span<const std::uint8_t> plain, const Key& key, const Nonce& nonce,
                                     int level) {
  // Compression has to come first: enciphered bytes look random and would not shrink, and the
  // opener deciphers before it inflates.
  std::vector<std::uint8_t> stored = deflate_raw(plain, level);
  chacha20_xor(stored, key, nonce);
  return stored;
}

void pack_model_file(ModelId id, const std::filesystem::path& input, const std::filesystem::path& output) {
  std::ifstream in(input, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read model file " + input.string());
  const std::vector<std::uint8_t> plain((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read model file " + input.string());

  const std::vector<std::uint8_t> stored = pack_model(plain, store_key(), model_info(id).nonce);

  std::filesystem::path part = output;
  part += ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(stored.data()), static_cast<std::streamsize>(stored.size()));
    // Closing flushes the buffered bytes, so a failure at that point also shows in the stream
    // state tested next.
    out.close();
    if (!out) throw std::runtime_error("cannot write packed model " + part.string());
  }
  std::error_code ec;
  std::filesystem::rename(part, output, ec);
  if (ec) throw std::runtime_error("cannot write packed model " + output.string() + ": " + ec.message());
}

}  // namespace mlq::models
