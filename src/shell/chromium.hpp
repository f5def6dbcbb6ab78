#pragma once
// Starting Debian's Chromium as our app window: a dedicated profile, the fixed host name mapped
// to the channel's port, the DevTools pipe on fds 3 and 4, and no first-run or background
// traffic. The browser dies with us (parent-death signal, own process group).

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mlq::shell {

struct ChromiumOptions {
  std::string executable = "/usr/bin/chromium";
  std::string profile_dir;
  std::string host;        // the page's host name, e.g. "melodara.localhost"
  std::uint16_t port = 0;  // the channel's loopback port
  int width = 1440;
  int height = 900;
  bool headless = false;
  bool no_sandbox = false;         // needed when running as root
  std::uint16_t debug_port = 0;    // tests only: also open a DevTools port on loopback
  bool small_shm = false;          // /dev/shm too small for the browser's shared memory
  bool past_launcher = false;      // started past Debian's launcher script: its flags are ours to give
};

std::vector<std::string> chromium_arguments(const ChromiumOptions& options);

struct ChromiumProcess {
  pid_t pid = -1;
  int to_browser = -1;    // the browser's fd 3
  int from_browser = -1;  // the browser's fd 4
};

bool launch_chromium(const ChromiumOptions& options, ChromiumProcess* process, std::string* error);

// Debian's /usr/bin/chromium is a shell script that runs half a dozen helper programs (uname,
// grep, expr, findmnt) before it starts the browser: a quarter of a second on a busy machine,
// before anything of the window exists. When `executable` is such a script and `binary` (where
// Debian keeps the browser itself) can be run, the browser is started directly; otherwise
// `executable` stays. The script's settings that matter to the window are then given by
// `chromium_arguments`: its default flags (`past_launcher`) and the flag for a small /dev/shm
// (`small_shm`).
std::string direct_browser(const std::string& executable, const std::string& binary = "/usr/lib/chromium/chromium");
// Whether the shared-memory folder offers less than the browser wants (the launcher's rule:
// 3.8 GB available).
bool shm_is_small(const std::string& folder = "/dev/shm");

// The profile folder under the user's data home ($XDG_DATA_HOME or ~/.local/share), created
// 0700 (and made 0700 when it exists): it holds the user's projects.
bool profile_folder(const std::string& app_name, std::string* folder, std::string* error);

}  // namespace mlq::shell
