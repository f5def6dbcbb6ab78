#pragma once
// The window shell on Linux: Debian's Chromium in app mode as the window, fed by the private
// loopback channel; a GLib main loop on the main thread carries the DevTools pipe, the
// single-instance socket, the browser's child watch, signals and dialogs. The application ends
// when its window closes.
//
// Environment: MLQ_HEADLESS=1 runs the browser headless (CI); CHROMIUM_PATH names the browser
// (default /usr/bin/chromium); MLQ_TEST_CDP_PORT=<port> also opens a DevTools port on loopback
// so that end-to-end tests can drive the real window (tests only: it gives full control of the
// window to any local process).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/channel.hpp"

namespace mlq::shell {

struct ShellConfig {
  std::string app_name = "melodara";    // names the profile folder
  std::vector<std::string> services{std::begin(kShellServices), std::end(kShellServices)};
  std::string host = "melodara.localhost";
  std::string window_label = "main";
  int width = 1440;
  int height = 900;
  int min_width = 1100;
  int min_height = 700;
  AssetSource assets;
  CommandHandler commands;
  // On the main thread, once the window "main" exists.
  std::function<void()> setup;
  // On the main thread, for each later launch: its whole argument vector and working folder.
  std::function<void(std::vector<std::string> argv, std::string cwd)> second_instance;
};

struct WindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSize&) const = default;
};

// The outer size the window should be given after the page reported its inner and outer size,
// or nothing to leave it as it is. On the first report the inside is made the intended size;
// then the window is only grown back when its inside is below the minimum.
std::optional<WindowSize> wanted_window_size(WindowSize inner, WindowSize outer, WindowSize intended,
                                             WindowSize minimum, bool first_report);

enum class InstanceStart { primary, handed_over, failed };

class LinuxShell {
 public:
  LinuxShell();
  ~LinuxShell();
  LinuxShell(const LinuxShell&) = delete;
  LinuxShell& operator=(const LinuxShell&) = delete;

  // The single-instance guard: becomes the running instance, or hands `argv` and the working
  // folder to the one running (handed_over: this process should end with status 0).
  InstanceStart claim_instance(const std::string& app_name, const std::vector<std::string>& argv, std::string* error);

  // Runs the application until its window closes (after claim_instance gave primary); returns
  // the process exit status: 0, 1 without a display, 101 when the start fails.
  int run(ShellConfig config);
  // Both steps: 0 at once for a launch that handed its arguments over.
  int run(int argc, char** argv, ShellConfig config);

  // Any thread. False when no page listens to the event.
  bool emit(std::string_view event, const nlohmann::ordered_json& payload);

  // Any thread. Whether the window with this label exists (from the setup hook on).
  bool has_window(std::string_view label) const;
  // Any thread: the window leaves the minimised state / takes the focus; nothing happens when
  // there is no such window.
  void unminimize_window(std::string_view label);
  void focus_window(std::string_view label);
  void show_window(std::string_view label) {
    unminimize_window(label);
    focus_window(label);
  }

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace mlq::shell
