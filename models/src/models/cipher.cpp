#include "models/cipher.hpp"

#include <sodium.h>

#include <new>
#include <string>

#include "models/error.hpp"

namespace mlq::models {

namespace {

// sodium_init picks the fastest implementation of each primitive; it is safe to call from many
// threads, and once done the library is only read.
void ensure_sodium() {
  static const bool ready = [] { return sodium_init() >= 0; }();
  if (!ready) throw std::bad_alloc();
}

}  // namespace

void chacha20_xor(std::span<std::uint8_t> data, const Key& key, const Nonce& nonce) {
  if (!within_counter_range(data.size())) {
    throw ModelError(ModelErrorKind::CipherRange,
                     std::to_string(data.size()) + " bytes, at most " + std::to_string(kMaxCipherLength));
  }
  if (data.empty()) return;
  ensure_sodium();
  crypto_stream_chacha20_ietf_xor_ic(data.data(), data.data(), data.size(), nonce.data(), 0, key.data());
}

}  // namespace mlq::models
