/*
 * Checks packing through real files, and the catalog it depends on. The fixture gives each test a
 * temporary folder; a packed file is read back into a static slot, and a descriptor built on that
 * slot goes through the store's openers. The slot is shared, so it must be filled before an opener
 * runs.
 */
#include "models/pack.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "models/catalog.hpp"
#include "models/store.hpp"

namespace mlq::models {
namespace {

namespace fs = std::filesystem;

// A descriptor holds a plain function pointer, which cannot capture a local vector, so the bytes
// live in a static.
std::vector<std::uint8_t>& stored_slot() {
  static std::vector<std::uint8_t> slot;
  return slot;
}
std::span<const std::uint8_t> slot_bytes() { return stored_slot(); }

class PackFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folders.
    dir_ = fs::temp_directory_path() / ("mlq_pack_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(PackFile, WritesWhatTheStoreOpensWithTheModelsNonce) {
  const std::string plain = "word\tw @ d\n" + std::string(10000, 'z');
  // The temporary stream is destroyed at the end of this statement, which flushes the file before
  // the packer reads it.
  std::ofstream(dir_ / "lexicon.tsv", std::ios::binary) << plain;
  pack_model_file(ModelId::Lexicon, dir_ / "lexicon.tsv", dir_ / "lexicon.stored");
  EXPECT_FALSE(fs::exists(dir_ / "lexicon.stored.part"));

  std::ifstream in(dir_ / "lexicon.stored", std::ios::binary);
  stored_slot().assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  const ModelInfo& info = model_info(ModelId::Lexicon);
  EXPECT_EQ(open_lexicon({&slot_bytes, info.nonce, info.file, info.label}), plain);
  // Under another model's nonce the same stored string does not open.
  const ModelInfo& other = model_info(ModelId::Acoustic);
  EXPECT_THROW((void)open_model({&slot_bytes, other.nonce, other.file, other.label}), ModelError);
}

TEST_F(PackFile, UnreadableInputIsNamedAndWritesNothing) {
  try {
    pack_model_file(ModelId::Acoustic, dir_ / "absent.onnx", dir_ / "out.stored");
    FAIL() << "packed a missing file";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("absent.onnx"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(dir_ / "out.stored"));
}

TEST(ModelCatalog, FileNamesAndNoncesAreDistinct) {
  for (std::size_t i = 0; i < kModelCatalog.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(kModelCatalog[i].id), i);
    EXPECT_EQ(model_by_file(kModelCatalog[i].file), kModelCatalog[i].id);
    for (std::size_t j = i + 1; j < kModelCatalog.size(); ++j) {
      EXPECT_NE(kModelCatalog[i].file, kModelCatalog[j].file);
      // All models share one key, so two equal nonces would encipher both with the same key
      // stream.
      EXPECT_NE(kModelCatalog[i].nonce, kModelCatalog[j].nonce);
    }
  }
  EXPECT_FALSE(model_by_file("other.onnx").has_value());
}

}  // namespace
}  // namespace mlq::models
