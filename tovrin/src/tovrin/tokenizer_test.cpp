#include "tovrin/tokenizer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tovrin/model.hpp"
#include "tovrin/test_fixtures.hpp"

namespace mlq {
namespace tok {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing_fixtures::FstBuilder;
using testing_fixtures::make_table;
using testing_fixtures::to_bytes;

const std::vector<std::string> kInputs{"<eps>", "|", "<s>", "a", "b"};
const std::vector<std::string> kOutputs{"<eps>", "|", "<s>", "X", "Y"};

StdVectorFst small_model() {
  FstBuilder builder(kInputs, kOutputs);
  builder.start(0).final(1).arc(0, "a", "X", 1.0f, 1).arc(0, "b", "Y", 2.0f, 1);
  return builder.fst();
}

TEST(TokenizerFromBytes, ReadsVectorFileWithBothTables) {
  auto result = Tokenizer::from_bytes(to_bytes(small_model()), "");
  ASSERT_TRUE(result.ok()) << result.error().display();
  const Tokenizer& tokenizer = result.value();
  EXPECT_EQ(tokenizer.input_symbols().size(), 5u);
  EXPECT_EQ(tokenizer.output_symbols().symbol(3), "X");
  EXPECT_EQ(tokenizer.input_symbols().label("b"), std::optional<Label>(4));
  EXPECT_EQ(tokenizer.input_symbols().label("B"), std::nullopt);
  EXPECT_EQ(tokenizer.output_symbols().symbol(99), "");
  EXPECT_EQ(tokenizer.separator(), "");
  EXPECT_EQ(tokenizer.skip_labels(), (std::unordered_set<Label>{0, 1, 2}));
}

TEST(TokenizerFromBytes, ReportsMissingTablesInputFirst) {
  struct Case {
    bool input;
    bool output;
    const char* display;
  };
  const Case cases[] = {
      {true, false, "FST is missing output symbol table"},
      {false, true, "FST is missing input symbol table"},
      {false, false, "FST is missing input symbol table"},
  };
  for (const Case& c : cases) {
    StdVectorFst model = small_model();
    if (!c.input) model.SetInputSymbols(nullptr);
    if (!c.output) model.SetOutputSymbols(nullptr);
    auto result = Tokenizer::from_bytes(to_bytes(model), "");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, TokenizerError::Kind::MissingSymbolTable);
    EXPECT_EQ(result.error().display(), c.display);
  }
}

TEST(TokenizerFromBytes, RejectsUnreadableFiles) {
  const std::vector<std::uint8_t> good = to_bytes(small_model());
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* detail;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, "wrong magic number"});
  cases.push_back(
      {"garbage", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, "wrong magic number"});
  cases.push_back({"magic only", {good.begin(), good.begin() + 4}, "header"});
  cases.push_back({"cut in half", {good.begin(), good.begin() + good.size() / 2}, ""});
  cases.push_back({"last byte missing", {good.begin(), good.end() - 1}, ""});
  cases.push_back(
      {"const type", to_bytes(fst::StdConstFst(small_model())), "FST type is \"const\""});
  {
    fst::VectorFst<fst::LogArc> log_model;
    fst::ArcMap(small_model(), &log_model, fst::WeightConvertMapper<StdArc, fst::LogArc>());
    cases.push_back({"log arcs", to_bytes(log_model), "arc type is \"log\""});
  }
  {
    StdVectorFst broken = small_model();
    broken.AddArc(0, StdArc(3, 3, 0.0f, 7));
    cases.push_back({"missing target", to_bytes(broken), "missing state 7"});
  }
  for (const Case& c : cases) {
    auto result = Tokenizer::from_bytes(c.bytes, "");
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error().kind, TokenizerError::Kind::ReadFst) << c.name;
    EXPECT_THAT(result.error().display(), StartsWith("failed to read FST: ")) << c.name;
    EXPECT_THAT(result.error().display(), HasSubstr(c.detail)) << c.name;
  }
}

// Files made by the command-line compiler, as the model's build makes them.
TEST(TokenizerFromBytes, ReadsFilesFromFstcompile) {
  if (std::system("command -v fstcompile >/dev/null 2>&1") != 0) GTEST_SKIP() << "no fstcompile";
  char pattern[] = "/tmp/tovrin-fstcompile-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  const auto write = [&](const char* name, const std::string& text) {
    std::ofstream(dir / name) << text;
  };
  write("in.syms", "<eps> 0\n| 1\n<s> 2\na 3\nb 4\na|b 5\n");
  write("out.syms", "<eps> 0\n| 1\n<s> 2\nX 3\nY 4\n");
  // Transitions deliberately not sorted by input label.
  write("model.txt", "0 1 b Y 1.0\n0 1 a|b X 0.5\n0 1 a X 2.0\n1 2 b Y 1.0\n1 0.25\n2 0.5\n");
  const std::string compile = "fstcompile --isymbols=" + (dir / "in.syms").string() +
                              " --osymbols=" + (dir / "out.syms").string();
  const std::string model = (dir / "model.txt").string();
  ASSERT_EQ(std::system((compile + " --keep_isymbols --keep_osymbols " + model + " " +
                         (dir / "both.fst").string())
                            .c_str()),
            0);
  ASSERT_EQ(
      std::system(
          (compile + " --keep_isymbols " + model + " " + (dir / "input.fst").string()).c_str()),
      0);
  const auto read = [&](const char* name) {
    std::ifstream stream(dir / name, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(stream), {});
  };
  const std::vector<std::uint8_t> both = read("both.fst");
  const std::vector<std::uint8_t> input_only = read("input.fst");
  std::filesystem::remove_all(dir);

  auto missing = Tokenizer::from_bytes(input_only, "");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "FST is missing output symbol table");

  auto loaded = Tokenizer::from_bytes(both, "");
  ASSERT_TRUE(loaded.ok()) << loaded.error().display();
  TokenizeOptions options;
  options.nbest = 8;
  const auto hyps = loaded.value().tokenize("ab", options);
  // "ab" goes through a|b:X to state 1 (0.5 + 0.25) or through a:X b:Y to state 2 (2 + 1 + 0.5).
  ASSERT_EQ(hyps.size(), 2u);
  EXPECT_EQ(hyps[0].outputs, Labels{3});
  EXPECT_FLOAT_EQ(hyps[0].weight, 0.75f);
  EXPECT_EQ(hyps[1].outputs, (Labels{3, 4}));
  EXPECT_FLOAT_EQ(hyps[1].weight, 3.5f);
}

TEST(TokenizerError, DisplayTexts) {
  EXPECT_EQ((TokenizerError{TokenizerError::Kind::Io, "disk gone"}).display(),
            "io error: disk gone");
  EXPECT_EQ((TokenizerError{TokenizerError::Kind::ReadFst, "bad"}).display(),
            "failed to read FST: bad");
}

TEST(TokenizerFromFst, SortsTransitionsByInputKeepingEqualLabelsInOrder) {
  FstBuilder builder(kInputs, kOutputs);
  builder.start(0).final(1);
  builder.arc(0, "b", "X", 1.0f, 1).arc(0, "a", "Y", 2.0f, 1).arc(0, "b", "Y", 3.0f, 1);
  builder.arc(0, "a", "X", 4.0f, 1).arc(0, "<eps>", "X", 5.0f, 1);
  const Tokenizer tokenizer = builder.tokenizer();
  const StdVectorFst& fst = tokenizer.impl().fst;
  std::vector<std::pair<int, float>> arcs;
  for (fst::ArcIterator<StdVectorFst> it(fst, 0); !it.Done(); it.Next()) {
    arcs.emplace_back(it.Value().ilabel, it.Value().weight.Value());
  }
  const std::vector<std::pair<int, float>> expected{
      {0, 5.0f}, {3, 2.0f}, {3, 4.0f}, {4, 1.0f}, {4, 3.0f}};
  EXPECT_EQ(arcs, expected);
  EXPECT_NE(fst.Properties(fst::kILabelSorted, false), 0u);
}

// ---- decomposition ----

struct DecompositionCase {
  const char* name;
  std::vector<std::string> symbols;
  std::vector<std::pair<Label, Labels>> id_to_labels;  // all entries
  std::vector<std::pair<Labels, Label>> labels_to_id;  // all entries
  std::size_t max_len;
};

TEST(BuildDecomposition, Cases) {
  const std::vector<DecompositionCase> cases = {
      {"no symbols", {}, {}, {}, 1},
      {"one symbol", {"<eps>"}, {}, {}, 1},
      {"separator only", {"<eps>", "|"}, {}, {}, 1},
      {"pieces",
       {"<eps>", "|", "<s>", "k", "h", "k|h"},
       {{2, {2}}, {3, {3}}, {4, {4}}, {5, {3, 4}}},
       {{{2}, 2}, {{3}, 3}, {{4}, 4}, {{3, 4}, 5}},
       2},
      {"separator at either end keeps the non-empty segments",
       {"<eps>", "|", "a", "|a", "b", "b|"},
       {{2, {2}}, {3, {2}}, {4, {4}}, {5, {4}}},
       {{{2}, 3}, {{4}, 5}},
       1},
      {"segments that are no symbol give the empty sequence",
       {"<eps>", "|", "a", "||", "x|y", "a|x|a"},
       {{2, {2}}, {3, {}}, {4, {}}, {5, {2, 2}}},
       {{{2}, 2}, {{}, 4}, {{2, 2}, 5}},
       2},
      {"empty piece separator splits into characters",
       {"<eps>", "", "ab", "a", "b", "axb", "\xE1\x9E\x80\xE1\x9E\xB6", "\xE1\x9E\x80",
        "\xE1\x9E\xB6"},
       {{2, {3, 4}}, {3, {3}}, {4, {4}}, {5, {3, 4}}, {6, {7, 8}}, {7, {7}}, {8, {8}}},
       {{{3, 4}, 5}, {{3}, 3}, {{4}, 4}, {{7, 8}, 6}, {{7}, 7}, {{8}, 8}},
       2},
      {"separator of several bytes",
       {"<eps>", "::", "a", "b", "a::b", "a:b", "a::b::a"},
       {{2, {2}}, {3, {3}}, {4, {2, 3}}, {5, {5}}, {6, {2, 3, 2}}},
       {{{2}, 2}, {{3}, 3}, {{2, 3}, 4}, {{5}, 5}, {{2, 3, 2}, 6}},
       3},
  };
  for (const DecompositionCase& c : cases) {
    auto impl = std::make_shared<SymbolTable::Impl>();
    impl->table.reset(make_table(c.symbols).Copy());
    const SymbolDecomposition d = build_decomposition(SymbolTable(impl));
    const std::unordered_map<Label, Labels> id_to_labels(c.id_to_labels.begin(),
                                                         c.id_to_labels.end());
    const std::unordered_map<Labels, Label, LabelsHash> labels_to_id(c.labels_to_id.begin(),
                                                                     c.labels_to_id.end());
    EXPECT_EQ(d.id_to_labels, id_to_labels) << c.name;
    EXPECT_EQ(d.labels_to_id, labels_to_id) << c.name;
    EXPECT_EQ(d.max_len, c.max_len) << c.name;
  }
}

}  // namespace
}  // namespace tok
}  // namespace mlq
