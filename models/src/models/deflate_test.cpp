#include "models/deflate.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "models/error.hpp"

namespace mlq::models {
namespace {

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

std::string corrupt_detail(const std::vector<std::uint8_t>& stream) {
  try {
    (void)inflate_raw(stream, 16);
  } catch (const ModelError& e) {
    EXPECT_EQ(e.kind(), ModelErrorKind::Corrupt);
    return e.detail();
  }
  ADD_FAILURE() << "inflated";
  return {};
}

TEST(RawDeflate, RoundTripWithSmallAndLargeHints) {
  std::mt19937 rng(7);
  std::vector<std::uint8_t> plain(300'000);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i % 7 == 0 ? rng() : i);
  const auto stream = deflate_raw(plain);
  for (std::size_t hint : {std::size_t{0}, std::size_t{1}, stream.size(), plain.size(), plain.size() * 3}) {
    EXPECT_EQ(inflate_raw(stream, hint), plain) << hint;
  }
  EXPECT_EQ(inflate_raw_text(stream, 0), std::string(plain.begin(), plain.end()));
}

TEST(RawDeflate, FaultsCarryTheDecodersDescription) {
  const auto good = deflate_raw(bytes_of(std::string(5000, 'x') + "tail"));
  // 0x07: final block of the reserved type 3.
  EXPECT_EQ(corrupt_detail({0x07, 0x00}), "invalid block type");
  // Final stored block whose length and its complement disagree.
  EXPECT_EQ(corrupt_detail({0x01, 0x05, 0x00, 0x00, 0x00}), "invalid stored block lengths");
  EXPECT_EQ(corrupt_detail({}), "unexpected end of deflate stream");
  EXPECT_EQ(corrupt_detail({good.begin(), good.end() - 1}), "unexpected end of deflate stream");
  // A stream with anything after its end marker is not what the packer wrote.
  auto trailing = deflate_raw(bytes_of("hello hello hello"));
  trailing.push_back(0x00);
  EXPECT_EQ(corrupt_detail(trailing), "data after the end of the deflate stream");
  // A zlib header (78 9C) read as raw DEFLATE.
  EXPECT_FALSE(corrupt_detail({0x78, 0x9c, 0x01, 0x00, 0x00, 0xff, 0xff}).empty());
}

}  // namespace
}  // namespace mlq::models
