/*
 * Feeds a table of valid and broken byte strings to utf8_fault and compares the whole message, so
 * a change in wording, count or offset fails the test.
 */
#include "models/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace mlq::models {
namespace {

TEST(Utf8Fault, Table) {
  struct Case {
    // Built from a literal, so the text stops at its first zero byte; a case holding one would
    // need an explicit length.
    std::string text;
    const char* fault;  // nullptr: valid
  };
  const Case cases[] = {
      {"", nullptr},
      {"plain ascii\t.\n", nullptr},
      {"សួស្តី", nullptr},
      {"\xF0\x9F\x8E\xA4 U+1F3A4", nullptr},
      {"\xF4\x8F\xBF\xBF", nullptr},  // U+10FFFF
      {"ab\xFF", "invalid UTF-8 lead byte at offset 2"},
      {"\x80", "invalid UTF-8 lead byte at offset 0"},
      {"\xC0\xAF", "invalid UTF-8 lead byte at offset 0"},                 // overlong '/'
      {"\xE0\x80\xAF", "invalid UTF-8 sequence of 1 bytes at offset 0"},   // overlong
      {"x\xED\xA0\x80", "invalid UTF-8 sequence of 1 bytes at offset 1"},  // surrogate U+D800
      {"\xF4\x90\x80\x80", "invalid UTF-8 sequence of 1 bytes at offset 0"},  // above U+10FFFF
      {"\xE1\x9E\x41", "invalid UTF-8 sequence of 2 bytes at offset 0"},
      {"ok\xE1\x9E", "incomplete UTF-8 sequence at offset 2"},
  };
  for (const auto& c : cases) {
    const auto fault = utf8_fault(c.text);
    if (c.fault == nullptr) {
      // The streamed part is evaluated only on failure, when there is a fault to dereference.
      EXPECT_FALSE(fault.has_value()) << *fault;
    } else {
      // Ends the test here, before the next line could read an empty optional.
      ASSERT_TRUE(fault.has_value()) << c.fault;
      EXPECT_EQ(*fault, c.fault);
    }
  }
}

}  // namespace
}  // namespace mlq::models
