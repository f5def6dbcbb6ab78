/*
 * Builds the browser's command line, starts the browser with a pipe each way, and works out
 * settings that depend on the machine. The results of direct_browser, shm_is_small and
 * profile_folder fit the executable, small_shm and profile_dir options, so they are needed before
 * launch_chromium, which turns the options into arguments itself. Failures come back as false with
 * a text in *error.
 */
#include "shell/chromium.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace mlq::shell {

std::vector<std::string> chromium_arguments(const ChromiumOptions& o) {
  std::vector<std::string> args = {
      o.executable,
      "--user-data-dir=" + o.profile_dir,
      "--host-resolver-rules=MAP " + o.host + " 127.0.0.1:" + std::to_string(o.port),
      "--remote-debugging-pipe",
      "--window-size=" + std::to_string(o.width) + "," + std::to_string(o.height),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-quic",
      "--disable-default-apps",
      "--disable-extensions",
      "--password-store=basic",
      "--class=Melodara",
      // A sideways swipe or wheel past the start of a scroller must not leave the page.
      "--disable-features=OverscrollHistoryNavigation",
  };
  if (o.no_sandbox) args.push_back("--no-sandbox");
  if (o.small_shm) args.push_back("--disable-dev-shm-usage");
  if (o.past_launcher)
    for (const char* flag : {"--enable-gpu-rasterization", "--disable-pings", "--media-router=0"}) args.push_back(flag);
  // Port 0 leaves the switch out; the debugging pipe is requested in either case.
  if (o.debug_port) args.push_back("--remote-debugging-port=" + std::to_string(o.debug_port));
  if (o.headless) {
    args.push_back("--headless=new");
    args.push_back("about:blank");
  } else {
    // The page is loaded through DevTools once the session cookie is in place.
    args.push_back("--app=about:blank");
  }
  return args;
}

// True means only that the fork worked. If exec fails, the child exits with 127, and the caller
// notices by the exit status or by end of file on from_browser. *process is written on success
// alone.
bool launch_chromium(const ChromiumOptions& options, ChromiumProcess* process, std::string* error) {
  int to_browser[2], from_browser[2];
  if (::pipe2(to_browser, O_CLOEXEC) != 0) {
    *error = std::string("cannot create a pipe: ") + std::strerror(errno);
    return false;
  }
  if (::pipe2(from_browser, O_CLOEXEC) != 0) {
    *error = std::string("cannot create a pipe: ") + std::strerror(errno);
    ::close(to_browser[0]);
    ::close(to_browser[1]);
    return false;
  }
  // Everything that allocates happens before the fork, because the child may not allocate. argv
  // points into the strings of args, so args must stay unchanged until exec.
  std::vector<std::string> args = chromium_arguments(options);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    *error = std::string("cannot start the browser: ") + std::strerror(errno);
    for (int fd : {to_browser[0], to_browser[1], from_browser[0], from_browser[1]}) ::close(fd);
    return false;
  }
  if (pid == 0) {
    // Child: only async-signal-safe calls until exec.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, its death signal would never arrive; a changed
    // parent id reveals that case.
    if (::getppid() != parent) ::_exit(127);
    // The pipe ends may themselves be numbered 3 or 4. Copying both first keeps the dup2 onto 3
    // from closing an end that is still needed for 4.
    int in = ::dup(to_browser[0]);
    int out = ::dup(from_browser[1]);
    if (in < 0 || out < 0 || ::dup2(in, 3) < 0 || ::dup2(out, 4) < 0) ::_exit(127);
    ::fcntl(3, F_SETFD, 0);
    ::fcntl(4, F_SETFD, 0);
    // A blocked-signal mask survives exec, so the browser would otherwise inherit whatever this
    // process blocks.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(to_browser[0]);
  ::close(from_browser[1]);
  // The browser's ends are closed here by now: a write end kept open in this process would prevent
  // end of file after the browser exits.
  process->pid = pid;
  process->to_browser = to_browser[1];
  process->from_browser = from_browser[0];
  return true;
}

std::string direct_browser(const std::string& executable, const std::string& binary) {
  std::ifstream in(executable, std::ios::binary);
  char start[2] = {};
  // An absent file or one under two bytes fails the read and keeps its path, so the error surfaces
  // at launch.
  if (!in.read(start, 2) || start[0] != '#' || start[1] != '!') return executable;  // a program already
  if (::access(binary.c_str(), X_OK) != 0) return executable;
  return binary;
}

bool shm_is_small(const std::string& folder) {
  struct statvfs st {};
  // A folder that cannot be queried counts as small.
  if (::statvfs(folder.c_str(), &st) != 0) return true;
  // The cast widens the product to 64 bits. With 4096-byte units, 996147 available blocks are
  // small and 996148 are enough.
  return static_cast<unsigned long long>(st.f_bavail) * st.f_frsize < 4080218931ull;
}

bool profile_folder(const std::string& app_name, std::string* folder, std::string* error) {
  std::string base;
  // A relative path is treated like an unset variable.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') {
    base = data;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    base = std::string(home) + "/.local/share";
  } else {
    *error = "neither XDG_DATA_HOME nor HOME is set";
    return false;
  }
  std::string path;
  // Creates each ancestor in turn: "/home/u" gives "/home" at pos 5 and "/home/u" at pos 7.
  // Existing ones keep their rights.
  for (std::size_t pos = 1; pos <= base.size(); ++pos) {
    if (pos == base.size() || base[pos] == '/') {
      std::string part = base.substr(0, pos);
      if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = "cannot create " + part + ": " + std::strerror(errno);
        return false;
      }
    }
  }
  for (const std::string& part : {base + "/" + app_name, base + "/" + app_name + "/browser"}) {
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = "cannot create " + part + ": " + std::strerror(errno);
      return false;
    }
    struct stat st {};
    // EEXIST may also mean a file or a link. lstat does not follow links, so a symlink is refused
    // here, before chmod could change its target.
    if (::lstat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
      *error = part + " is not a folder of this user";
      return false;
    }
    if ((st.st_mode & 0777) != 0700 && ::chmod(part.c_str(), 0700) != 0) {
      *error = "cannot make " + part + " private: " + std::strerror(errno);
      return false;
    }
  }
  *folder = base + "/" + app_name + "/browser";
  return true;
}

}  // namespace mlq::shell
