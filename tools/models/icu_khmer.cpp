// ICU's Khmer word knowledge, for building and scoring the shipped models (never linked into
// the application).
//
//   icu_khmer dict    prints every word of ICU's Khmer break dictionary, one a line
//   icu_khmer break   reads lines on standard input and writes each with U+200B put at every
//                     word boundary ICU's dictionary break finds inside it
//
// Build: c++ -O2 -std=c++17 icu_khmer.cpp $(pkg-config --cflags --libs icu-uc icu-i18n)

#include <unicode/brkiter.h>
#include <unicode/bytestrie.h>
#include <unicode/locid.h>
#include <unicode/udata.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

namespace {

// Layout of ICU's .dict files: eight int32 indexes, then the trie.
constexpr int kIxStringTrieOffset = 0;
constexpr int kIxTrieType = 4;
constexpr int kIxTransform = 5;
constexpr int32_t kTrieTypeMask = 7;
constexpr int32_t kTrieTypeBytes = 0;
constexpr int32_t kTransformTypeMask = 0x7f000000;
constexpr int32_t kTransformTypeOffset = 0x01000000;
constexpr int32_t kTransformOffsetMask = 0x1fffff;

struct DataCloser {
  void operator()(UDataMemory* d) const { udata_close(d); }
};

int dump_dictionary() {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UDataMemory, DataCloser> data(
      udata_open(U_ICUDATA_NAME U_TREE_SEPARATOR_STRING "brkitr", "dict", "khmerdict", &status));
  if (U_FAILURE(status)) {
    std::fprintf(stderr, "cannot open ICU's Khmer dictionary: %s\n", u_errorName(status));
    return 1;
  }
  const auto* base = static_cast<const uint8_t*>(udata_getMemory(data.get()));
  const auto* indexes = reinterpret_cast<const int32_t*>(base);
  if ((indexes[kIxTrieType] & kTrieTypeMask) != kTrieTypeBytes ||
      (indexes[kIxTransform] & kTransformTypeMask) != kTransformTypeOffset) {
    std::fprintf(stderr, "unexpected dictionary layout: type %d, transform %x\n", indexes[kIxTrieType], indexes[kIxTransform]);
    return 1;
  }
  const int32_t offset = indexes[kIxTransform] & kTransformOffsetMask;
  icu::BytesTrie trie(base + indexes[kIxStringTrieOffset]);
  icu::BytesTrie::Iterator it(trie, 0, status);
  long count = 0;
  while (U_SUCCESS(status) && it.next(status)) {
    const icu::StringPiece bytes = it.getString();
    icu::UnicodeString word;
    for (int32_t i = 0; i < bytes.length(); ++i) {
      const auto b = static_cast<uint8_t>(bytes.data()[i]);
      word.append(static_cast<UChar32>(b == 0xff ? 0x200d : b == 0xfe ? 0x200c : b + offset));
    }
    std::string out;
    word.toUTF8String(out);
    std::cout << out << '\n';
    ++count;
  }
  if (U_FAILURE(status)) {
    std::fprintf(stderr, "dictionary walk failed: %s\n", u_errorName(status));
    return 1;
  }
  std::fprintf(stderr, "%ld words\n", count);
  return 0;
}

int break_lines() {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> words(
      icu::BreakIterator::createWordInstance(icu::Locale("km"), status));
  if (U_FAILURE(status)) {
    std::fprintf(stderr, "no word break iterator: %s\n", u_errorName(status));
    return 1;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(line);
    words->setText(text);
    icu::UnicodeString out;
    int32_t prev = words->first();
    for (int32_t b = words->next(); b != icu::BreakIterator::DONE; b = words->next()) {
      if (prev > 0) out.append(static_cast<UChar>(0x200b));
      out.append(text, prev, b - prev);
      prev = b;
    }
    std::string utf8;
    out.toUTF8String(utf8);
    std::cout << utf8 << '\n';
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "dict") return dump_dictionary();
  if (mode == "break") return break_lines();
  std::fprintf(stderr, "usage: icu_khmer dict|break\n");
  return 2;
}
