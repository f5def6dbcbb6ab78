#include "text/verbalize/repeater.hpp"

#include <algorithm>
#include <string_view>

namespace mlq::text {
namespace {

constexpr std::string_view kSign = "\u17D7";
constexpr std::string_view kNoBreakSpace = "\u00A0";
constexpr std::string_view kZeroWidthSpace = "\u200B";

constexpr std::string_view kTailWords[] = {"ទៅ", "ម្តង", "ឡើង", "ទៀត"};
constexpr std::string_view kUnitWords[] = {"ខែ", "ម៉ោង", "ថ្ងៃ", "យប់", "ឆ្នាំ", "សប្តាហ៍", "អាទិត្យ"};
constexpr std::string_view kHeadWords[] = {"ទាំង", "មួយ", "លើក", "1"};
constexpr std::string_view kTime = "ពេល";
constexpr std::string_view kOnce = "ម្តង";
constexpr std::string_view kPerson = "ម្នាក់";

template <std::size_t N>
bool in(const std::string_view (&list)[N], std::string_view word) {
  return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

bool is_repetition_sign(std::string_view word) {
  if (word.empty() || word.size() % kSign.size() != 0) return false;
  for (std::size_t i = 0; i < word.size(); i += kSign.size()) {
    if (word.substr(i, kSign.size()) != kSign) return false;
  }
  return true;
}

// A word of nothing but spaces: the segmenter gives the space between two words as a word of its
// own. The zero-width space counts, as Khmer text often separates words with it.
bool is_space(std::string_view word) {
  if (word.empty()) return false;
  for (std::size_t i = 0; i < word.size();) {
    if (word[i] == ' ' || word[i] == '\t') {
      ++i;
    } else if (word.compare(i, kNoBreakSpace.size(), kNoBreakSpace) == 0) {
      i += kNoBreakSpace.size();
    } else if (word.compare(i, kZeroWidthSpace.size(), kZeroWidthSpace) == 0) {
      i += kZeroWidthSpace.size();
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string repeat_source(std::span<const std::string> p) {
  const std::size_t k = p.size();
  if (k == 0) return {};
  if (k == 1) return p[0];
  const std::string& prev = p[k - 2];
  const std::string& last = p[k - 1];
  if (in(kTailWords, last)) {
    if (in(kUnitWords, prev)) {
      std::string all;
      for (const auto& w : p) all += w;
      return all;
    }
    if (prev == kTime) return last;
    return prev + last;
  }
  if (in(kHeadWords, prev)) return prev + last;
  if (prev == kOnce && last == kPerson) return prev + last;
  return last;
}

void expand_repeats(std::vector<std::string>& words) {
  std::size_t i = 0;
  std::vector<std::string> preceding;
  while (i < words.size()) {
    if (!is_repetition_sign(words[i])) {
      ++i;
      continue;
    }
    // The three words before the sign, passing over the spaces between words: "ពីរ ៗ" repeats
    // ពីរ just as "ពីរៗ" does.
    preceding.clear();
    for (std::size_t k = i; k > 0 && preceding.size() < 3; --k) {
      if (!is_space(words[k - 1])) preceding.insert(preceding.begin(), words[k - 1]);
    }
    std::string source = repeat_source(preceding);
    if (source.empty()) {
      words.erase(words.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      words[i] = std::move(source);
      ++i;
    }
  }
}

}  // namespace mlq::text
