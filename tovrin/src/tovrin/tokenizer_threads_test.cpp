// Many threads searching one Tokenizer at once; also run under ThreadSanitizer
// (tools/test.d/tokenizer-tsan.sh).
#include <gtest/gtest.h>

#include <thread>

#include "tovrin/test_fixtures.hpp"
#include "tovrin/tokenizer.hpp"

namespace mlq {
namespace tok {
namespace {

using testing_fixtures::search_model;

bool same(const std::vector<Hypothesis>& a, const std::vector<Hypothesis>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].outputs != b[i].outputs || a[i].ilabels != b[i].ilabels ||
        a[i].olabels != b[i].olabels || a[i].weights != b[i].weights ||
        a[i].weight != b[i].weight) {
      return false;
    }
  }
  return true;
}

TEST(TokenizerThreads, EightThreadsSearchOneInstance) {
  const Tokenizer tokenizer = search_model().tokenizer();
  const std::vector<std::string> words{"ab", "abab", "ba", "c", "aabbc", "d", "bx", "babab"};
  TokenizeOptions one;
  TokenizeOptions eight;
  eight.nbest = 8;
  eight.merge_duplicates = true;

  std::vector<std::vector<Hypothesis>> expected_one, expected_eight;
  ::testing::internal::CaptureStderr();
  for (const std::string& word : words) {
    expected_one.push_back(tokenizer.tokenize(word, one));
    expected_eight.push_back(tokenizer.tokenize(word, eight));
  }
  const std::string single_report = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(expected_eight[1].empty());

  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  std::vector<int> mismatches(kThreads, 0);
  ::testing::internal::CaptureStderr();
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < kRounds; ++round) {
          for (std::size_t w = 0; w < words.size(); ++w) {
            const std::size_t i = (w + static_cast<std::size_t>(t)) % words.size();
            if (!same(tokenizer.tokenize(words[i], one), expected_one[i])) ++mismatches[t];
            if (!same(tokenizer.tokenize(words[i], eight), expected_eight[i])) ++mismatches[t];
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  const std::string report = ::testing::internal::GetCapturedStderr();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;

  // Every report stays whole: the threads' output is the single-threaded report repeated.
  std::string expected_report;
  for (int i = 0; i < kThreads * kRounds; ++i) expected_report += single_report;
  EXPECT_EQ(report, expected_report);
}

}  // namespace
}  // namespace tok
}  // namespace mlq
