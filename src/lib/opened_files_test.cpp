/*
 * Checks which paths count as project files and what happens when a list of them is opened.
 * Table-driven cases feed paths in, then compare the engine's list, the recorded events and the
 * window requests with what is expected. The engine's list has to be compared before
 * take_opened_files runs, because taking the files empties it.
 */
#include "lib/opened_files.hpp"

#include <gtest/gtest.h>

#include "lib/engine.hpp"
#include "lib/inproc_shell.hpp"

namespace mlq {
namespace {

// Only the end of the last path component decides: "dir.mlq/notes.txt" is refused while
// "dir/song.mlq" passes. Something must stand before the extension, so ".mlq" alone is refused.
TEST(CheckProjectPath, ExtensionMlqInAnyCase) {
  struct Case {
    std::string path;
    bool accepted;
  };
  const Case cases[] = {
      {"Demo.MLQ", true},
      {"song.mlq", true},
      {"archive.tar.mlq", true},
      {"C:\\Users\\me\\Song.Mlq", true},
      {"dir.mlq/notes.txt", false},
      {"dir/song.mlq", true},
      {"song.mlq.bak", false},
      {"song.mlq.", false},
      {".mlq", false},
      {"dir/.mlq", false},
      {"..", false},
      {"mlq", false},
      {"song.mlqx", false},
      {"song.ml", false},
      {"", false},
      {"song.mlq/", false},
      {std::string("a\0.mlq", 6), false},  // the OS would stop reading the path at the NUL
      {std::string("a.mlq\0.txt", 10), false},
  };
  for (const auto& c : cases) {
    auto result = check_project_path(c.path);
    EXPECT_EQ(result.ok(), c.accepted) << c.path;
    if (result.ok()) {
      // An accepted path comes back byte for byte, with its letter case and backslashes kept.
      EXPECT_EQ(result.value(), c.path);
    } else {
      EXPECT_EQ(result.error().reply_text(), "Melodara projects end in .mlq");
    }
  }
}

struct Fixture {
  std::shared_ptr<InProcessApp> app = std::make_shared<InProcessApp>(std::make_shared<Engine>(), nullptr, nullptr,
                                                                     nullptr, nullptr, AppConfig{}, nullptr);
};

TEST(OpenProjectArguments, KeepsProjectPathsInOrderAndNamesTheOthers) {
  struct Case {
    std::vector<std::string> arguments;
    std::string folder;
    std::vector<std::string> kept;
    // A JSON null is expected when no path was refused.
    nlohmann::json payload;  // of the one "mlq-opened" (none without arguments)
  };
  const Case cases[] = {
      {{"Demo.MLQ"}, "", {"Demo.MLQ"}, nullptr},
      {{"a.mlq", "notes.txt", "b.mlq"}, "", {"a.mlq", "b.mlq"}, {{"refused", {"notes.txt"}}}},
      {{"x.mlq", "x.mlq"}, "", {"x.mlq", "x.mlq"}, nullptr},
      {{"./rel/p.mlq"}, "", {"./rel/p.mlq"}, nullptr},
      {{"bad\xFF.mlq", "ok.mlq"}, "", {"ok.mlq"}, {{"refused", {"bad\xEF\xBF\xBD.mlq"}}}},
      {{}, "", {}, nullptr},
      {{"notes.txt", "song.mlq.bak"}, "", {}, {{"refused", {"notes.txt", "song.mlq.bak"}}}},
      // A second launch's folder: relative paths are taken against it, absolute ones stay.
      {{"song.mlq", "sub/b.mlq", "/abs/c.mlq", "d.txt"}, "/home/me/music", {"/home/me/music/song.mlq", "/home/me/music/sub/b.mlq", "/abs/c.mlq"},
       {{"refused", {"d.txt"}}}},
      {{"./song.mlq"}, "/", {"/./song.mlq"}, nullptr},
  };
  for (const auto& c : cases) {
    // A new application per case, so paths, events and requests of one case cannot show up in the
    // next.
    Fixture f;
    open_project_arguments(f.app, c.arguments, c.folder);
    EXPECT_EQ(f.app->engine().opened_paths, c.kept);
    const auto events = f.app->events();
    const auto requests = f.app->main_window().requests();
    if (c.arguments.empty()) {
      EXPECT_TRUE(events.empty());
      EXPECT_TRUE(requests.empty());
    } else {
      // Stops the test here on a wrong count, since events[0] is read next.
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].name, "mlq-opened");
      EXPECT_EQ(events[0].payload, c.payload) << events[0].payload.dump();
      EXPECT_EQ(requests, (std::vector<std::string>{"unminimize", "set_focus"}));
    }
    EXPECT_EQ(take_opened_files(f.app->engine()), c.kept);
    // The first take cleared the list, so nothing is delivered twice.
    EXPECT_TRUE(take_opened_files(f.app->engine()).empty());
  }
}

TEST(OpenProjectArguments, HandOversAppendAndAMissingWindowIsFine) {
  Fixture f;
  // Without a window the events are still recorded and the paths still kept; just the window
  // requests fall away.
  f.app->remove_window();
  open_project_arguments(f.app, {"a.mlq"});
  open_project_arguments(f.app, {"b.mlq", "a.mlq"});
  EXPECT_EQ(f.app->events().size(), 2u);
  EXPECT_TRUE(f.app->main_window().requests().empty());
  // The second call adds to the first, and the repeated "a.mlq" stays in its place.
  EXPECT_EQ(take_opened_files(f.app->engine()), (std::vector<std::string>{"a.mlq", "b.mlq", "a.mlq"}));
}

}  // namespace
}  // namespace mlq
