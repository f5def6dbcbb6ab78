// Time per word of verbalize_text over a lyric-sized corpus (target: 20 µs or less once
// the patterns are compiled).
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "text/verbalize/text_ops.hpp"

namespace {

// A song's worth of words as the segmenter hands them over: mostly Khmer words, a few
// Latin ones, numbers, times, dates, amounts and marks.
constexpr const char* kLyrics[] = {
    "អូន ស្រលាញ់ បង ណាស់ ក្នុង ចិត្ត នេះ មិន ដែល ភ្លេច ឡើយ",
    "យប់ នេះ មេឃ ភ្លៀង ធ្លាក់ ខ្លាំង ណាស់ (x2)",
    "ថ្ងៃ ទី 15 ខែ មករា ឆ្នាំ 2024-01-15 យើង ជួប គ្នា",
    "ម៉ោង 9:05pm បង រង់ចាំ អូន នៅ មាត់ ទន្លេ",
    "«ស្នេហា» ដំបូង មិន អាច បំភ្លេច បាន ទេ...",
    "love you 100% forever and ever #ស្នេហា #love",
    "តម្លៃ $5.50 មួយ កែវ កាហ្វេ ១២៣ កែវ",
    "ផ្លូវ ជាតិ លេខ 1st ទៅ 2AB-1234 ឡាន",
    "ចង់ ឱប អូន ឱ្យ ជាប់ ក្នុង ដៃ មិន ឱ្យ ទៅ ណា",
    "ក្តី ស្រមៃ របស់ បង គឺ មាន តែ អូន ម្នាក់ គត់",
    "oh oh oh ---- ស្រលាញ់ ស្រលាញ់ ស្រលាញ់",
    "ទឹក ភ្នែក ហូរ ស្រក់ ពេល អូន ចាក ចេញ 3.14 km",
    "€20 មួយ យប់ ៛1000 មួយ ថ្ងៃ £3.5",
    "ចម្រៀង នេះ សូម ជូន ចំពោះ អូន តែ ម្នាក់ [remix]",
    "បេះដូង បង នៅ តែ រង់ចាំ អូន ជា និច្ច",
    "1,000 ដង ក៏ មិន ធុញ ទ្រាន់ 25° ក្ដៅ ខ្លាំង",
};

}  // namespace

int main() {
  std::vector<std::string> words;
  for (int verse = 0; verse < 3; ++verse) {
    for (const char* line : kLyrics) {
      std::istringstream in(line);
      std::string word;
      while (in >> word) words.push_back(word);
    }
  }

  using Clock = std::chrono::steady_clock;
  const auto first_start = Clock::now();
  std::size_t sink = mlq::text::verbalize_text(words.front()).size();
  const double first_us =
      std::chrono::duration<double, std::micro>(Clock::now() - first_start).count();

  constexpr int kRounds = 200;
  const auto start = Clock::now();
  for (int round = 0; round < kRounds; ++round) {
    for (const std::string& w : words) sink += mlq::text::verbalize_text(w).size();
  }
  const double total_us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  const double per_word = total_us / (static_cast<double>(words.size()) * kRounds);

  std::printf("verbalize_text: %zu words x %d rounds\n", words.size(), kRounds);
  std::printf("first call (compiles its patterns): %.1f us\n", first_us);
  std::printf("time per word: %.2f us (target <= 20 us)\n", per_word);
  std::printf("checksum: %zu\n", sink);
  return 0;
}
