/*
 * Checks the font database against the font files of a fixture folder and against small hand-built
 * face lists, then asks the font jobs for the same answers as JSON. The expectations tie a face's
 * id to its position in database order, so adding or renaming a fixture file shifts the ids and
 * lists expected in several tests.
 */
#include "lib/fonts.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "lib/engine.hpp"
#include "lib/jobs.hpp"
#include "lib/test_app.hpp"

namespace mlq {
namespace {

std::filesystem::path fixture_folder() { return std::filesystem::path(MLQ_SOURCE_DIR) / "src/lib/testdata/fonts"; }

FontDatabase fixture_db() { return FontDatabase::load({fixture_folder()}); }

FontFaceInfo face(std::vector<std::string> families, std::uint16_t weight = 400, FontStyle style = FontStyle::Upright) {
  FontFaceInfo f;
  f.families = std::move(families);
  f.weight = weight;
  f.style = style;
  return f;
}

// The Delta pair comes from one collection file, so a file can add several entries. The
// dot-prefixed family stays in the database; leaving it out is the work of the family list.
TEST(FontDatabase, LoadsEveryFaceOfEveryFileInNameOrderAndSkipsBrokenFiles) {
  FontDatabase db = fixture_db();
  std::vector<std::string> primary;
  for (const auto& f : db.faces()) primary.push_back(f.families.empty() ? "" : f.families.front());
  EXPECT_EQ(primary, (std::vector<std::string>{"Alpha", "Alpha", "Alpha", "Beta", ".Hidden UI", "Gamma", "alpha", "Delta", "Delta"}));
  EXPECT_EQ(db.faces()[1].weight, 700);
  EXPECT_EQ(db.faces()[2].style, FontStyle::Italic);
  EXPECT_EQ(db.faces()[3].style, FontStyle::Oblique);
  EXPECT_EQ(db.faces()[3].weight, 300);
  EXPECT_EQ(db.faces()[8].index, 1u);  // second face of the collection
  EXPECT_EQ(db.faces()[8].weight, 900);
}

TEST(FontDatabase, FamilyListIsSortedWithoutCaseAndDropsAdjacentExactDuplicates) {
  // Lower-casing brings the three "Alpha" entries and the later "alpha" together in database
  // order. The repeated "Alpha" and "Delta" entries then collapse, while "alpha" differs in bytes
  // and stays.
  EXPECT_EQ(sorted_family_names(fixture_db()), (std::vector<std::string>{"Alpha", "alpha", "Beta", "Delta", "Gamma"}));

  // An empty name is kept and sorts first. "Éclair" follows "Zebra" because the first UTF-8 byte
  // of "é" is 0xC3, above the 0x7A of "z".
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> want;
  } cases[] = {
      {{"Arial", "arial", "Arial"}, {"Arial", "arial", "Arial"}},  // case variants keep duplicates apart
      {{"Arial", "Arial"}, {"Arial"}},
      {{".SF Compact", "Zed"}, {"Zed"}},
      {{"b", "", "A"}, {"", "A", "b"}},
      {{"Éclair", "eclair", "Zebra"}, {"eclair", "Zebra", "Éclair"}},
      {{"ÉCLAIR", "éclair"}, {"ÉCLAIR", "éclair"}},  // same lower-case form: database order
  };
  for (const auto& c : cases) {
    std::vector<FontFaceInfo> faces;
    for (const auto& n : c.names) faces.push_back(face({n}));
    EXPECT_EQ(sorted_family_names(FontDatabase(faces)), c.want) << c.names.front();
  }
}

TEST(FontDatabase, FacesMatchAnyOfTheirNamesExactly) {
  // The first face carries two names and must be found under either, with the same id 0.
  FontDatabase db({face({"A", "B"}), face({".SF Compact"}, 700), face({"Arial"}, 400, FontStyle::Oblique)});
  auto ids = [&](std::string_view family) {
    std::vector<std::uint64_t> out;
    for (const auto& f : faces_of_family(db, family)) out.push_back(f.id);
    return out;
  };
  EXPECT_EQ(ids("A"), std::vector<std::uint64_t>{0});
  EXPECT_EQ(ids("B"), std::vector<std::uint64_t>{0});
  EXPECT_EQ(ids(".SF Compact"), std::vector<std::uint64_t>{1});
  EXPECT_TRUE(ids("arial").empty());
  EXPECT_TRUE(ids("Arial ").empty());
  auto arial = faces_of_family(db, "Arial");
  ASSERT_EQ(arial.size(), 1u);
  // The database keeps oblique apart from italic, but the answer has a single flag, which oblique
  // sets too.
  EXPECT_TRUE(arial[0].italic);
}

TEST(FontDatabase, FontDataIsTheWholeFileOrAClearError) {
  FontDatabase db = fixture_db();
  auto delta = faces_of_family(db, "Delta");
  // Must stop the test on failure, since the second element is used next.
  ASSERT_EQ(delta.size(), 2u);
  // The second face of the collection is asked for on purpose: the answer is still the entire
  // file, not the part holding that face.
  auto bytes = font_file_of(db, delta[1].id);
  ASSERT_TRUE(bytes.ok());
  std::ifstream in(fixture_folder() / "f1-delta.ttc", std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  Bytes want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.value(), want);

  // Ids start at 0, so the face count is the first id that names no face.
  auto unknown = font_file_of(db, db.faces().size());
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().reply_text(), "unknown font");

  // Id 0 exists here, so the lookup succeeds and only reading the missing file can fail.
  FontFaceInfo gone = face({"Gone"});
  gone.source = fixture_folder() / "does-not-exist.ttf";
  auto unreadable = font_file_of(FontDatabase({gone}), 0);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().reply_text(), "cannot read font");
}

using FakeApp = testing::TestApp;

TEST(FontJobs, BuildTheDatabaseOnceAndAnswerJson) {
  auto app = std::make_shared<FakeApp>();
  // Stored before any job runs, so the jobs answer from the fixtures; the lists below do not hold
  // for the fonts of the machine running the test.
  app->engine().fonts.set_if_unset(std::make_shared<const FontDatabase>(fixture_db()));
  auto families = system_fonts_job(app);
  ASSERT_TRUE(families.ok());
  EXPECT_EQ(families.value().dump(), R"(["Alpha","alpha","Beta","Delta","Gamma"])");
  auto faces = font_faces_job(app, "Alpha");
  ASSERT_TRUE(faces.ok());
  EXPECT_EQ(faces.value().dump(),
            R"([{"id":0,"weight":400,"italic":false},{"id":1,"weight":700,"italic":false},{"id":2,"weight":400,"italic":true}])");
  // A family nobody has is an empty list, not an error, whereas an id nobody has is an error.
  EXPECT_EQ(font_faces_job(app, "Nope").value().dump(), "[]");
  EXPECT_EQ(font_data_job(app, 99).error().reply_text(), "unknown font");
}

TEST(FontFolders, AreDistinctAndExisting) {
  auto folders = system_font_folders();
  // Compares each folder with the ones before it, which covers every pair once. A machine without
  // font folders passes.
  for (std::size_t i = 0; i < folders.size(); ++i) {
    EXPECT_TRUE(std::filesystem::is_directory(folders[i])) << folders[i];
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(folders[i], folders[j]);
  }
}

}  // namespace
}  // namespace mlq
