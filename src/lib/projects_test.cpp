#include "lib/projects.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "lib/engine.hpp"
#include "lib/jobs.hpp"
#include "lib/test_app.hpp"

namespace mlq {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "mlq-projects-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_text(const fs::path& p, std::string_view s) { std::ofstream(p, std::ios::binary) << s; }

using FakeApp = testing::TestApp;

TEST(ProjectFiles, PartPathReplacesTheExtension) {
  EXPECT_EQ(project_part_path("/x/Song.MLQ"), "/x/Song.mlq.part");
  EXPECT_EQ(project_part_path("archive.tar.mlq"), "archive.tar.mlq.part");
}

TEST(ProjectFiles, WriteThenReadRoundTripsAndLeavesNoPartFile) {
  TempDir dir;
  const std::string target = (dir.path() / "Song.MLQ").string();
  auto app = std::make_shared<FakeApp>();
  Bytes contents(300000);
  for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_TRUE(write_project_job(app, target, contents).ok());
  EXPECT_FALSE(fs::exists(dir.path() / "Song.mlq.part"));
  auto read = read_project_job(app, target);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), contents);

  ASSERT_TRUE(write_project_job(app, target, {}).ok());  // empty replaces the old contents
  EXPECT_TRUE(read_project_job(app, target).value().empty());
}

TEST(ProjectFiles, FailuresAnswerTheSystemTextAndKeepTheOldFile) {
  TempDir dir;
  auto app = std::make_shared<FakeApp>();
  auto missing = read_project_job(app, (dir.path() / "missing.mlq").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().reply_text(), "No such file or directory");

  // A folder where the part file must go: the write fails before the target is touched.
  const fs::path target = dir.path() / "keep.mlq";
  write_text(target, "old project");
  fs::create_directory(dir.path() / "keep.mlq.part");
  auto failed = write_project_job(app, target.string(), bytes_of("new project"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().reply_text(), "Is a directory");
  EXPECT_EQ(read_text(target), "old project");

  auto no_folder = write_project_job(app, (dir.path() / "nope" / "x.mlq").string(), bytes_of("x"));
  EXPECT_EQ(no_folder.error().reply_text(), "No such file or directory");
}

TEST(Downloads, NameSplitsAtTheLastDot) {
  struct Case {
    const char* name;
    const char* stem;
    const char* suffix;
  } cases[] = {
      {"video.mp4", "video", ".mp4"}, {"archive.tar.gz", "archive.tar", ".gz"}, {"README", "README", ""},
      {".env", ".env", ""},           {"notes.", "notes", "."},
  };
  for (const auto& c : cases) {
    auto parts = split_download_name(c.name);
    EXPECT_EQ(parts.stem, c.stem) << c.name;
    EXPECT_EQ(parts.suffix, c.suffix) << c.name;
  }
}

TEST(Downloads, FreeNamesAreNumberedFromTwo) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<const char*> want;  // names written by successive saves
  } cases[] = {
      {"a.txt", {"a.txt", "a (2).txt", "a (3).txt"}},
      {"archive.tar.gz", {"archive.tar.gz", "archive.tar (2).gz"}},
      {"README", {"README", "README (2)"}},
      {".env", {".env", ".env (2)"}},
      {"notes.", {"notes.", "notes (2)."}},
  };
  for (const auto& c : cases) {
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      auto saved = save_into_folder(dir.path(), c.name, bytes_of(std::to_string(i)));
      ASSERT_TRUE(saved.ok()) << c.name;
      EXPECT_EQ(saved.value(), (dir.path() / c.want[i]).string());
      EXPECT_EQ(read_text(saved.value()), std::to_string(i));
    }
  }
  fs::create_directory(dir.path() / "clip.webm");  // a folder takes the name like a file
  EXPECT_EQ(save_into_folder(dir.path(), "clip.webm", {}).value(), (dir.path() / "clip (2).webm").string());
}

TEST(Downloads, ConcurrentSavesOfOneNameNeverOverwriteEachOther) {
  TempDir dir;
  constexpr int kSaves = 16;
  std::vector<std::string> paths(kSaves);
  std::vector<std::thread> threads;
  for (int i = 0; i < kSaves; ++i)
    threads.emplace_back([&, i] { paths[i] = save_into_folder(dir.path(), "same.bin", bytes_of(std::to_string(i))).value(); });
  for (auto& t : threads) t.join();
  std::set<std::string> distinct(paths.begin(), paths.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kSaves));
  for (int i = 0; i < kSaves; ++i) EXPECT_EQ(read_text(paths[i]), std::to_string(i));
}

class DownloadsEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(DownloadsEnv, FolderComesFromTheUserDirsSettingElseHomeDownloads) {
  TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(downloads_folder(), home.path() / "Downloads");

  fs::create_directories(home.path() / ".config");
  write_text(home.path() / ".config/user-dirs.dirs", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
  EXPECT_EQ(downloads_folder(), home.path() / "Téléchargements");

  TempDir config;
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  write_text(config.path() / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/srv/dl\"\n");
  EXPECT_EQ(downloads_folder(), fs::path("/srv/dl"));

  ::setenv("HOME", "", 1);
  EXPECT_EQ(downloads_folder(), std::nullopt);
}

TEST_F(DownloadsEnv, SaveDownloadJobWritesIntoTheDownloadsFolder) {
  TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  auto app = std::make_shared<FakeApp>();
  auto first = save_download_job(app, "mix.wav", bytes_of("RIFF"));
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value().get<std::string>(), (home.path() / "Downloads/mix.wav").string());
  EXPECT_EQ(save_download_job(app, "mix.wav", {}).value().get<std::string>(), (home.path() / "Downloads/mix (2).wav").string());

  ::setenv("HOME", "", 1);
  EXPECT_EQ(save_download_job(app, "mix.wav", {}).error().reply_text(), "unknown path");
}

}  // namespace
}  // namespace mlq
