/*
 * Makes one process the primary and lets later ones hand it their arguments and working folder
 * over a Unix socket. Under a file lock, acquire tries to connect: success means forwarding, while
 * a missing or dead socket means binding a new one and listening. After that, attach watches the
 * socket on the GLib main loop, where each client's bytes are gathered until the message is whole,
 * passed to the hook and acknowledged with "1". A message is a 4-byte length in host byte order
 * and then a JSON object with argv and cwd.
 */
#include "shell/instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include <glib-unix.h>
#include <glib.h>
#include <nlohmann/json.hpp>

namespace mlq::shell {

namespace {

// Checked on both sides: by the sender before it writes, and by the receiver as soon as it has the
// length.
constexpr std::uint32_t kMaxMessage = 1u << 20;

// Call it right after the failure, before anything else can change errno.
std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// A real folder (not a link), owned by us, without rights for group and others.
bool private_folder(const std::string& path, bool create, std::string* error) {
  struct stat st {};
  // lstat does not follow a link, so a link to a folder fails the folder test below.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT || !create) {
      *error = errno_text(("cannot inspect " + path).c_str());
      return false;
    }
    // EEXIST is accepted because another process may have created the folder since the first look;
    // the second lstat judges whatever is there now.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = errno_text(("cannot create " + path).c_str());
      return false;
    }
    if (::lstat(path.c_str(), &st) != 0) {
      *error = errno_text(("cannot inspect " + path).c_str());
      return false;
    }
  }
  // The mask 077 picks the rights of group and others: 0700 passes, while 0750 leaves 050 and
  // fails.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    *error = path + " is not a private folder of this user";
    return false;
  }
  return true;
}

// The kernel supplies these credentials, not the peer. Used by both sides, on accepting and on
// connecting.
bool peer_is_us(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

bool write_all(int fd, const void* data, std::size_t size) {
  auto p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool make_address(const std::string& path, sockaddr_un* addr) {
  // The terminating zero must fit too, so a path exactly as long as the field is refused.
  if (path.size() >= sizeof addr->sun_path) return false;
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// A forwarded connection being read on the main loop.
struct Pending {
  InstanceGuard* guard;
  // Points at the guard's own hook_, so the guard must still exist when a message completes.
  std::function<void(InstanceMessage)>* hook;
  int fd;
  std::string data;
};

// Reads once per call and returns to the main loop, which calls again while there is more. `data`
// keeps the partial message in between.
gboolean on_client(gint fd, GIOCondition, gpointer user) {
  auto* p = static_cast<Pending*>(user);
  char buf[4096];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
  bool done = false;
  if (n > 0) {
    p->data.append(buf, static_cast<std::size_t>(n));
    // A length of 20 needs 24 bytes in all; until then the source stays in place.
    if (p->data.size() >= 4) {
      std::uint32_t len = 0;
      std::memcpy(&len, p->data.data(), 4);
      // Dropped without an acknowledgement, which the sender reports as a failed hand-over.
      if (len > kMaxMessage) {
        done = true;
      } else if (p->data.size() >= 4 + std::size_t{len}) {
        // With exceptions off, bad JSON gives a discarded value, which is not an object. That test
        // must come first: on an object, looking up a missing key yields null, which then fails
        // the type tests.
        auto j = nlohmann::json::parse(p->data.begin() + 4, p->data.begin() + 4 + len, nullptr, false);
        if (j.is_object() && j["argv"].is_array() && j["cwd"].is_string()) {
          InstanceMessage m;
          for (auto& a : j["argv"])
            if (a.is_string()) m.argv.push_back(a.get<std::string>());
          m.cwd = j["cwd"].get<std::string>();
          if (*p->hook) (*p->hook)(std::move(m));
          // Sent after the hook returns, so the hook's running time counts against the sender's
          // wait.
          write_all(fd, "1", 1);
        }
        done = true;
      }
    }
  } else {
    done = true;
  }
  if (!done) return G_SOURCE_CONTINUE;
  ::close(fd);
  // Freed just before the source is removed, so GLib does not call back with the dead pointer.
  delete p;
  return G_SOURCE_REMOVE;
}

struct AcceptCtx {
  InstanceGuard* guard;
  std::function<void(InstanceMessage)>* hook;
};

gboolean on_accept(gint fd, GIOCondition, gpointer user) {
  auto* ctx = static_cast<AcceptCtx*>(user);
  // One wake-up may stand for several waiting clients; the non-blocking socket ends the loop once
  // none is left.
  for (;;) {
    int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (conn < 0) break;
    if (!peer_is_us(conn)) {
      ::close(conn);
      continue;
    }
    auto* p = new Pending{ctx->guard, ctx->hook, conn, {}};
    g_unix_fd_add(conn, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_client, p);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

bool instance_folder(const std::string& name, std::string* folder, std::string* error) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string ignored;
  if (runtime && runtime[0] == '/' && private_folder(runtime, false, &ignored)) {
    std::string path = std::string(runtime) + "/" + name;
    // Once the runtime folder is suitable, a failure inside it is final and does not fall back to
    // the temporary folder.
    if (private_folder(path, true, error)) {
      *folder = path;
      return true;
    }
    return false;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp && tmp[0] == '/') ? tmp : "/tmp";
  // The user id keeps users apart in a shared folder: "app" for user 1000 becomes "/tmp/app-1000".
  std::string path = base + "/" + name + "-" + std::to_string(::getuid());
  if (!private_folder(path, true, error)) return false;
  *folder = path;
  return true;
}

// The watch goes before its descriptor is closed. Only a primary holds a listening socket, so a
// process that forwarded does not remove the primary's socket file.
InstanceGuard::~InstanceGuard() {
  if (watch_) g_source_remove(watch_);
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
}

// The lock spans the connection attempt, the removal of a stale socket and the listen, so two
// processes starting together cannot both become primary.
InstanceRole InstanceGuard::acquire(const std::string& folder, const InstanceMessage& mine, std::string* error) {
  socket_path_ = folder + "/instance.sock";
  sockaddr_un addr{};
  if (!make_address(socket_path_, &addr)) {
    *error = "the instance socket path is too long: " + socket_path_;
    return InstanceRole::failed;
  }
  std::string lock_path = folder + "/instance.lock";
  int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0) {
    *error = errno_text(("cannot open " + lock_path).c_str());
    return InstanceRole::failed;
  }
  std::unique_ptr<int, void (*)(int*)> lock_guard(&lock, [](int* fd) { ::close(*fd); });  // releases the lock
  while (::flock(lock, LOCK_EX) != 0) {
    if (errno != EINTR) {
      *error = errno_text("cannot lock the instance folder");
      return InstanceRole::failed;
    }
  }

  int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client < 0) {
    *error = errno_text("cannot create a socket");
    return InstanceRole::failed;
  }
  // A connection shows that a primary is listening. The lock is dropped at once, so waiting for
  // the acknowledgement holds up no other start.
  if (::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    ::flock(lock, LOCK_UN);
    if (!peer_is_us(client)) {
      ::close(client);
      *error = "the running instance belongs to another user";
      return InstanceRole::failed;
    }
    // Arguments may hold bytes that are not valid UTF-8; they are replaced, where dump would
    // otherwise throw.
    std::string body = nlohmann::json{{"argv", mine.argv}, {"cwd", mine.cwd}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::uint32_t len = static_cast<std::uint32_t>(body.size());
    char ack = 0;
    // The size test comes first, so a length cut down to 32 bits is never sent.
    bool ok = body.size() <= kMaxMessage && write_all(client, &len, 4) && write_all(client, body.data(), body.size());
    // Without a limit on the wait, a primary whose main loop is stuck would block this process for
    // good.
    struct timeval tv {30, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ok = ok && ::recv(client, &ack, 1, 0) == 1 && ack == '1';
    ::close(client);
    if (!ok) {
      *error = "the running instance did not acknowledge the hand-over";
      return InstanceRole::failed;
    }
    return InstanceRole::forwarded;
  }
  // Saved because close may overwrite it.
  int connect_errno = errno;
  ::close(client);
  // A refused connection means a socket file with no listener, and ENOENT means no file; other
  // errors do not show that the primary is gone.
  if (connect_errno != ECONNREFUSED && connect_errno != ENOENT) {
    errno = connect_errno;
    *error = errno_text("cannot reach the instance socket");
    return InstanceRole::failed;
  }
  // Nobody listens: a socket file left behind is stale (we hold the lock).
  struct stat st {};
  if (::lstat(socket_path_.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      *error = socket_path_ + " is not a socket";
      return InstanceRole::failed;
    }
    ::unlink(socket_path_.c_str());
  }
  // Non-blocking because the accept loop runs until accept has nothing more to give.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    *error = errno_text("cannot listen on the instance socket");
    if (fd >= 0) ::close(fd);
    return InstanceRole::failed;
  }
  ::chmod(socket_path_.c_str(), 0600);
  // Set only when everything has succeeded, so the destructor removes only a socket file this
  // guard made.
  listen_fd_ = fd;
  return InstanceRole::primary;
}

// Does nothing unless acquire made this process the primary. Clients that connect earlier wait in
// the listen queue. The context keeps the address of hook_, so the guard must stay where it is
// while the watch exists.
void InstanceGuard::attach(std::function<void(InstanceMessage)> hook) {
  if (listen_fd_ < 0) return;
  hook_ = std::move(hook);
  auto* ctx = new AcceptCtx{this, &hook_};
  watch_ = g_unix_fd_add_full(G_PRIORITY_DEFAULT, listen_fd_, G_IO_IN, on_accept, ctx,
                              [](gpointer p) { delete static_cast<AcceptCtx*>(p); });
}

}  // namespace mlq::shell
