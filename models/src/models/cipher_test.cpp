#include "models/cipher.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "models/error.hpp"

namespace mlq::models {
namespace {

std::vector<std::uint8_t> from_hex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

Key sequential_key() {
  Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  return key;
}

// RFC 8439 appendix A.1, vectors 1 and 2: the all-zero key and nonce give these two keystream
// blocks for counters 0 and 1, so enciphering 128 zero bytes from counter 0 yields both.
TEST(ChaCha20, AllZeroKeystreamFromCounterZero) {
  std::vector<std::uint8_t> data(128, 0);
  chacha20_xor(data, Key{}, Nonce{});
  EXPECT_EQ(data, from_hex("76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
                           "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586"
                           "9f07e7be5551387a98ba977c732d080dcb0f29a048e3656912c6533e32ee7aed"
                           "29b721769ce64e43d57133b074d839d531ed1f28510afb45ace10a1f4b794d6f"));
}

// RFC 8439 section 2.4.2 enciphers its 114-byte text from counter 1. Starting at counter 0 with
// one block of padding in front gives the same ciphertext after the padding; 178 bytes also end
// in a partial block.
TEST(ChaCha20, SunscreenVectorAfterOneBlockAndPartialTail) {
  const std::string text =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
      "sunscreen would be it.";
  std::vector<std::uint8_t> data(64, 0);
  data.insert(data.end(), text.begin(), text.end());
  ASSERT_EQ(data.size() % 64, 50u);
  const Nonce nonce{0, 0, 0, 0, 0, 0, 0, 0x4a, 0, 0, 0, 0};
  chacha20_xor(data, sequential_key(), nonce);
  const std::vector<std::uint8_t> tail(data.begin() + 64, data.end());
  EXPECT_EQ(tail, from_hex("6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0b"
                           "f91b65c5524733ab8f593dabcd62b3571639d624e65152ab8f530c359f0861d8"
                           "07ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce91ab7793736"
                           "5af90bbf74a35be6b40b8eedf2785e42874d"));
}

// Each prefix length deciphers to the same bytes as the matching prefix of a longer run: the
// partial last block uses the leading bytes of its keystream block, nothing is skipped.
TEST(ChaCha20, EveryLengthIsAPrefixOfTheKeystream) {
  std::vector<std::uint8_t> full(300, 0);
  const Nonce nonce{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  chacha20_xor(full, sequential_key(), nonce);
  for (std::size_t length : {0u, 1u, 63u, 64u, 65u, 127u, 129u, 299u}) {
    std::vector<std::uint8_t> part(length, 0);
    chacha20_xor(part, sequential_key(), nonce);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), full.begin())) << length;
  }
}

TEST(ChaCha20, CounterRangeBoundary) {
  EXPECT_TRUE(within_counter_range(0));
  EXPECT_TRUE(within_counter_range(274'877'906'880ULL));
  EXPECT_FALSE(within_counter_range(274'877'906'881ULL));
  EXPECT_FALSE(within_counter_range(UINT64_MAX));
}

TEST(ChaCha20, RefusesALengthBeyondTheCounterRange) {
  // A span longer than the range is refused before any byte is read; no memory backs it.
  std::uint8_t byte = 0;
  const std::span<std::uint8_t> huge(&byte, static_cast<std::size_t>(kMaxCipherLength + 1));
  try {
    chacha20_xor(huge, Key{}, Nonce{});
    FAIL() << "no error";
  } catch (const ModelError& e) {
    EXPECT_EQ(e.kind(), ModelErrorKind::CipherRange);
  }
  EXPECT_EQ(byte, 0);
}

}  // namespace
}  // namespace mlq::models
