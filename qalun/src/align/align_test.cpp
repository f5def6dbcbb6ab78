/*
 * Checks the CTC aligner and the two steps that follow it: cutting a path into token spans and
 * grouping spans into words. Alignments are judged against states worked out by hand, against the
 * best score of a plain Viterbi over the whole trellis, or state for state against the reference
 * implementation; bad input is judged by its error message. Each randomized test seeds its own
 * generator with a constant, so runs repeat, but the order of draws decides the data: an added or
 * moved draw changes the rounds after it.
 */
#include "align/align.hpp"

#include "align/align_reference.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace mlq::align {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr std::size_t kChannels = 34;
// The last of the 34 channels, which leaves ids 0 to 32 for tokens. A valid test must not use 33
// as a token, or blank and token states would read the same channel.
constexpr std::size_t kBlank = 33;

// Owns the scores that an EmissionView only points to. `data` is row-major, so channel c of frame
// t sits at t * channels + c, and nothing here ties its size to `frames`.
struct Matrix {
  std::vector<float> data;
  std::size_t frames = 0;
  std::size_t channels = kChannels;
  // The view borrows `data`: the Matrix must outlive it, and resizing `data` would leave it
  // dangling.
  EmissionView view() const { return {data, frames, channels}; }
};

// Normal draws turned into log-probabilities by a log-softmax: subtracting the log of the row's
// summed exponentials makes the exponentials of a row sum to 1, up to rounding. Tests that expect
// span scores between 0 and 1 depend on this step.
Matrix random_log_probs(std::mt19937& rng, std::size_t frames, std::size_t channels = kChannels) {
  std::normal_distribution<float> dist(0.0f, 3.0f);
  Matrix m{std::vector<float>(frames * channels), frames, channels};
  for (std::size_t t = 0; t < frames; ++t) {
    float* row = m.data.data() + t * channels;
    float z = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) row[c] = dist(rng);
    for (std::size_t c = 0; c < channels; ++c) z += std::exp(row[c]);
    for (std::size_t c = 0; c < channels; ++c) row[c] -= std::log(z);
  }
  return m;
}

// Every trellis move of the path is a CTC move, it starts in state 0 or 1 and ends on the
// final blank or the last token.
void expect_valid_path(const AlignmentPath& path, std::span<const std::size_t> tokens, std::size_t frames) {
  const std::size_t L = tokens.size();
  ASSERT_EQ(path.states.size(), frames);
  ASSERT_EQ(path.scores.size(), frames);
  EXPECT_LE(path.states[0], 1u);
  EXPECT_GE(path.states.back(), 2 * L - 1);
  EXPECT_LE(path.states.back(), 2 * L);
  for (std::size_t t = 1; t < frames; ++t) {
    const std::size_t a = path.states[t - 1];
    const std::size_t b = path.states[t];
    ASSERT_GE(b, a) << "frame " << t;
    ASSERT_LE(b - a, 2u) << "frame " << t;
    // A move of two from an even state would jump over a token, so the landing state must be odd.
    // It is then at least 3, which keeps b / 2 - 1 in range. Equal neighbours need the blank
    // between them, or CTC would merge them into one token.
    if (b - a == 2) {
      ASSERT_EQ(b % 2, 1u) << "skip onto a blank at frame " << t;
      ASSERT_NE(tokens[b / 2], tokens[b / 2 - 1]) << "skip between equal tokens at frame " << t;
    }
  }
}

// A plain Viterbi over the whole CTC trellis, every state at every frame: the best score.
float full_trellis_best(const Matrix& m, std::span<const std::size_t> tokens) {
  const std::size_t L = tokens.size();
  const std::size_t S = 2 * L + 1;
  auto label = [&](std::size_t s) { return s % 2 ? tokens[s / 2] : kBlank; };
  auto e = [&](std::size_t t, std::size_t c) { return m.data[t * m.channels + c]; };
  // Minus infinity marks states that no path has reached yet. It stays so under the additions
  // below and loses to any finite score, so no separate reachability test is needed.
  std::vector<float> prev(S, -kInf), cur(S, -kInf);
  prev[0] = e(0, kBlank);
  prev[1] = e(0, tokens[0]);
  for (std::size_t t = 1; t < m.frames; ++t) {
    for (std::size_t s = 0; s < S; ++s) {
      float best = prev[s];
      if (s >= 1) best = std::max(best, prev[s - 1]);
      // The blank before a token may be skipped only between different tokens. State 1 is left out
      // because it has no token before it: s / 2 - 1 would wrap around.
      if (s % 2 == 1 && s >= 3 && tokens[s / 2] != tokens[s / 2 - 1]) best = std::max(best, prev[s - 2]);
      cur[s] = best + e(t, label(s));
    }
    // Each entry of `cur` is rewritten in the next round, so the old row needs no clearing. After
    // the swap `prev` holds the newest row, which is why the result is read from it.
    std::swap(prev, cur);
  }
  return std::max(prev[2 * L], prev[2 * L - 1]);
}

// Adds in frame order, as the trellis does, so the same path gives the same rounding in both sums
// and they can be compared closely.
float path_score(const AlignmentPath& path) {
  float sum = 0.0f;
  for (float x : path.scores) sum += x;
  return sum;
}

TEST(CtcForcedAlign, Errors) {
  const Matrix none{{}, 0};
  const Matrix two{std::vector<float>(2 * kChannels, -1.0f), 2};
  struct Case {
    const Matrix* m;
    std::vector<std::size_t> tokens;
    std::string text;
  };
  // The first row is empty in both ways and fixes the order of the checks: tokens are reported
  // before emissions. Tokens {5, 5} need 3 frames, two for the tokens and one for the blank that
  // parts them; {1, 2, 3} need 3 without any blank.
  const std::vector<Case> cases = {
      {&none, {}, "empty token sequence"},
      {&two, {}, "empty token sequence"},
      {&none, {9}, "empty emission matrix"},
      {&two, {5, 5}, "audio is too short for the transcript: 2 frames < 3 required CTC states"},
      {&two, {1, 2, 3}, "audio is too short for the transcript: 2 frames < 3 required CTC states"},
  };
  for (const auto& c : cases) {
    auto result = ctc_forced_align(c.m->view(), c.tokens, kBlank);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), c.text);
  }
  auto short_result = ctc_forced_align(two.view(), std::vector<std::size_t>{5, 5}, kBlank);
  EXPECT_EQ(short_result.error().kind, AlignError::Kind::TooShort);
  EXPECT_EQ(short_result.error().frames, 2u);
  EXPECT_EQ(short_result.error().needed, 3u);
}

TEST(CtcForcedAlign, ForcedPaths) {
  struct Case {
    std::vector<std::size_t> tokens;
    std::vector<std::size_t> states;
  };
  // The frame count equals the minimum the tokens need, so a single path exists and the random
  // scores cannot matter. {9, 1} skips the blank, going from state 1 to 3; {4, 4, 4} must pass
  // both inner blanks, which takes 3 + 2 = 5 frames.
  const std::vector<Case> cases = {
      {{9, 1}, {1, 3}},
      {{5, 5}, {1, 2, 3}},
      {{7}, {1}},
      {{4, 4, 4}, {1, 2, 3, 4, 5}},
  };
  std::mt19937 rng(1);
  for (const auto& c : cases) {
    const Matrix m = random_log_probs(rng, c.states.size());
    auto result = ctc_forced_align(m.view(), c.tokens, kBlank);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value().states, c.states);
  }
}

TEST(CtcForcedAlign, FollowsTheEmissions) {
  // Tokens 9 and 1 over 6 frames: the frames say blank, 9, 9, blank, 1, blank.
  const std::vector<std::size_t> wanted = {kBlank, 9, 9, kBlank, 1, kBlank};
  Matrix m{std::vector<float>(wanted.size() * kChannels, -10.0f), wanted.size()};
  // The wanted symbol scores 0 and the others -10, so the wanted path totals 0 and any path that
  // strays in even one frame totals -10 or less.
  for (std::size_t t = 0; t < wanted.size(); ++t) m.data[t * kChannels + wanted[t]] = 0.0f;
  auto result = ctc_forced_align(m.view(), std::vector<std::size_t>{9, 1}, kBlank);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value().states, (std::vector<std::size_t>{0, 1, 1, 2, 3, 4}));
  for (float score : result.value().scores) EXPECT_EQ(score, 0.0f);
}

TEST(CtcForcedAlign, TieAtTheEndEndsOnTheLastToken) {
  // Equal emissions everywhere: the final blank and the last token tie.
  const Matrix m{std::vector<float>(5 * kChannels, -1.0f), 5};
  auto result = ctc_forced_align(m.view(), std::vector<std::size_t>{3}, kBlank);
  ASSERT_TRUE(result.ok());
  // States 1 and 2 both total -5 after five frames. The final blank must score strictly more to be
  // chosen, so the path ends on the token's state, 2 * 1 - 1 = 1.
  EXPECT_EQ(result.value().states.back(), 1u);
}

TEST(CtcForcedAlign, OneTokenIsBlanksTokenBlanks) {
  std::mt19937 rng(2);
  for (int round = 0; round < 50; ++round) {
    // Lengths run from 1 to 17 frames. With one frame the path has room for the token alone, so it
    // must start and end in state 1.
    const Matrix m = random_log_probs(rng, 1 + round % 17);
    const std::vector<std::size_t> tokens = {static_cast<std::size_t>(round % 33)};
    auto result = ctc_forced_align(m.view(), tokens, kBlank);
    ASSERT_TRUE(result.ok());
    expect_valid_path(result.value(), tokens, m.frames);
  }
}

TEST(CtcForcedAlign, ManyTokensFromOnePerFrameToTwoPerFrame) {
  std::mt19937 rng(3);
  std::vector<std::size_t> tokens(50);
  for (std::size_t i = 0; i < tokens.size(); ++i) tokens[i] = i % 31;  // no two equal neighbours
  // With no equal neighbours the 50 tokens need exactly 50 frames. The first size therefore leaves
  // one possible path, and each further frame widens the choice up to two frames per token.
  for (std::size_t frames = 50; frames <= 100; ++frames) {
    const Matrix m = random_log_probs(rng, frames);
    auto result = ctc_forced_align(m.view(), tokens, kBlank);
    ASSERT_TRUE(result.ok()) << frames;
    expect_valid_path(result.value(), tokens, frames);
    EXPECT_FLOAT_EQ(path_score(result.value()), full_trellis_best(m, tokens)) << frames;
  }
}

TEST(CtcForcedAlign, MatchesFullTrellisViterbi) {
  std::mt19937 rng(4);
  for (int round = 0; round < 4000; ++round) {
    const std::size_t L = 1 + rng() % 12;
    const std::size_t alphabet = 2 + rng() % 4;  // small alphabets give many repeated neighbours
    std::vector<std::size_t> tokens(L);
    std::size_t repeats = 0;
    for (std::size_t i = 0; i < L; ++i) {
      tokens[i] = rng() % alphabet;
      if (i > 0 && tokens[i] == tokens[i - 1]) ++repeats;
    }
    // Starts from the minimum, L + repeats, and adds 0 to 2 * L + 2 spare frames, so the input is
    // never too short and the tightest fit is also drawn.
    const std::size_t frames = L + repeats + rng() % (2 * L + 3);
    const Matrix m = random_log_probs(rng, frames);
    auto result = ctc_forced_align(m.view(), tokens, kBlank);
    ASSERT_TRUE(result.ok()) << round;
    expect_valid_path(result.value(), tokens, frames);
    const float best = full_trellis_best(m, tokens);
    const float got = path_score(result.value());
    // Compares scores rather than states, since different paths may tie. The tolerance grows with
    // the size of the sum: for a best score of -200 it is 0.02.
    ASSERT_NEAR(got, best, 1e-4f * std::max(1.0f, std::fabs(best))) << "round " << round;
    for (std::size_t t = 0; t < frames; ++t) {
      const std::size_t s = result.value().states[t];
      const std::size_t channel = s % 2 ? tokens[s / 2] : kBlank;
      // Exact equality is meant: a path score is the matrix entry itself, not a value computed
      // from it.
      ASSERT_EQ(result.value().scores[t], m.data[t * kChannels + channel]);
    }
  }
}

// Scores that are not finite numbers tie every path through them: such a matrix is refused
// wherever the value sits, with the count of such frames and the first of them.
TEST(CtcForcedAlign, ScoresThatAreNotFiniteAreRefused) {
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), kInf, -kInf};
  struct Case {
    std::vector<std::size_t> frames;  // frames given the special value
    std::size_t channel;
  };
  // Channel 20 belongs to neither a token nor the blank, yet a bad value there is refused too: the
  // whole matrix is checked, not just the channels a path could use. Frames 3 and 30 show that the
  // count does not rely on the bad frames being adjacent.
  const std::vector<Case> cases = {{{0}, kBlank}, {{7, 8, 9}, 1}, {{39}, 20}, {{3, 30}, kBlank}};
  const std::vector<std::size_t> tokens = {1, 2, 2, 3, 1, 5, 6, 6};
  std::mt19937 rng(5);
  for (float special : specials) {
    for (const auto& c : cases) {
      Matrix m = random_log_probs(rng, 40);
      for (std::size_t t : c.frames) m.data[t * kChannels + c.channel] = special;
      auto result = ctc_forced_align(m.view(), tokens, kBlank);
      ASSERT_FALSE(result.ok()) << special << " at " << c.frames.front();
      EXPECT_EQ(result.error().kind, AlignError::Kind::NotFinite);
      EXPECT_EQ(result.error().message(), "the acoustic model's scores are not finite numbers in " +
                                              std::to_string(c.frames.size()) + " of 40 frames, the first at frame " +
                                              std::to_string(c.frames.front()) + ": no word can be placed on them");
    }
  }
  // A whole matrix of them, as a model that fails on every frame gives.
  const Matrix nan{std::vector<float>(40 * kChannels, specials[0]), 40};
  auto result = ctc_forced_align(nan.view(), tokens, kBlank);
  ASSERT_FALSE(result.ok());
  AlignError timed = result.error();
  // Without a frame duration the message names a frame, as in the loop above. Once the duration is
  // set it gives a time instead: frame 0 * 0.02 s is 0.00 s.
  timed.seconds_per_frame = 0.02;
  EXPECT_EQ(timed.message(),
            "the acoustic model's scores are not finite numbers in 40 of 40 frames, the first at 0.00 s: "
            "no word can be placed on them");
}

// Impossible input is an error, never an exception.
TEST(CtcForcedAlign, MatricesAndIdsThatDoNotFitAreErrors) {
  const std::vector<float> values(10 * kChannels, -1.0f);
  struct Case {
    EmissionView view;
    std::vector<std::size_t> tokens;
    std::size_t blank;
    std::string text;
  };
  // The buffer holds 10 * 34 = 340 values, while 11 frames would need 374. Zero channels is
  // refused although 3 * 0 values would fit. Id 34 is the first one past the end, and a bad blank
  // is reported in the same words as a bad token.
  const std::vector<Case> cases = {
      {{values, 11, kChannels}, {1}, kBlank, "the emission matrix holds 340 values, fewer than its 11 frames of 34 channels"},
      {{values, 3, 0}, {1}, kBlank, "the emission matrix holds 340 values, fewer than its 3 frames of 0 channels"},
      {{values, 10, kChannels}, {1, 34}, kBlank, "token id 34 is outside the 34 emission channels"},
      {{values, 10, kChannels}, {1, 2}, 40, "token id 40 is outside the 34 emission channels"},
  };
  for (const auto& c : cases) {
    auto result = ctc_forced_align(c.view, c.tokens, c.blank);
    ASSERT_FALSE(result.ok()) << c.text;
    EXPECT_EQ(result.error().message(), c.text);
  }
}

// Emissions with many exact ties (few distinct values) exercise every tie rule and the choices
// at the band's edges; random ones the common case. The paths must be today's, state for state.
TEST(CtcForcedAlign, GivesThePathsOfTheFullBandAlignment) {
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    const std::size_t L = 1 + rng() % 40;
    const std::size_t alphabet = 2 + rng() % 6;
    std::vector<std::size_t> tokens(L);
    std::size_t repeats = 0;
    for (std::size_t i = 0; i < L; ++i) {
      tokens[i] = rng() % alphabet;
      if (i > 0 && tokens[i] == tokens[i - 1]) ++repeats;
    }
    const std::size_t frames = L + repeats + rng() % (3 * L + 5);
    Matrix m = random_log_probs(rng, frames);
    if (round % 2 == 0) {
      // Scores become 0, -1 or -2. Sums of such small whole numbers are exact in float, so equal
      // paths tie exactly and the tie rules, not rounding, pick the winner.
      for (float& x : m.data) x = -static_cast<float>(rng() % 3);
    }
    auto got = ctc_forced_align(m.view(), tokens, kBlank);
    auto want = reference::ctc_forced_align_reference(m.view(), tokens, kBlank);
    ASSERT_TRUE(got.ok()) << round;
    ASSERT_TRUE(want.ok()) << round;
    ASSERT_EQ(got.value().states, want.value().states) << "round " << round;
    ASSERT_EQ(got.value().scores, want.value().scores) << "round " << round;
  }
  // Scores as a confident model gives them, where most of the band lies far below the best
  // path: the true path scores 0 or -0.5, everything else -0.5 to -4 in steps of 0.5, so that
  // exact ties abound near the path too.
  for (int round = 0; round < 300; ++round) {
    const std::size_t L = 20 + rng() % 300;
    std::vector<std::size_t> tokens(L);
    for (std::size_t i = 0; i < L; ++i) tokens[i] = (i % 5 == 4) ? 31 : 1 + rng() % 30;
    std::vector<std::size_t> truth;
    for (std::size_t i = 0; i < L; ++i) {
      // One round in three allows up to 39 blanks before a token, the others up to 3, giving both
      // sparse and dense speech. `truth` only shapes the scores; the results are compared with the
      // reference, not with it.
      truth.insert(truth.end(), rng() % (round % 3 == 0 ? 40 : 4), kBlank);
      truth.insert(truth.end(), 1 + rng() % 4, tokens[i]);
    }
    truth.insert(truth.end(), rng() % 10, kBlank);
    Matrix m{std::vector<float>(truth.size() * kChannels), truth.size()};
    for (std::size_t t = 0; t < m.frames; ++t) {
      for (std::size_t c = 0; c < kChannels; ++c) m.data[t * kChannels + c] = -0.5f * static_cast<float>(1 + rng() % 8);
      // Must follow the loop above, which fills this cell with a random score as well. Multiples
      // of 0.5 add up exactly here, so the ties stay exact.
      m.data[t * kChannels + truth[t]] = rng() % 4 == 0 ? -0.5f : 0.0f;
    }
    auto got = ctc_forced_align(m.view(), tokens, kBlank);
    auto want = reference::ctc_forced_align_reference(m.view(), tokens, kBlank);
    ASSERT_TRUE(got.ok() && want.ok()) << round;
    ASSERT_EQ(got.value().states, want.value().states) << "confident round " << round;
    ASSERT_EQ(got.value().scores, want.value().scores) << "confident round " << round;
  }
  // Long inputs: a band thousands of states wide, with sums large enough to lose precision.
  for (std::size_t L : {700, 1500}) {
    std::vector<std::size_t> tokens(L);
    for (std::size_t i = 0; i < L; ++i) tokens[i] = (i % 5 == 4) ? 31 : 1 + rng() % 30;
    // Four frames per token is always enough, as even a run of equal tokens needs fewer than two
    // each. For 1500 tokens this makes 3001 states over 6000 frames.
    const Matrix m = random_log_probs(rng, 4 * L);
    auto got = ctc_forced_align(m.view(), tokens, kBlank);
    auto want = reference::ctc_forced_align_reference(m.view(), tokens, kBlank);
    ASSERT_TRUE(got.ok() && want.ok());
    EXPECT_EQ(got.value().states, want.value().states) << L;
  }
}

TEST(PathToSpans, RunsOfEqualState) {
  // Token "k" covers frames 2 and 3 with probabilities 1 and 0.5, so its score is their mean,
  // 0.75. Averaging the logs first would give about 0.71. States 1 and 3 take symbols 0 and 1.
  const AlignmentPath path{{0, 0, 1, 1, 2, 3, 4}, {0, 0, 0, std::log(0.5f), 0, 0, 0}};
  const std::vector<std::string> symbols = {"k", "a"};
  const auto spans = path_to_spans(path, symbols, "[PAD]");
  struct Want {
    const char* label;
    std::size_t start, end;
    float score;
  };
  const std::vector<Want> want = {{"[PAD]", 0, 2, 1.0f}, {"k", 2, 4, 0.75f}, {"[PAD]", 4, 5, 1.0f},
                                  {"a", 5, 6, 1.0f},     {"[PAD]", 6, 7, 1.0f}};
  ASSERT_EQ(spans.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(spans[i].label, want[i].label) << i;
    EXPECT_EQ(spans[i].start, want[i].start) << i;
    EXPECT_EQ(spans[i].end, want[i].end) << i;
    EXPECT_FLOAT_EQ(spans[i].score, want[i].score) << i;
  }
}

TEST(PathToSpans, RepeatedTokenAfterBlankGivesTwoSpans) {
  // Both tokens read "a", but their states are 1 and 3. Runs are cut by state, not by label, so a
  // repeated letter keeps its own span.
  const AlignmentPath path{{1, 2, 3}, {0, 0, 0}};
  const std::vector<std::string> symbols = {"a", "a"};
  const auto spans = path_to_spans(path, symbols, "[PAD]");
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(spans[0].label, "a");
  EXPECT_EQ(spans[2].label, "a");
}

std::vector<TokenSpan> spans_of(std::vector<std::tuple<const char*, std::size_t, std::size_t, float>> list) {
  std::vector<TokenSpan> spans;
  for (auto& [label, start, end, score] : list) spans.push_back({label, start, end, score});
  return spans;
}

TEST(GroupWords, Words) {
  struct Case {
    std::vector<TokenSpan> spans;
    std::vector<std::pair<std::size_t, std::size_t>> words;
  };
  // A blank between a token and a separator is split in the middle: 8 to 12 ends the first word at
  // 10, and 13 to 17 starts the second at 15. Blanks at the very beginning or end go wholly to the
  // nearest word, hence 0 and 25. Blanks alone make no word.
  const std::vector<Case> cases = {
      {spans_of({{"[PAD]", 0, 4, 1},
                 {"k", 4, 6, 1},
                 {"a", 6, 8, 1},
                 {"[PAD]", 8, 12, 1},
                 {"|", 12, 13, 1},
                 {"[PAD]", 13, 17, 1},
                 {"t", 17, 19, 1},
                 {"[PAD]", 19, 25, 1}}),
       {{0, 10}, {15, 25}}},
      // A separator right after the last token: the word ends at that token.
      {spans_of({{"k", 0, 3, 1}, {"|", 3, 4, 1}, {"[PAD]", 4, 8, 1}, {"t", 8, 9, 1}}), {{0, 3}, {6, 9}}},
      // Separators at either end and in a row make no words.
      {spans_of({{"|", 0, 1, 1}, {"k", 1, 2, 1}, {"|", 2, 3, 1}, {"|", 3, 4, 1}, {"t", 4, 5, 1}, {"|", 5, 6, 1}}),
       {{1, 2}, {4, 5}}},
      {spans_of({{"[PAD]", 0, 9, 1}}), {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto words = group_words(cases[i].spans, "|", "[PAD]");
    ASSERT_EQ(words.size(), cases[i].words.size()) << i;
    for (std::size_t w = 0; w < words.size(); ++w) {
      EXPECT_EQ(words[w].start, cases[i].words[w].first) << i << "/" << w;
      EXPECT_EQ(words[w].end, cases[i].words[w].second) << i << "/" << w;
    }
  }
}

TEST(GroupWords, LengthWeightedScore) {
  // Each span counts by its frames: (2 * 0.5 + 3 * 1.0) / 5 = 0.8, where a plain mean of the two
  // spans would give 0.75.
  const auto words = group_words(spans_of({{"k", 0, 2, 0.5f}, {"a", 2, 5, 1.0f}}), "|", "[PAD]");
  ASSERT_EQ(words.size(), 1u);
  EXPECT_FLOAT_EQ(words[0].score, 0.8f);
}

TEST(GroupWords, ScoresOfARandomAlignmentLieInUnitRange) {
  std::mt19937 rng(6);
  const std::vector<std::size_t> tokens = {9, 1, 31, 17, 1, 31, 4};
  // One symbol per token, in the same order: both tokens with id 31 are labelled as separators,
  // which makes three words.
  const std::vector<std::string> symbols = {"k", "a", "|", "t", "a", "|", "f"};
  const Matrix m = random_log_probs(rng, 40);
  auto path = ctc_forced_align(m.view(), tokens, kBlank);
  ASSERT_TRUE(path.ok());
  const auto spans = path_to_spans(path.value(), symbols, "[PAD]");
  for (const auto& span : spans) {
    EXPECT_GE(span.score, 0.0f);
    EXPECT_LE(span.score, 1.0f);
  }
  const auto words = group_words(spans, "|", "[PAD]");
  ASSERT_EQ(words.size(), 3u);
  // These hold whichever path the random scores select: the outer words take in any blanks at the
  // ends, so together they reach from frame 0 to frame 40.
  EXPECT_EQ(words.front().start, 0u);
  EXPECT_EQ(words.back().end, 40u);
  for (const auto& word : words) {
    EXPECT_GE(word.score, 0.0f);
    EXPECT_LE(word.score, 1.0f);
    EXPECT_LT(word.start, word.end);
  }
}

}  // namespace
}  // namespace mlq::align
