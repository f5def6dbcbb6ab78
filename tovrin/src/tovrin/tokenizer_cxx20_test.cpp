// Built as C++20 like every caller of the library: the public headers must stay free of the
// transducer library's types.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tovrin/tokenize.hpp"
#include "tovrin/tokenizer.hpp"

static_assert(__cplusplus >= 202002L, "this test must be compiled as C++20");

namespace mlq::tok {
namespace {

TEST(TokenizerCxx20, GarbageBytesGiveReadFstError) {
  const std::vector<std::uint8_t> bytes{1, 2, 3, 4, 5, 6, 7, 8};
  auto result = Tokenizer::from_bytes(bytes, "");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, TokenizerError::Kind::ReadFst);
  EXPECT_EQ(result.error().display().rfind("failed to read FST: ", 0), 0u);
}

TEST(TokenizerCxx20, DefaultOptionsHaveThresholdsOff) {
  const TokenizeOptions options;
  EXPECT_FALSE(options.mass_threshold < THRESHOLD_OFF);
  EXPECT_FALSE(options.weight_threshold < static_cast<float>(THRESHOLD_OFF));
}

}  // namespace
}  // namespace mlq::tok
