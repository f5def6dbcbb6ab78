// The build step end to end: the fixture folder packed by mlq_pack_model and laid into read-only
// data by the generated assembler file; and the real store of this build.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "models/catalog.hpp"
#include "models/store.hpp"

extern "C" {
// A begin and end pair brackets one stored string. Only the addresses are used: the length is the
// distance between them, so nothing else has to record it. C linkage keeps the names exactly as
// the assembler file spells them.
extern const std::uint8_t mlq_fixture_store_segmenter_begin[];
extern const std::uint8_t mlq_fixture_store_segmenter_end[];
extern const std::uint8_t mlq_fixture_store_tokenizer_fsa_begin[];
extern const std::uint8_t mlq_fixture_store_tokenizer_fsa_end[];
extern const std::uint8_t mlq_fixture_store_lexicon_begin[];
extern const std::uint8_t mlq_fixture_store_lexicon_end[];
}

namespace mlq::models {
namespace {

// The two symbols are separate arrays to the compiler, and subtracting pointers into different
// arrays is undefined, so the addresses are subtracted as integers. Equal addresses give an empty
// span, which stands for a model that was not packed.
std::span<const std::uint8_t> between(const std::uint8_t* begin, const std::uint8_t* end) {
  return {begin, static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(end) - reinterpret_cast<std::uintptr_t>(begin))};
}
std::span<const std::uint8_t> fixture_segmenter() {
  return between(mlq_fixture_store_segmenter_begin, mlq_fixture_store_segmenter_end);
}
std::span<const std::uint8_t> fixture_fsa() {
  return between(mlq_fixture_store_tokenizer_fsa_begin, mlq_fixture_store_tokenizer_fsa_end);
}
std::span<const std::uint8_t> fixture_lexicon() {
  return between(mlq_fixture_store_lexicon_begin, mlq_fixture_store_lexicon_end);
}

// Nonce, file and label come from the real catalog entry and only the bytes differ, so a fixture
// opens only if the build packed it under the nonce of the same id.
ModelDescriptor fixture(ModelId id, std::span<const std::uint8_t> (*bytes)()) {
  const ModelInfo& info = model_info(id);
  return {bytes, info.nonce, info.file, info.label};
}

std::string read_fixture(std::string_view name) {
  std::ifstream in(std::string(MLQ_MODEL_FIXTURE_DIR) + "/" + std::string(name), std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedStore, FixtureModelsPackedByTheBuildOpen) {
  const auto fsa = fixture(ModelId::TokenizerFsa, &fixture_fsa);
  const auto lexicon = fixture(ModelId::Lexicon, &fixture_lexicon);
  const std::string fsa_plain = read_fixture("g2p.fst");
  const auto opened = open_model(fsa);
  EXPECT_EQ(std::string(opened.begin(), opened.end()), fsa_plain);
  // ChaCha20 keeps the length unchanged, so a stored string shorter than the file can only come
  // from the DEFLATE step.
  EXPECT_LT(fsa.stored_bytes().size(), fsa_plain.size());  // it was compressed
  EXPECT_EQ(open_lexicon(lexicon), read_fixture("lexicon.tsv"));
}

TEST(EmbeddedStore, FixtureModelLeftOutIsMissingByName) {
  const auto segmenter = fixture(ModelId::Segmenter, &fixture_segmenter);
  EXPECT_FALSE(model_present(segmenter));
  try {
    (void)open_model(segmenter);
    // FAIL does not throw, so the handler below cannot mistake it for the expected error.
    FAIL() << "opened a missing model";
  } catch (const ModelError& e) {
    EXPECT_EQ(e.kind(), ModelErrorKind::Missing);
    EXPECT_NE(std::string(e.what()).find("segmenter.crfsuite"), std::string::npos) << e.what();
  }
}

// Whatever models this build carries open cleanly; the others report themselves missing.
TEST(EmbeddedStore, EveryRealModelOpensOrIsMissing) {
  const ModelDescriptor* all[] = {&SEGMENTER_MODEL, &TOKENIZER_FSA, &LEXICON, &ACOUSTIC_MODEL, &SEPARATION_MODEL};
  for (const ModelDescriptor* model : all) {
    try {
      // The lexicon takes its own opener so that the UTF-8 check runs on the real text too.
      if (model == &LEXICON) {
        (void)open_lexicon();
      } else {
        (void)open_model(*model);
      }
      EXPECT_TRUE(model_present(*model)) << model->file;
    } catch (const ModelError& e) {
      // Missing is the one tolerated error: a Corrupt, NotUtf8 or CipherRange model in this build
      // fails here.
      EXPECT_EQ(e.kind(), ModelErrorKind::Missing) << e.what();
      EXPECT_NE(std::string(e.what()).find(model->file), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace mlq::models
