/*
 * Tests the openers on strings packed in memory instead of the models linked into the build. Each
 * test puts a string into one static slot, and a fixed descriptor reads that slot through its
 * accessor. Good strings must come back byte for byte; altered ones must throw the right kind of
 * error. Since the slot is shared, it has to be filled before an open and left alone while threads
 * are reading it.
 */
#include "models/store.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "models/catalog.hpp"
#include "models/deflate.hpp"
#include "models/key.hpp"
#include "models/pack.hpp"

namespace mlq::models {
namespace {

// The stored string that the test descriptor's accessor hands out.
std::vector<std::uint8_t>& stored_slot() {
  // The accessor in a descriptor is a plain function pointer and takes no arguments, so it can
  // reach the bytes only through static storage.
  static std::vector<std::uint8_t> slot;
  return slot;
}
std::span<const std::uint8_t> slot_bytes() { return stored_slot(); }

const Nonce kNonce{0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe, 0x01, 0x23, 0x45, 0x67};
// The descriptor takes its nonce from kNonce, so kNonce has to be defined above it.
const ModelDescriptor kSlotModel{&slot_bytes, kNonce, "slot.bin", "test model"};

// A fixed seed gives the same bytes on each run, so a failure can be repeated. Random bytes hardly
// compress, which keeps the stored size close to the plain size.
std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// Text-like bytes that compress well, so the output has to grow past the stored size.
std::vector<std::uint8_t> repetitive_bytes(std::size_t n) {
  const std::string line = "ពាក្យ\tp ie k . j @\n";
  std::vector<std::uint8_t> out;
  while (out.size() < n) out.insert(out.end(), line.begin(), line.end());
  // Whole lines overshoot n, so the last one is cut to give exactly n bytes.
  out.resize(n);
  return out;
}

ModelError open_error(const ModelDescriptor& model, bool as_text = false) {
  try {
    if (as_text) {
      (void)open_lexicon(model);
    } else {
      (void)open_model(model);
    }
  } catch (const ModelError& e) {
    return e;
  }
  ADD_FAILURE() << "open succeeded";
  // ADD_FAILURE records the failure but does not leave the function, so an error with an empty
  // detail is returned for the caller's checks to run on.
  return ModelError(ModelErrorKind::Missing, "");
}

TEST(OpenModel, RoundTripsPackedDataOfManySizes) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> plain;
  };
  // The sizes sit around limits in the code: 63 and 64 around the cipher's 64-byte block, 32 KiB +
  // 1 just past the decoder's input window, and 1 MiB + 17 past the cap on the size hint. The
  // compressible case makes output far larger than the hint. The empty file must open as an empty
  // vector, not as Missing.
  const std::vector<Case> cases = {
      {"empty file", {}},
      {"one byte", {0x42}},
      {"63 random", random_bytes(63, 1)},
      {"64 random", random_bytes(64, 2)},
      {"32 KiB + 1 random", random_bytes(32 * 1024 + 1, 3)},
      {"1 MiB + 17 random", random_bytes(1024 * 1024 + 17, 4)},
      {"3 MiB compressible", repetitive_bytes(3 * 1024 * 1024 + 5)},
  };
  for (const auto& c : cases) {
    stored_slot() = pack_model(c.plain, store_key(), kNonce);
    EXPECT_EQ(open_model(kSlotModel), c.plain) << c.name;
  }
}

TEST(OpenModel, TwoOpensGiveEqualIndependentBuffers) {
  const auto plain = random_bytes(200'000, 5);
  stored_slot() = pack_model(plain, store_key(), kNonce);
  const std::vector<std::uint8_t> before = stored_slot();
  auto first = open_model(kSlotModel);
  auto second = open_model(kSlotModel);
  ASSERT_EQ(first, plain);
  ASSERT_EQ(second, plain);
  EXPECT_NE(first.data(), second.data());
  // XOR with 0xff changes the byte whatever its value, so a buffer shared with `second` would show
  // up in the next check.
  first[0] ^= 0xff;
  EXPECT_EQ(second, plain);
  EXPECT_EQ(stored_slot(), before);  // the stored string is only read
}

TEST(OpenModel, ConcurrentOpensAgree) {
  const auto plain = repetitive_bytes(500'000);
  stored_slot() = pack_model(plain, store_key(), kNonce);
  // All six elements exist before the first thread starts, so the captured references stay valid,
  // and each thread writes only its own element.
  std::vector<std::vector<std::uint8_t>> results(6);
  std::vector<std::thread> threads;
  for (auto& r : results) threads.emplace_back([&r] { r = open_model(kSlotModel); });
  // The results may be read only after the joins; before them a thread could still be writing.
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, plain);
}

TEST(OpenModel, FaultyStoredStringsAreCorrupt) {
  const auto plain = random_bytes(100'000, 6);
  const auto good = pack_model(plain, store_key(), kNonce);

  // The same data under zlib framing: a raw decoder must not accept its header.
  std::vector<std::uint8_t> zlib_framed(compressBound(plain.size()));
  // compress2 takes the buffer's capacity in this variable and replaces it with the size written,
  // which the resize below uses to drop the unused tail.
  uLongf zlib_size = zlib_framed.size();
  ASSERT_EQ(compress2(zlib_framed.data(), &zlib_size, plain.data(), plain.size(), 9), Z_OK);
  zlib_framed.resize(zlib_size);
  // The right key and nonce are used here, so the zlib header survives deciphering and it is the
  // decoder that has to refuse it.
  chacha20_xor(zlib_framed, store_key(), kNonce);

  struct Case {
    const char* name;
    std::vector<std::uint8_t> stored;
  };
  // The cipher works byte by byte from the start, so a truncated stored string deciphers to the
  // good DEFLATE stream cut at the same place. The wrong nonce and wrong key cases decipher to
  // noise instead.
  std::vector<Case> cases = {
      {"wrong nonce", pack_model(plain, store_key(), model_info(ModelId::Lexicon).nonce)},
      {"wrong key", pack_model(plain, Key{}, kNonce)},
      {"truncated by one byte", {good.begin(), good.end() - 1}},
      {"truncated to half", {good.begin(), good.begin() + static_cast<long>(good.size() / 2)}},
      {"zlib framing", zlib_framed},
      {"a single byte", {good.begin(), good.begin() + 1}},
  };
  for (const auto& c : cases) {
    stored_slot() = c.stored;
    const ModelError e = open_error(kSlotModel);
    EXPECT_EQ(e.kind(), ModelErrorKind::Corrupt) << c.name;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(std::string(e.what()).rfind("embedded model is corrupt: ", 0), 0u) << c.name << ": " << e.what();
    EXPECT_FALSE(e.detail().empty()) << c.name;
  }
}

// A wrong nonce gives random bytes, which now and then read as a short, complete DEFLATE stream
// (a final block ended early); those must fail too, not open into a few garbage bytes.
TEST(OpenModel, ManyWrongNoncesAllFail) {
  const auto plain = random_bytes(4096, 8);
  int opened = 0;
  for (unsigned i = 0; i < 2000; ++i) {
    Nonce wrong = kNonce;
    // The counter is spread over two bytes so that all 2000 nonces differ: 1999 is 0x7CF and gives
    // 0xCF and 0x87. The 0x80 bit is clear in kNonce's second byte, 0x32, so none of them equals
    // the nonce used for opening.
    wrong[0] = static_cast<std::uint8_t>(i);
    wrong[1] = static_cast<std::uint8_t>(i >> 8 | 0x80);
    stored_slot() = pack_model(plain, store_key(), wrong);
    try {
      (void)open_model(kSlotModel);
      ++opened;
    } catch (const ModelError& e) {
      EXPECT_EQ(e.kind(), ModelErrorKind::Corrupt);
    }
  }
  EXPECT_EQ(opened, 0);
}

TEST(OpenModel, EmptyStoredStringNamesTheMissingModel) {
  stored_slot().clear();
  const ModelError e = open_error(kSlotModel);
  EXPECT_EQ(e.kind(), ModelErrorKind::Missing);
  EXPECT_EQ(std::string(e.what()), "embedded model is missing: test model slot.bin was not in the models folder "
                                   "when this program was built");
  EXPECT_FALSE(model_present(kSlotModel));
}

TEST(OpenLexicon, AcceptsUtf8AndRejectsTheRest) {
  const std::string text = "សួស្តី\ts u @ . s d ei\nhello\th e . l o\n";
  stored_slot() = pack_model(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                             store_key(), kNonce);
  EXPECT_EQ(open_lexicon(kSlotModel), text);

  std::string bad = text;
  // The first character takes bytes 0 to 2, so this overwrites the lead byte of the second. 0xFF
  // occurs nowhere in valid UTF-8. Packing the altered text normally lets it inflate without
  // error, leaving the UTF-8 check to fail.
  bad[3] = '\xff';
  stored_slot() = pack_model(std::span(reinterpret_cast<const std::uint8_t*>(bad.data()), bad.size()),
                             store_key(), kNonce);
  const ModelError e = open_error(kSlotModel, true);
  EXPECT_EQ(e.kind(), ModelErrorKind::NotUtf8);
  EXPECT_EQ(std::string(e.what()).rfind("lexicon is UTF-8: ", 0), 0u) << e.what();
}

TEST(OpenLexicon, CorruptLexiconIsCorruptNotUtf8) {
  // These bytes were not made by the packer, so inflation fails and the UTF-8 check is not
  // reached.
  stored_slot() = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(open_error(kSlotModel, true).kind(), ModelErrorKind::Corrupt);
}

}  // namespace
}  // namespace mlq::models
