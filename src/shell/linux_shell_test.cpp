/*
 * Checks wanted_window_size() against a table of reported sizes; it is plain arithmetic, so
 * neither a browser nor a display is needed.
 */
#include "shell/linux_shell.hpp"

#include <gtest/gtest.h>

namespace mlq::shell {
namespace {

TEST(WantedWindowSize, OpensAtTheInnerSizeAndKeepsTheMinimum) {
  // With these, an inside of 1300x500 under a frame 143 high becomes 1300 wide and 700 + 143 = 843
  // high outside.
  const WindowSize intended{1440, 900}, minimum{1100, 700};
  struct Case {
    const char* what;
    WindowSize inner, outer;
    bool first;
    // Empty means that the window is to be left as it is.
    std::optional<WindowSize> want;
  } cases[] = {
      {"start: the frame is added to the intended inside", {1440, 757}, {1440, 900}, true, WindowSize{1440, 1043}},
      {"start at the right size already", {1440, 900}, {1440, 1043}, true, std::nullopt},
      {"start on a small screen: at least the minimum", {1000, 600}, {1000, 643}, false, WindowSize{1100, 743}},
      {"larger than the minimum is left alone", {1200, 800}, {1200, 943}, false, std::nullopt},
      {"too narrow only", {900, 800}, {900, 943}, false, WindowSize{1100, 943}},
      {"too low only", {1300, 500}, {1300, 643}, false, WindowSize{1300, 843}},
      {"a minimised window reports nothing useful", {0, 0}, {1440, 900}, false, std::nullopt},
      {"outer smaller than inner", {1100, 700}, {800, 600}, true, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = wanted_window_size(c.inner, c.outer, intended, minimum, c.first);
    EXPECT_EQ(got.has_value(), c.want.has_value()) << c.what;
    // The sizes are compared only when both exist, so a mismatch fails above without reading an
    // empty optional.
    if (got && c.want) {
      EXPECT_EQ(got->width, c.want->width) << c.what;
      EXPECT_EQ(got->height, c.want->height) << c.what;
    }
  }
}

}  // namespace
}  // namespace mlq::shell
