/*
 * Checks the distinct n-best search on small hand-built models, and its parts on their own. The
 * search tests turn text into a composition with a model's transducer, run unique_nbest on it, and
 * read the recorded path counts to see how often the batch was enlarged. The remaining tests call
 * insert, push_tr and log_add directly with chosen weights, where the edge cases are easier to
 * reach than through a search.
 */
#include "tovrin/nbest.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tovrin/fsa.hpp"
#include "tovrin/test_fixtures.hpp"
#include "tovrin/tokenize.hpp"

namespace mlq {
namespace tok {
namespace {

using testing_fixtures::FstBuilder;
using testing_fixtures::search_model;

constexpr float kInf = std::numeric_limits<float>::infinity();

// Follows the path from text to labels to lattice to composition. The helper returns a value, so
// it cannot use ASSERT_TRUE; a failed composition is reported and the test goes on.
StdVectorFst composition(const Tokenizer& tokenizer, const std::string& text) {
  StdVectorFst composed;
  const StdVectorFst lattice =
      build_lattice(text_to_labels(tokenizer, text), tokenizer.input_decomposition(), nullptr);
  EXPECT_TRUE(compose_and_connect(lattice, tokenizer.impl().fst, &composed));
  return composed;
}

// Twenty cheap paths that all give X, then one dearer path that gives Y.
Tokenizer crowded_model() {
  FstBuilder builder({"<eps>", "|", "<s>", "a"}, {"<eps>", "|", "<s>", "X", "Y"});
  builder.start(0).final(1);
  // The X paths cost 0.00 to 0.19, all below the 10.0 of Y. A batch of 16 therefore holds X alone,
  // while a batch of 32 has room for all 21 paths.
  for (int i = 0; i < 20; ++i) builder.arc(0, "a", "X", 0.01f * static_cast<float>(i), 1);
  builder.arc(0, "a", "Y", 10.0f, 1);
  return builder.tokenizer();
}

TEST(UniqueNbest, DoublesThePathCountUntilEnoughDistinctOutputs) {
  const Tokenizer search = search_model().tokenizer();
  const Tokenizer crowded = crowded_model();
  struct Case {
    const char* name;
    const Tokenizer* tokenizer;
    const char* text;
    std::size_t n;
    // The counts expected in path_counts, in the order they are asked for.
    std::vector<std::size_t> counts;
    std::size_t found;
  };
  // The text "ab" has four distinct outputs in the search model, so asking for 5 or 8 can never be
  // satisfied and runs up to the cap: 256 * 5 = 1280 and 256 * 8 = 2048.
  const Case cases[] = {
      {"one wanted, found at once", &search, "ab", 1, {16}, 1},
      {"enough distinct at the first count", &search, "ab", 2, {16}, 2},
      {"fewer distinct than wanted: up to the cap",
       &search,
       "ab",
       8,
       {64, 128, 256, 512, 1024, 2048},
       4},
      {"cap of 256n", &search, "ab", 5, {40, 80, 160, 320, 640, 1280}, 4},
      {"second distinct output only behind twenty duplicates", &crowded, "a", 2, {16, 32}, 2},
      {"one distinct output behind the duplicates", &crowded, "a", 1, {16}, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::size_t> counts;
    auto result =
        unique_nbest(composition(*c.tokenizer, c.text), c.n, false,
                     c.tokenizer->output_decomposition(), c.tokenizer->skip_labels(), &counts);
    ASSERT_TRUE(result.ok()) << c.name;
    EXPECT_EQ(counts, c.counts) << c.name;
    // The order list and the map must hold the same number of entries, because insert adds to both
    // or to neither.
    EXPECT_EQ(result.value().order.size(), c.found) << c.name;
    EXPECT_EQ(result.value().paths.size(), c.found) << c.name;
  }
  // The dear Y path is the second distinct output, met after all twenty X paths.
  auto crowded_result = unique_nbest(composition(crowded, "a"), 2, false,
                                     crowded.output_decomposition(), crowded.skip_labels());
  ASSERT_TRUE(crowded_result.ok());
  // Labels 3 and 4 are the positions of X and Y in the output table of crowded_model.
  EXPECT_EQ(crowded_result.value().order, (std::vector<Labels>{{3}, {4}}));
  EXPECT_FLOAT_EQ(crowded_result.value().paths.at({4}).weight, 10.0f);
}

TEST(UniqueNbest, EmptyTransducerOrZeroWanted) {
  const Tokenizer tokenizer = search_model().tokenizer();
  std::vector<std::size_t> counts;
  // A default-constructed transducer has no start state, which unique_nbest tests before it
  // searches.
  const StdVectorFst empty;
  auto none = unique_nbest(empty, 4, false, tokenizer.output_decomposition(),
                           tokenizer.skip_labels(), &counts);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().order.empty());
  auto zero = unique_nbest(composition(tokenizer, "ab"), 0, false, tokenizer.output_decomposition(),
                           tokenizer.skip_labels(), &counts);
  ASSERT_TRUE(zero.ok());
  EXPECT_TRUE(zero.value().order.empty());
  // Both calls share this vector. It stays empty because the early return comes before the first
  // count is recorded.
  EXPECT_TRUE(counts.empty());
}

TEST(UniquePaths, InsertKeepsFirstOrMergesWeights) {
  struct Case {
    const char* name;
    bool merge;
    float stored;
    float added;
    float expected;
  };
  // Merging 1.0 with 1.0 gives 1 - ln 2, about 0.307. The infinite cases cover the branches of
  // insert that bypass log_add.
  const Case cases[] = {
      {"without merging the first stays", false, 1.0f, 0.5f, 1.0f},
      {"merging log-adds", true, 1.0f, 1.0f, 1.0f - std::log1p(1.0f)},
      {"infinite stored weight is replaced", true, kInf, 2.0f, 2.0f},
      {"negative infinite stored weight is replaced", true, -kInf, 2.0f, 2.0f},
      {"infinite new weight leaves the stored", true, 3.0f, kInf, 3.0f},
  };
  for (const Case& c : cases) {
    UniquePaths paths;
    Hypothesis first;
    first.outputs = {3, 4};
    first.ilabels = {7};
    first.weight = c.stored;
    // Has the same outputs as the first but different input labels, so the check on ilabels below
    // shows which of the two was kept.
    Hypothesis second;
    second.outputs = {3, 4};
    second.ilabels = {8, 9};
    second.weight = c.added;
    // Inserted between the two equal ones, to show that a repeat neither adds to the order nor
    // changes it.
    Hypothesis other;
    other.outputs = {4};
    EXPECT_TRUE(paths.insert(first, c.merge)) << c.name;
    EXPECT_TRUE(paths.insert(other, c.merge)) << c.name;
    EXPECT_FALSE(paths.insert(second, c.merge)) << c.name;
    EXPECT_EQ(paths.order, (std::vector<Labels>{{3, 4}, {4}})) << c.name;
    const Hypothesis& kept = paths.paths.at({3, 4});
    // The first path's labels stay even where its weight was merged or replaced.
    EXPECT_EQ(kept.ilabels, Labels{7}) << c.name;
    EXPECT_FLOAT_EQ(kept.weight, c.expected) << c.name;
  }
}

TEST(Hypothesis, PushTrRecordsAllButStructuralEpsilons) {
  const Tokenizer tokenizer = search_model().tokenizer();
  const auto& decomposition = tokenizer.output_decomposition();
  const auto& skip = tokenizer.skip_labels();
  Hypothesis h;
  // The bound itself still counts as structural, on both sides of zero.
  const float edge = 1.0f / 1024.0f;
  h.push_tr({0, 0, 0.0f, 1}, decomposition, skip);
  h.push_tr({0, 0, edge, 1}, decomposition, skip);
  h.push_tr({0, 0, -edge, 1}, decomposition, skip);
  EXPECT_TRUE(h.weights.empty());
  h.push_tr({0, 0, 0.001f, 1}, decomposition, skip);  // just outside: recorded
  h.push_tr({6, 6, 1.0f, 1}, decomposition, skip);    // X|Y expands to X Y
  h.push_tr({5, 2, 0.5f, 1}, decomposition, skip);    // <s> is skipped in outputs
  h.push_tr({3, 1, 0.25f, 1}, decomposition, skip);   // label 1 has no entry
  h.push_tr({3, 99, 0.25f, 1}, decomposition, skip);  // outside the table
  h.push_tr({3, 4, 0.0f, 1}, decomposition, skip);
  EXPECT_EQ(h.ilabels, (Labels{0, 6, 5, 3, 3, 3}));
  EXPECT_EQ(h.olabels, (Labels{0, 6, 2, 1, 99, 4}));
  EXPECT_EQ(h.weights, (std::vector<float>{0.001f, 1.0f, 0.5f, 0.25f, 0.25f, 0.0f}));
  // Label 6 gives 3 and 4, and the last transition gives the second 4. The transitions with output
  // labels 0, 2, 1 and 99 add nothing here, though they are all present in olabels.
  EXPECT_EQ(h.outputs, (Labels{3, 4, 4}));
  // 0.001 + 1.0 + 0.5 + 0.25 + 0.25 + 0.0; output labels that yield no output still cost their
  // weight.
  EXPECT_FLOAT_EQ(h.weight, 2.001f);
}

// For 1 and 2 the result is about 0.687, less than either operand. Two zeros give -ln 2, so a
// merged weight can be negative. An infinite operand stands for probability zero and leaves the
// other unchanged.
TEST(LogAdd, IsNegatedLogOfSummedProbabilities) {
  EXPECT_NEAR(log_add(1.0f, 2.0f), -std::log(std::exp(-1.0) + std::exp(-2.0)), 1e-6);
  EXPECT_FLOAT_EQ(log_add(2.0f, 1.0f), log_add(1.0f, 2.0f));
  EXPECT_NEAR(log_add(0.0f, 0.0f), -std::log(2.0), 1e-6);
  EXPECT_FLOAT_EQ(log_add(3.0f, kInf), 3.0f);
}

}  // namespace
}  // namespace tok
}  // namespace mlq
