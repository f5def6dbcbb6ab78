#include "shell/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

namespace mlq::shell {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string to_lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

enum class ReadResult { ok, closed, too_large, bad, refused };

// Reads one request from the connection; `pending` keeps bytes read past its end.
ReadResult read_request(int fd, std::string& pending, HttpRequest& req, const HeadCheck& check) {
  std::size_t head_end = std::string::npos;
  std::size_t scan_from = 0;
  char buf[64 * 1024];
  while ((head_end = pending.find("\r\n\r\n", scan_from)) == std::string::npos) {
    if (pending.size() > kMaxHeaderBytes) return ReadResult::too_large;
    scan_from = pending.size() > 3 ? pending.size() - 3 : 0;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return pending.empty() ? ReadResult::closed : ReadResult::bad;
    pending.append(buf, static_cast<std::size_t>(n));
  }
  if (head_end > kMaxHeaderBytes) return ReadResult::too_large;
  std::string_view head(pending.data(), head_end);
  std::size_t line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  std::size_t sp1 = request_line.find(' ');
  std::size_t sp2 = request_line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return ReadResult::bad;
  req = HttpRequest{};
  req.method = std::string(request_line.substr(0, sp1));
  req.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
  if (request_line.substr(sp2 + 1).substr(0, 5) != "HTTP/") return ReadResult::bad;
  req.path = req.target.substr(0, req.target.find('?'));
  std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    std::size_t end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(pos, end - pos);
    pos = end + 2;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return ReadResult::bad;
    req.headers.emplace_back(to_lower(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
  }
  if (req.header("transfer-encoding")) return ReadResult::bad;  // bodies come with a length
  std::uint64_t length = 0;
  if (auto cl = req.header("content-length")) {
    if (cl->empty() || cl->size() > 19) return ReadResult::bad;
    for (char c : *cl) {
      if (c < '0' || c > '9') return ReadResult::bad;
      length = length * 10 + static_cast<std::uint64_t>(c - '0');
    }
  }
  if (check && !check(req)) return ReadResult::refused;
  if (length > kMaxBodyBytes) return ReadResult::too_large;
  pending.erase(0, head_end + 4);
  req.body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(length, 64u << 20)));
  std::size_t take = std::min<std::size_t>(pending.size(), static_cast<std::size_t>(length));
  req.body.assign(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(take));
  pending.erase(0, take);
  while (req.body.size() < length) {
    std::size_t want = std::min<std::size_t>(sizeof buf, static_cast<std::size_t>(length) - req.body.size());
    ssize_t n = ::recv(fd, buf, want, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return ReadResult::bad;
    req.body.insert(req.body.end(), buf, buf + n);
  }
  return ReadResult::ok;
}

}  // namespace

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) { return lower(a) == lower(b); }))
      return std::string_view(value);
  }
  return std::nullopt;
}

HttpResponse HttpResponse::text(int status, std::string_view text) {
  HttpResponse r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.body.assign(text.begin(), text.end());
  return r;
}

HttpResponse HttpResponse::bytes(std::string content_type, std::vector<std::uint8_t> body) {
  HttpResponse r;
  r.content_type = std::move(content_type);
  r.body = std::move(body);
  return r;
}

HttpResponse HttpResponse::empty(int status) {
  HttpResponse r;
  r.status = status;
  return r;
}

std::string_view status_text(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 422: return "Unprocessable Content";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

bool write_response(int fd, const HttpResponse& r, bool keep_alive) {
  std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + std::string(status_text(r.status)) + "\r\n";
  if (!r.content_type.empty()) head += "Content-Type: " + r.content_type + "\r\n";
  head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  head += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
  for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
  head += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  return send_all(fd, head.data(), head.size()) &&
         send_all(fd, reinterpret_cast<const char*>(r.body.data()), r.body.size());
}

struct HttpStream::State {
  int fd;
  std::mutex mutex;
  std::atomic<bool> closed{false};
};

HttpStream::HttpStream(int fd) : state_(std::make_unique<State>()) { state_->fd = fd; }
HttpStream::~HttpStream() = default;

bool HttpStream::write(std::string_view data) {
  std::lock_guard lock(state_->mutex);
  if (state_->closed) return false;
  if (!send_all(state_->fd, data.data(), data.size())) {
    state_->closed = true;
    return false;
  }
  return true;
}

void HttpStream::wait_until_peer_closes() {
  char buf[512];
  for (;;) {
    ssize_t n = ::recv(state_->fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

bool HttpStream::closed() const { return state_->closed; }

void HttpStream::close() {
  std::lock_guard lock(state_->mutex);
  if (!state_->closed.exchange(true)) ::shutdown(state_->fd, SHUT_RDWR);
}

struct HttpServer::Impl {
  struct Shared {
    HttpHandler handler;
    HeadCheck check;
    std::mutex mutex;
    std::set<int> connections;
    bool stopping = false;
  };
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  int listen_fd = -1;
  std::uint16_t port = 0;
  std::thread acceptor;

  static void serve(std::shared_ptr<Shared> shared, int fd) {
    std::string pending;
    for (;;) {
      HttpRequest req;
      ReadResult rr = read_request(fd, pending, req, shared->check);
      if (rr == ReadResult::closed) break;
      if (rr == ReadResult::refused) {
        write_response(fd, HttpResponse::empty(403), false);
        break;
      }
      if (rr == ReadResult::too_large) {
        write_response(fd, HttpResponse::empty(431), false);
        break;
      }
      if (rr == ReadResult::bad) {
        write_response(fd, HttpResponse::empty(400), false);
        break;
      }
      HttpOutcome outcome = shared->handler(req);
      if (outcome.take_over) {
        auto stream = std::make_shared<HttpStream>(fd);
        outcome.take_over(stream);
        stream->close();
        break;
      }
      bool keep = true;
      if (auto c = req.header("connection"); c && to_lower(*c) == "close") keep = false;
      if (!outcome.response) outcome.response = HttpResponse::empty(500);
      if (!write_response(fd, *outcome.response, keep) || !keep) break;
    }
    {
      std::lock_guard lock(shared->mutex);
      shared->connections.erase(fd);
    }
    ::close(fd);
  }
};

HttpServer::HttpServer(HttpHandler handler, HeadCheck check) : impl_(std::make_unique<Impl>()) {
  impl_->shared->handler = std::move(handler);
  impl_->shared->check = std::move(check);
}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::start(std::string* error) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = std::string("cannot create a socket: ") + std::strerror(errno);
    return false;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (error) *error = std::string("cannot listen on the loopback interface: ") + std::strerror(errno);
    ::close(fd);
    return false;
  }
  impl_->listen_fd = fd;
  impl_->port = ntohs(addr.sin_port);
  auto shared = impl_->shared;
  impl_->acceptor = std::thread([shared, fd] {
    for (;;) {
      int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
          if (errno == EMFILE || errno == ENFILE) ::poll(nullptr, 0, 50);
          continue;
        }
        return;  // the listening socket was shut down
      }
      {
        std::lock_guard lock(shared->mutex);
        if (shared->stopping) {
          ::close(conn);
          return;
        }
        shared->connections.insert(conn);
      }
      int one = 1;
      ::setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::thread(Impl::serve, shared, conn).detach();
    }
  });
  return true;
}

std::uint16_t HttpServer::port() const { return impl_->port; }

void HttpServer::stop() {
  if (impl_->listen_fd < 0) return;
  {
    std::lock_guard lock(impl_->shared->mutex);
    impl_->shared->stopping = true;
    for (int c : impl_->shared->connections) ::shutdown(c, SHUT_RDWR);
  }
  ::shutdown(impl_->listen_fd, SHUT_RDWR);
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  ::close(impl_->listen_fd);
  impl_->listen_fd = -1;
}

}  // namespace mlq::shell
