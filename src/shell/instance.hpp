#pragma once
// The single-instance guard: one running instance per user. It listens on a Unix socket in a
// private (0700, owned by the user) folder; a second launch connects, forwards its argument
// vector and working directory, waits for the acknowledgement and ends. Both ends check the
// peer's user id. A socket left by a crashed instance is replaced under a lock file.

#include <functional>
#include <string>
#include <vector>

namespace mlq::shell {

struct InstanceMessage {
  std::vector<std::string> argv;
  std::string cwd;
};

// The folder for the socket: $XDG_RUNTIME_DIR/<name> when the runtime folder is usable, else
// a per-user folder in the temporary folder. Created 0700 when missing; refused (false, with a
// text) when it is not a real folder owned by the user with no rights for others.
bool instance_folder(const std::string& name, std::string* folder, std::string* error);

enum class InstanceRole { primary, forwarded, failed };

class InstanceGuard {
 public:
  InstanceGuard() = default;
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // Becomes the running instance (primary: listen_fd() is open), or hands `mine` to the running
  // one and reports forwarded once it acknowledged, or fails with a text.
  InstanceRole acquire(const std::string& folder, const InstanceMessage& mine, std::string* error);

  // Listening socket of the primary instance (non-blocking), -1 otherwise.
  int listen_fd() const { return listen_fd_; }

  // Attaches the socket to the default GLib main context: each forwarded message is
  // handed to `hook` on that context's thread, then acknowledged.
  void attach(std::function<void(InstanceMessage)> hook);

 private:
  int listen_fd_ = -1;
  unsigned watch_ = 0;
  std::string socket_path_;
  std::function<void(InstanceMessage)> hook_;
};

}  // namespace mlq::shell
