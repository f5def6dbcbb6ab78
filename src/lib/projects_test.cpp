/*
 * Runs project saves, project reads and downloads against real files in throwaway folders. A test
 * typically sets up a folder, calls a job or the function below it, then compares both the
 * contents and the full list of names, which exposes any temporary file left behind. Some tests
 * change state of the whole process, namely the file size limit, a signal handler and environment
 * variables, so helper classes save those values first and put them back afterwards.
 */
#include "lib/projects.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <mutex>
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

// Owns a new folder of its own and deletes it with everything inside when it goes out of scope.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer rather than a
    // constant.
    std::string pattern = (fs::temp_directory_path() / "mlq-projects-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The overload with an error code does not throw for a failed removal, which matters inside a
    // destructor.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A file that cannot be opened reads as an empty string.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_text(const fs::path& p, std::string_view s) { std::ofstream(p, std::ios::binary) << s; }

using FakeApp = testing::TestApp;

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order, so sorting is what lets tests compare whole lists.
  // Folders and links are listed too.
  std::sort(names.begin(), names.end());
  return names;
}

// Caps the size of any file this process writes, so a write fails part way with "File too large",
// as on a full disk; the signal such a write raises is ignored meanwhile.
class FileSizeCap {
 public:
  explicit FileSizeCap(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // Comes before the cap is set: the default action of SIGXFSZ would end the test process at the
    // first write over the limit. With the signal ignored, write returns EFBIG instead.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    // Lowers just the soft limit. The hard limit stays as it was, so the destructor can raise the
    // soft one again without special rights.
    const rlimit cap{bytes, saved_.rlim_max};
    ok_ = ::setrlimit(RLIMIT_FSIZE, &cap) == 0;
  }
  ~FileSizeCap() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    // Restored after the limit, so the signal stays ignored for as long as the cap is in force.
    std::signal(SIGXFSZ, old_handler_);
  }
  // Tests assert this first, because without a working cap the oversized write would simply
  // succeed.
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
  bool ok_ = false;
};

TEST(ProjectFiles, TemporaryNamesBelongToTheirProject) {
  // The extension is lowered in the prefix, so Song.MLQ and Song.mlq share their temporary names.
  EXPECT_EQ(project_temporary_prefix("/x/Song.MLQ"), "/x/Song.mlq.");
  EXPECT_EQ(project_temporary_prefix("archive.tar.mlq"), "archive.tar.mlq.");
  // The unique part has to be exactly eight lower-case letters or digits: "k3x9q2ab" fits,
  // "k3x9q2a" has seven, "k3x9q2abc" nine and "notes" five. A name without any unique part also
  // counts as the project's own.
  struct Case {
    const char* name;
    bool ours;
  } cases[] = {
      {"Song.mlq.k3x9q2ab.part", true}, {"Song.mlq.part", true},           {"Song.mlq.K3X9Q2AB.part", false},
      {"Song.mlq.k3x9q2a.part", false}, {"Song.mlq.k3x9q2abc.part", false}, {"Song.mlq.notes.part", false},
      {"Song.mlq", false},              {"Song.mlq.k3x9q2ab", false},       {"Other.mlq.k3x9q2ab.part", false},
      {"Song.mlq.k3x9q2ab.part.part", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_project_temporary(c.name, "Song.mlq."), c.ours) << c.name;
}

TEST(ProjectFiles, WriteThenReadRoundTripsAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string target = (dir.path() / "Song.MLQ").string();
  auto app = std::make_shared<FakeApp>();
  Bytes contents(300000);
  // 300000 bytes need at least five passes through the 65536-byte read buffer, and the pattern
  // runs through all 256 byte values, zero included, so text handling of any kind would show up.
  for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_TRUE(write_project_job(app, target, contents).ok());
  // The target keeps the spelling it was given, although its temporary file was named with a
  // lower-case extension.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"Song.MLQ"});
  auto read = read_project_job(app, target);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), contents);

  // With no bytes to write, the write loop does not run, but the empty temporary file is still
  // renamed over the target.
  ASSERT_TRUE(write_project_job(app, target, {}).ok());  // empty replaces the old contents
  EXPECT_TRUE(read_project_job(app, target).value().empty());
}

TEST(ProjectFiles, FailuresAnswerTheSystemTextAndKeepTheOldFile) {
  TempDir dir;
  auto app = std::make_shared<FakeApp>();
  auto missing = read_project_job(app, (dir.path() / "missing.mlq").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().reply_text(), "No such file or directory");

  // The disk fills up part way through the write: the old project stays, nothing else is left.
  const fs::path target = dir.path() / "keep.mlq";
  write_text(target, "old project");
  {
    FileSizeCap cap(4096);
    ASSERT_TRUE(cap.ok());
    // The first write stores 4096 of the 65536 bytes and the next one fails with EFBIG. That
    // happens on the temporary file, before the rename, so the target is not touched.
    auto failed = write_project_job(app, target.string(), Bytes(64 * 1024, 'x'));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().reply_text(), "File too large");
  }
  EXPECT_EQ(read_text(target), "old project");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"keep.mlq"});

  // A project save does not create missing folders, so creating the temporary file already fails.
  // Saving a download does create its folder.
  auto no_folder = write_project_job(app, (dir.path() / "nope" / "x.mlq").string(), bytes_of("x"));
  EXPECT_EQ(no_folder.error().reply_text(), "No such file or directory");
}

TEST(ProjectFiles, OnlyRegularFilesAreRead) {
  TempDir dir;
  auto app = std::make_shared<FakeApp>();
  const fs::path fifo = dir.path() / "x.mlq";
  // Opening a pipe for reading normally waits for a writer, so this case would hang if the type
  // were not checked before the open.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir.path() / "folder.mlq");
  // The check follows links and judges what they point to: this one leads to a device and is
  // refused, while the link to a regular file below is read.
  fs::create_symlink("/dev/null", dir.path() / "device.mlq");
  write_text(dir.path() / "real.mlq", "project");
  fs::create_symlink(dir.path() / "real.mlq", dir.path() / "link.mlq");
  const std::string refused = "not a project file: the path names a pipe, a device or a socket";
  struct Case {
    const char* name;
    const char* want;  // the error's text, or the contents
    bool ok;
  } cases[] = {
      {"x.mlq", refused.c_str(), false},
      {"device.mlq", refused.c_str(), false},
      {"folder.mlq", "Is a directory", false},
      {"link.mlq", "project", true},
  };
  for (const auto& c : cases) {
    auto read = read_project_job(app, (dir.path() / c.name).string());
    // Stops on a mismatch, because the branches below read either the value or the error and need
    // the right one to be there.
    ASSERT_EQ(read.ok(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(std::string(read.value().begin(), read.value().end()), c.want) << c.name;
    } else {
      EXPECT_EQ(read.error().reply_text(), c.want) << c.name;
    }
  }
}

TEST(ProjectFiles, StaleTemporariesOfTheProjectAreRemoved) {
  TempDir dir;
  auto app = std::make_shared<FakeApp>();
  // The first two names match the project's pattern and must go. The upper-case one, the "notes"
  // one and the one of another project must survive.
  for (const char* name : {"Song.mlq.part", "Song.mlq.ab12cd34.part", "Song.mlq.AB12CD34.part", "Song.mlq.notes.part",
                           "Other.mlq.ab12cd34.part"}) {
    write_text(dir.path() / name, "left over");
  }
  // Its name matches the pattern, but it is a folder, and the cleanup unlinks regular files only.
  fs::create_directory(dir.path() / "Song.mlq.zz99zz99.part");
  ASSERT_TRUE(write_project_job(app, (dir.path() / "Song.mlq").string(), bytes_of("new")).ok());
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"Other.mlq.ab12cd34.part", "Song.mlq", "Song.mlq.AB12CD34.part",
                                                            "Song.mlq.notes.part", "Song.mlq.zz99zz99.part"}));
  EXPECT_EQ(read_text(dir.path() / "Song.mlq"), "new");
}

// Each save begins by deleting leftover temporary files of its target. Without the save lock, one
// thread would delete the file another is still writing, and that thread's rename would then fail.
// The threads share one app, and so one set of locks.
TEST(ProjectFiles, OverlappingSavesOfOneProjectAllLand) {
  TempDir dir;
  auto app = std::make_shared<FakeApp>();
  const std::string target = (dir.path() / "Song.mlq").string();
  constexpr int kThreads = 8;
  constexpr int kSaves = 12;
  std::vector<std::thread> threads;
  // One list per thread, so the threads can record failures without a mutex.
  std::vector<std::string> failures[kThreads];
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing it while the
    // threads run.
    threads.emplace_back([&, t] {
      for (int k = 0; k < kSaves; ++k) {
        const std::string contents = "save " + std::to_string(t) + "/" + std::to_string(k) + std::string(20000, 'x');
        auto saved = write_project_job(app, target, bytes_of(contents));
        if (!saved.ok()) failures[t].push_back(saved.error().reply_text());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // The streamed text is evaluated only when the check fails, so failures[t][0] is not read from
  // an empty list.
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(failures[t].empty()) << failures[t].size() << " failed, first: " << failures[t][0];
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"Song.mlq"});
  // Which of the 96 saves comes last is not fixed, so only the start of the text is compared.
  EXPECT_TRUE(read_text(target).starts_with("save "));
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
  // A leading dot does not start a suffix. Otherwise a second ".env" would be saved as " (2).env"
  // instead of ".env (2)".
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
  // All cases save into the same folder, and the names left there are counted at the end.
  for (const auto& c : cases) {
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      auto saved = save_into_folder(dir.path(), c.name, bytes_of(std::to_string(i)));
      ASSERT_TRUE(saved.ok()) << c.name;
      EXPECT_EQ(saved.value(), (dir.path() / c.want[i]).string());
      // The contents are the index of the save, which ties each returned path to the call that
      // wrote it.
      EXPECT_EQ(read_text(saved.value()), std::to_string(i));
    }
  }
  fs::create_directory(dir.path() / "clip.webm");  // a folder takes the name like a file
  EXPECT_EQ(save_into_folder(dir.path(), "clip.webm", {}).value(), (dir.path() / "clip (2).webm").string());
  // The name counts as taken because lstat looks at the link itself. Following the link would
  // report that nothing is there.
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling.txt");  // so does a link to nothing
  EXPECT_EQ(save_into_folder(dir.path(), "dangling.txt", bytes_of("d")).value(), (dir.path() / "dangling (2).txt").string());
  // Nothing was written through the link either, which would have created its target.
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
  // The table gives 3 + 2 + 2 + 2 + 2 = 11 files. The folder, the link and the two numbered files
  // saved beside them make 15.
  EXPECT_EQ(names_in(dir.path()).size(), 15u);  // the files written, the folder and the link: no temporary file
}

TEST(Downloads, AFailedWriteLeavesNothingUnderTheName) {
  TempDir dir;
  write_text(dir.path() / "video.mp4", "earlier video");
  {
    FileSizeCap cap(4096);
    ASSERT_TRUE(cap.ok());
    // The write fails on the temporary file, before a free name is looked for, so no "video
    // (2).mp4" appears either.
    auto failed = save_into_folder(dir.path(), "video.mp4", Bytes(64 * 1024, 'v'));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().reply_text(), "File too large");
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"video.mp4"});
  EXPECT_EQ(read_text(dir.path() / "video.mp4"), "earlier video");
}

// Downloads take no lock. When two threads find the same name free, the rename that refuses to
// replace lets one of them win, and the other gets EEXIST and moves on to the next number.
TEST(Downloads, ConcurrentSavesOfOneNameNeverOverwriteEachOther) {
  TempDir dir;
  constexpr int kSaves = 16;
  // Sized before the threads start, so each writes its own element and the vector never
  // reallocates under them.
  std::vector<std::string> paths(kSaves);
  std::vector<std::thread> threads;
  for (int i = 0; i < kSaves; ++i)
    threads.emplace_back([&, i] { paths[i] = save_into_folder(dir.path(), "same.bin", bytes_of(std::to_string(i))).value(); });
  for (auto& t : threads) t.join();
  std::set<std::string> distinct(paths.begin(), paths.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kSaves));
  // Distinct paths alone would not reveal an overwrite, so each file must also still hold its own
  // writer's number.
  for (int i = 0; i < kSaves; ++i) EXPECT_EQ(read_text(paths[i]), std::to_string(i));
}

// Keeps the environment variables that decide the downloads folder and restores them after each
// test, even when an assertion ended it early.
class DownloadsEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
      const char* v = std::getenv(name);
      // The value is copied because a later setenv may invalidate the pointer from getenv. An
      // absent value records that the variable was unset, which differs from empty.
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
  // No settings file exists yet, so no line is read and the default under the home folder applies.
  EXPECT_EQ(downloads_folder(), home.path() / "Downloads");

  fs::create_directories(home.path() / ".config");
  // The comment and the desktop line are passed over, and $HOME is replaced by the home folder.
  write_text(home.path() / ".config/user-dirs.dirs", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
  EXPECT_EQ(downloads_folder(), home.path() / "Téléchargements");

  TempDir config;
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  // The file under ~/.config still names another folder, so this shows that XDG_CONFIG_HOME takes
  // precedence over it.
  write_text(config.path() / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/srv/dl\"\n");
  EXPECT_EQ(downloads_folder(), fs::path("/srv/dl"));

  ::setenv("HOME", "", 1);
  // An empty HOME is not an absolute path, so there is no answer, even though the settings file
  // found through XDG_CONFIG_HOME names an absolute folder.
  EXPECT_EQ(downloads_folder(), std::nullopt);
}

TEST_F(DownloadsEnv, SaveDownloadJobWritesIntoTheDownloadsFolder) {
  TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  auto app = std::make_shared<FakeApp>();
  // The new home has no Downloads folder yet, so this save also has to create it.
  auto first = save_download_job(app, "mix.wav", bytes_of("RIFF"));
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value().get<std::string>(), (home.path() / "Downloads/mix.wav").string());
  EXPECT_EQ(save_download_job(app, "mix.wav", {}).value().get<std::string>(), (home.path() / "Downloads/mix (2).wav").string());

  ::setenv("HOME", "", 1);
  // Without a home folder the job gives up before it writes anything.
  EXPECT_EQ(save_download_job(app, "mix.wav", {}).error().reply_text(), "unknown path");
}

}  // namespace
}  // namespace mlq
