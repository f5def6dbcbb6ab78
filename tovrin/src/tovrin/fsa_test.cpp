/*
 * Checks lattice building, whole searches and the debug dump against one small fixture model with
 * weights worked out by hand. Pruning and merging are tested through Tokenizer::tokenize with
 * varying options, mostly on the text "ab", which has four distinct outputs. File names are
 * checked directly, and then on disk by a fixture that runs inside a temporary folder.
 */
#include "tovrin/fsa.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tovrin/test_fixtures.hpp"

namespace mlq {
namespace tok {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatNear;
using ::testing::Pointwise;
using testing_fixtures::search_model;

// Output labels, numerically equal to the input labels of a and b; the two are told apart by the
// table they belong to.
constexpr Label X = 3, Y = 4;

TokenizeOptions with_nbest(std::size_t nbest) {
  TokenizeOptions options;
  options.nbest = nbest;
  return options;
}

std::vector<Labels> outputs_of(const std::vector<Hypothesis>& hyps) {
  std::vector<Labels> outputs;
  for (const Hypothesis& h : hyps) outputs.push_back(h.outputs);
  return outputs;
}

std::vector<float> weights_of(const std::vector<Hypothesis>& hyps) {
  std::vector<float> weights;
  for (const Hypothesis& h : hyps) weights.push_back(h.weight);
  return weights;
}

// Passes no symbol table, so this also covers the branch that leaves the lattice without one.
TEST(Lattice, LinearWithExtraArcsForMultiPieceSymbols) {
  const Tokenizer tokenizer = search_model().tokenizer();
  // a b a b: a|b spans positions 0-2 and 2-4.
  const StdVectorFst lattice =
      build_lattice({3, 4, 3, 4}, tokenizer.input_decomposition(), nullptr);
  ASSERT_EQ(lattice.NumStates(), 5);
  EXPECT_EQ(lattice.Start(), 0);
  EXPECT_EQ(lattice.Final(4), fst::TropicalWeight::One());
  std::vector<std::tuple<int, int, int, int>> arcs;  // from, ilabel, olabel, to
  for (int s = 0; s < lattice.NumStates(); ++s) {
    for (fst::ArcIterator<StdVectorFst> it(lattice, s); !it.Done(); it.Next()) {
      const StdArc& a = it.Value();
      EXPECT_EQ(a.weight, fst::TropicalWeight::One());
      arcs.emplace_back(s, a.ilabel, a.olabel, a.nextstate);
    }
  }
  // The order matters: states ascend, and at each state the single-label arc comes before the
  // longer one. The pair 4 3 at state 1 is no symbol, so nothing extra leaves there.
  EXPECT_THAT(arcs, ElementsAre(std::make_tuple(0, 3, 3, 1), std::make_tuple(0, 6, 6, 2),
                                std::make_tuple(1, 4, 4, 2), std::make_tuple(2, 3, 3, 3),
                                std::make_tuple(2, 6, 6, 4), std::make_tuple(3, 4, 4, 4)));
}

// X Y has two paths, weighing 1.75 and 2.25; without merging, the result carries the cheaper
// weight alone.
TEST(Tokenize, DistinctOutputsBestFirstWithTheirPaths) {
  const Tokenizer tokenizer = search_model().tokenizer();
  const auto hyps = tokenizer.tokenize("ab", with_nbest(8));
  EXPECT_THAT(outputs_of(hyps),
              ElementsAre(Labels{X, Y}, Labels{Y, Y}, Labels{X, X}, Labels{Y, X}));
  EXPECT_THAT(weights_of(hyps), Pointwise(FloatNear(1e-5f), {1.75f, 3.25f, 4.25f, 5.25f}));
  // The best path takes the multi-piece step; the final weight rides on an epsilon transition.
  ASSERT_FALSE(hyps.empty());
  // The step weights 1.5 and 0.25 add up to the 1.75 above. Label 6 stays whole in the path, while
  // outputs holds its pieces X and Y.
  EXPECT_EQ(hyps[0].ilabels, (Labels{6, 0}));
  EXPECT_EQ(hyps[0].olabels, (Labels{6, 0}));
  EXPECT_THAT(hyps[0].weights, Pointwise(FloatNear(1e-6f), {1.5f, 0.25f}));
  EXPECT_EQ(hyps[1].ilabels, (Labels{3, 4, 0}));
  EXPECT_EQ(hyps[1].olabels, (Labels{Y, Y, 0}));

  EXPECT_EQ(outputs_of(tokenizer.tokenize("ab", with_nbest(1))), (std::vector<Labels>{{X, Y}}));
  // The second path to X Y, at 2.25, is cheaper than Y Y at 3.25, so getting two results shows
  // that a duplicate does not use up the count.
  EXPECT_EQ(tokenizer.tokenize("ab", with_nbest(2)).size(), 2u);
}

TEST(Tokenize, SkipLabelsLeaveTheOutputs) {
  const Tokenizer tokenizer = search_model().tokenizer();
  const auto hyps = tokenizer.tokenize("c", with_nbest(1));
  ASSERT_EQ(hyps.size(), 1u);
  // Label 2 stays in olabels but not in outputs. An empty output is still one result, unlike the
  // cases of the next test, which give none.
  EXPECT_EQ(hyps[0].outputs, Labels{});
  EXPECT_EQ(hyps[0].olabels, (Labels{2, 0}));
}

// The standard error text is compared as well: unknown symbols are reported one by one, whereas an
// empty text, a missing path or an nbest of 0 stays silent.
TEST(Tokenize, EmptyResults) {
  const Tokenizer tokenizer = search_model().tokenizer();
  struct Case {
    const char* text;
    std::size_t nbest;
    std::string report;
  };
  const Case cases[] = {
      {"", 8, ""},
      {"d", 8, ""},   // no path through the model
      {"ad", 8, ""},  // a path for the first letter only
      {"ab", 0, ""},
      {"xy", 8,
       "Symbol: 'x' not found in input symbols table.\nMapping to null...\n"
       "Symbol: 'y' not found in input symbols table.\nMapping to null...\n"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    const auto hyps = tokenizer.tokenize(c.text, with_nbest(c.nbest));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.report) << c.text;
    EXPECT_TRUE(hyps.empty()) << c.text;
  }
}

TEST(Tokenize, MergeDuplicatesLogAddsWithoutReordering) {
  const Tokenizer tokenizer = search_model().tokenizer();
  TokenizeOptions options = with_nbest(8);
  options.merge_duplicates = true;
  const auto hyps = tokenizer.tokenize("ab", options);
  // Merging lowers the first weight from 1.75 to about 1.276 and leaves the other three, which
  // have a single contribution each.
  EXPECT_THAT(outputs_of(hyps),
              ElementsAre(Labels{X, Y}, Labels{Y, Y}, Labels{X, X}, Labels{Y, X}));
  // −log(e^−1.75 + e^−2.25); the kept path is still the first one met.
  EXPECT_THAT(weights_of(hyps), Pointwise(FloatNear(1e-5f), {1.2759230f, 3.25f, 4.25f, 5.25f}));
  EXPECT_EQ(hyps[0].ilabels, (Labels{6, 0}));
}

TEST(Tokenize, MaxResultsCapsTheResult) {
  const Tokenizer tokenizer = search_model().tokenizer();
  // 0 must give nothing, 4 equals the number of distinct outputs and 100 exceeds it, so the last
  // two return the same four.
  for (std::size_t cap : {0u, 1u, 3u, 4u, 100u}) {
    TokenizeOptions options = with_nbest(8);
    options.max_results = cap;
    EXPECT_EQ(tokenizer.tokenize("ab", options).size(), std::min<std::size_t>(cap, 4)) << cap;
  }
}

TEST(Tokenize, Thresholds) {
  // Path weights 1.75, 3.25, 4.25, 5.25; their total is Z = 1.4607597, so the normalized
  // weights are 0.2892403, 1.7892403, 2.7892403, 3.7892403 and the accumulated mass after each
  // is 0.2892403, 0.0878270, 0.0228724, 0.
  struct Case {
    // Labels the failure message, since all cases share one loop.
    const char* name;
    double mass;
    float weight;
    std::vector<float> expected;
  };
  // In the case with mass 0.01 and weight 2.0, the third path brings the mass to 0.0229, still
  // above 0.01, and is dropped as 2.789 exceeds 2.0. The fourth is dropped too, so the loop runs
  // to its end. The equal-weight case has mass off and compares raw weights: 3.25 passes, 4.25
  // does not.
  const Case cases[] = {
      {"both off", 99.0, 99.0f, {1.75f, 3.25f, 4.25f, 5.25f}},
      {"mass stops after the first", 0.5, 99.0f, {0.2892403f}},
      {"mass stops after the second", 0.2, 99.0f, {0.2892403f, 1.7892403f}},
      {"mass stops after the third", 0.05, 99.0f, {0.2892403f, 1.7892403f, 2.7892403f}},
      {"weight drops normalized ones above it, total counts them",
       0.01,
       2.0f,
       {0.2892403f, 1.7892403f}},
      {"weight keeps an equal one", 99.0, 3.25f, {1.75f, 3.25f}},
      {"weight drops all", 99.0, 1.0f, {}},
      {"just below off is on", 98.99999, 99.0f, {0.2892403f}},
  };
  const Tokenizer tokenizer = search_model().tokenizer();
  for (const Case& c : cases) {
    TokenizeOptions options = with_nbest(8);
    options.mass_threshold = c.mass;
    options.weight_threshold = c.weight;
    EXPECT_THAT(weights_of(tokenizer.tokenize("ab", options)),
                Pointwise(FloatNear(1e-5f), c.expected))
        << c.name;
  }
}

TEST(DumpFileName, StaysInTheFolder) {
  const std::string khmer_ka = "\xE1\x9E\x80";
  std::string many_ka;
  // 300 bytes in 3-byte characters: 66 of them take 198 bytes and another would make 201, so the
  // cut falls at 198 rather than 200.
  for (int i = 0; i < 100; ++i) many_ka += khmer_ka;
  struct Case {
    std::string text;
    std::string name;
  };
  // The limit applies before the suffix is added, so 300 letters give a name of 204 bytes.
  // Characters such as "|" and "*" pass unchanged.
  const Case cases[] = {
      {"abc", "abc.fst"},
      {khmer_ka, khmer_ka + ".fst"},
      {"a.b", "a.b.fst"},
      {"../etc/passwd", "_._etc_passwd.fst"},
      {"..", "__.fst"},
      {"a..b", "a._b.fst"},
      {"a.", "a_.fst"},
      {"a\\b:c", "a_b_c.fst"},
      {"a\nb", "a_b.fst"},
      {"a|b*?", "a|b*?.fst"},
      {"", "_.fst"},
      {std::string(300, 'x'), std::string(200, 'x') + ".fst"},
      {many_ka, many_ka.substr(0, 198) + ".fst"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dump_file_name(c.text, ".fst"), c.name) << c.text;
  }
  EXPECT_EQ(dump_file_name("ab", ".lat.fst"), "ab.lat.fst");
}

// Runs each test in a subfolder of a fresh temporary folder, so a dump that climbed one level
// would land where the test can look for it and TearDown removes it.
class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    // mkdtemp writes the generated name into this array, so it cannot be a string literal pointer.
    char pattern[] = "/tmp/tovrin-dump-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::filesystem::create_directory(dir_ / "inner");
    std::filesystem::current_path(dir_ / "inner");
  }
  void TearDown() override {
    // Leaves the folder before deleting it, so later tests do not start in a directory that is
    // gone.
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path old_;
  std::filesystem::path dir_;
};

TEST_F(InTempDir, DebugDumpWritesLatticeAndComposition) {
  const Tokenizer tokenizer = search_model().tokenizer();
  TokenizeOptions options = with_nbest(1);
  options.debug_dump = true;
  EXPECT_EQ(tokenizer.tokenize("ab", options).size(), 1u);
  std::unique_ptr<StdVectorFst> lattice(StdVectorFst::Read("ab.fst"));
  std::unique_ptr<StdVectorFst> composed(StdVectorFst::Read("ab.lat.fst"));
  ASSERT_TRUE(lattice && composed);
  // Two labels give three states; the a|b arc adds a transition but no state.
  EXPECT_EQ(lattice->NumStates(), 3);
  ASSERT_NE(lattice->InputSymbols(), nullptr);
  // The symbol table is stored with the lattice, so the dump can be read with names instead of
  // bare numbers.
  EXPECT_EQ(lattice->InputSymbols()->Find(6), "a|b");
  EXPECT_GT(composed->NumStates(), 0);

  // A word that looks like a path is written inside the folder under a tamed name.
  EXPECT_EQ(tokenizer.tokenize("../a", options).size(), 1u);
  EXPECT_TRUE(std::filesystem::exists("_._a.fst"));
  EXPECT_TRUE(std::filesystem::exists("_._a.lat.fst"));
  // The place where an unaltered "../a" would have put the lattice.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "a.fst"));
}

}  // namespace
}  // namespace tok
}  // namespace mlq
