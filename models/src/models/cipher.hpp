#pragma once
// ChaCha20 in the RFC 8439 layout (256-bit key, 96-bit nonce, 32-bit block counter), starting
// from block counter 0. Enciphering and deciphering are the same XOR with the keystream.

#include <array>
#include <cstdint>
#include <span>

namespace mlq::models {

using Key = std::array<std::uint8_t, 32>;
using Nonce = std::array<std::uint8_t, 12>;

// The longest string the 32-bit counter covers from block 0 without wrapping to a 2^32nd block:
// (2^32 - 1) blocks of 64 bytes plus nothing more, i.e. 2^38 - 64 bytes.
inline constexpr std::uint64_t kMaxCipherLength = 274'877'906'880ULL;

constexpr bool within_counter_range(std::uint64_t length) { return length <= kMaxCipherLength; }

// XORs `data` in place with the keystream of (key, nonce) from block counter 0; the last partial
// block uses the leading bytes of its keystream block. Throws ModelError(CipherRange) when the
// length is beyond the counter range, before touching the data.
void chacha20_xor(std::span<std::uint8_t> data, const Key& key, const Nonce& nonce);

}  // namespace mlq::models
