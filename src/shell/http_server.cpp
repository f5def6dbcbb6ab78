/*
 * Accepts loopback connections on one thread and runs each on a detached thread that reads a
 * screened request, calls the handler and writes its answer, over and over until the peer leaves,
 * something fails or the handler takes the connection over. Acceptor and connection threads hold
 * Shared through a shared_ptr, so it outlives the server object while they need it; its mutex
 * guards the descriptor set and the stopping flag. Stopping joins only the acceptor: connection
 * threads are woken by a shutdown and end by themselves, so what the handler captures must stay
 * valid until they have.
 */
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
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace mlq::shell {

namespace {

// ASCII only and independent of the locale; bytes above 127 pass unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string to_lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

// Returns a view into the caller's bytes, so it must not outlive them.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// send may take only part of the data, so this loops until all is handed over. MSG_NOSIGNAL makes
// a vanished peer an error return here instead of a SIGPIPE that would end the process.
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

// `closed` means that the stream ended or the deadline passed with no byte of a new request, so no
// answer is owed; the failures after it are answered by serve.
enum class ReadResult { ok, closed, too_large, bad, refused, timed_out };

using Clock = std::chrono::steady_clock;

// Waits until the socket has data or the deadline passes: false when it passed.
bool wait_readable(int fd, Clock::time_point deadline) {
  for (;;) {
    // The cast drops fractions, so less than a millisecond left counts as passed.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // poll takes an int, so long waits go in slices of at most a minute: 150 s becomes 60, 60 and
    // 30. The time left is computed anew on each round, so interruptions do not extend the wait.
    int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60000)));
    if (rc > 0) return true;  // data, end of stream or an error: recv tells which
    if (rc < 0 && errno != EINTR) return true;
  }
}

// The characters HTTP allows in a token, used here for the method; spaces, colons and control
// characters are out.
bool token_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '!' || c == '#' || c == '$' || c == '%' || c == '&' || c == '\'' || c == '*' ||
         c == '+' || c == '^' || c == '`' || c == '|' || c == '~';
}

// "METHOD /target HTTP/1.x" into the request; false when the line is not one.
bool parse_request_line(std::string_view line, HttpRequest& req) {
  // Splits at the first and the last space: in "GET /a?b=1 HTTP/1.1" these are 3 and 10, leaving
  // "/a?b=1" between them. A line with a single space has both at the same place and fails, and a
  // further space ends up inside the target, which is refused below.
  std::size_t sp1 = line.find(' ');
  std::size_t sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp1 == 0 || sp2 == sp1) return false;
  std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  if (!std::all_of(method.begin(), method.end(), token_char)) return false;
  if (target.empty() || target.front() != '/' || target.find(' ') != std::string_view::npos) return false;
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return false;
  req.method = std::string(method);
  req.target = std::string(target);
  // Without a '?' find gives npos, and substr then takes the whole target.
  req.path = req.target.substr(0, req.target.find('?'));
  return true;
}

// The bytes of stranger heads held beyond their allowance, over all connections.
class StrangerPool {
 public:
  explicit StrangerPool(std::size_t capacity) : capacity_(capacity) {}
  // All or nothing: with 90 of 100 bytes used, a request for 20 fails and changes nothing. A
  // failed exchange reloads `used`, so the limit is tested again against what other threads have
  // taken meanwhile.
  bool take(std::size_t n) {
    std::size_t used = used_.load();
    do {
      if (used + n > capacity_) return false;
    } while (!used_.compare_exchange_weak(used, used + n));
    return true;
  }
  // Only bytes taken before may be given back, or the unsigned count wraps round.
  void give_back(std::size_t n) { used_ -= n; }

 private:
  std::size_t capacity_;
  std::atomic<std::size_t> used_{0};
};

// What one connection has drawn from the pool; given back when it is ours or ends.
class PoolCharge {
 public:
  explicit PoolCharge(StrangerPool& pool) : pool_(pool) {}
  // Covers every early return of read_request, so no failed head keeps its share of the pool.
  ~PoolCharge() { release(); }
  PoolCharge(const PoolCharge&) = delete;
  PoolCharge& operator=(const PoolCharge&) = delete;
  // `n` is the total wanted, not an increment: holding 4096 and growing to 10240 takes 6144 more.
  // On failure the bytes already held stay charged.
  bool grow_to(std::size_t n) {
    if (n <= held_) return true;
    if (!pool_.take(n - held_)) return false;
    held_ = n;
    return true;
  }
  // Zeroing the count makes a second release, such as the destructor's, give back nothing.
  void release() {
    pool_.give_back(held_);
    held_ = 0;
  }

 private:
  StrangerPool& pool_;
  std::size_t held_ = 0;
};

// One per connection, reused for its successive requests: `pending` and `head_deadline` carry over
// from one to the next. The references must outlive it.
struct ReadContext {
  int fd;
  std::string& pending;  // bytes read past the end of the previous request
  const HeadCheck& check;
  const HttpLimits& limits;
  StrangerPool& pool;
  Clock::time_point head_deadline;
};

// Reads one request from the connection, screening its head line by line as it arrives.
ReadResult read_request(ReadContext& c, HttpRequest& req) {
  std::string& pending = c.pending;
  char buf[64 * 1024];
  req = HttpRequest{};
  PoolCharge charge(c.pool);
  // Without a screen no head is a stranger's, and the allowance and the pool are never applied.
  bool ours = !c.check;
  bool have_request_line = false;
  std::size_t line_start = 0;  // the first byte of the head not yet taken as a line
  std::size_t scanned = 0;     // no line ends before this (a long line is not searched again)
  std::size_t head_end = std::string::npos;
  while (head_end == std::string::npos) {
    // Every whole line read so far.
    for (std::size_t eol; head_end == std::string::npos &&
                          (eol = pending.find("\r\n", std::max(line_start, scanned))) != std::string::npos;) {
      // This view points into `pending` and is valid only until that string changes; what is kept
      // from it is copied into the request.
      std::string_view line(pending.data() + line_start, eol - line_start);
      line_start = eol + 2;
      if (!have_request_line) {
        if (!parse_request_line(line, req)) return ReadResult::bad;
        have_request_line = true;
        continue;
      }
      if (line.empty()) {
        head_end = line_start;  // just past the blank line
        break;
      }
      std::size_t colon = line.find(':');
      if (colon == std::string_view::npos || colon == 0) return ReadResult::bad;
      req.headers.emplace_back(to_lower(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
      if (!ours) {
        // Asked only while the head is undecided. Lines after an acceptance are not screened
        // singly, which is why the complete head is checked again below.
        HeadVerdict v = c.check(req, false);
        if (v == HeadVerdict::refused) return ReadResult::refused;
        if (v == HeadVerdict::accepted) {
          ours = true;
          charge.release();
        }
      }
    }
    if (head_end != std::string::npos) break;
    // After "abc\r" the next search starts at index 3, so a line end split over two reads is still
    // found.
    scanned = pending.empty() ? 0 : pending.size() - 1;  // a "\r" at the end may meet its "\n"
    // No end of head has been found here, so all pending bytes belong to it and count in full.
    if (pending.size() > kMaxHeaderBytes) return ReadResult::too_large;
    // With an allowance of 8192, a pending head of 10240 bytes needs 2048 from the pool. The
    // charge follows the total, so later rounds pay only for the growth.
    if (!ours && pending.size() > c.limits.stranger_head_bytes &&
        !charge.grow_to(pending.size() - c.limits.stranger_head_bytes))
      return ReadResult::too_large;
    // The deadline covers the whole head and is not renewed by each read, so a slow trickle of
    // bytes cannot stretch it.
    if (!wait_readable(c.fd, c.head_deadline)) return pending.empty() ? ReadResult::closed : ReadResult::timed_out;
    std::size_t want = sizeof buf;
    // The allowance is tested after a read, so the step size bounds how far one read can overshoot
    // it.
    if (!ours) want = std::min(want, c.limits.stranger_head_bytes);  // a stranger's bytes come in small steps
    ssize_t n = ::recv(c.fd, buf, want, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return pending.empty() ? ReadResult::closed : ReadResult::bad;
    pending.append(buf, static_cast<std::size_t>(n));
  }
  // The last read may bring the blank line and pass the limit at once, leaving the loop before its
  // own size test.
  if (head_end > kMaxHeaderBytes) return ReadResult::too_large;
  if (c.check && c.check(req, true) != HeadVerdict::accepted) return ReadResult::refused;
  // The pool covers heads only; its share goes back before a body that may take long to arrive.
  charge.release();
  if (req.header("transfer-encoding")) return ReadResult::bad;  // bodies come with a length
  std::uint64_t length = 0;
  if (auto cl = req.header("content-length")) {
    // Nineteen digits give at most 9999999999999999999, which still fits in 64 bits, so the sum
    // below cannot overflow.
    if (cl->empty() || cl->size() > 19) return ReadResult::bad;
    for (char ch : *cl) {
      if (ch < '0' || ch > '9') return ReadResult::bad;
      length = length * 10 + static_cast<std::uint64_t>(ch - '0');
    }
  }
  if (length > kMaxBodyBytes) return ReadResult::too_large;
  // What stays is the start of the body and perhaps the next request. With 100 bytes left and a
  // length of 40, 40 go to the body and 60 remain pending.
  pending.erase(0, head_end);
  // The body is kept only as it arrives: a claimed length reserves nothing.
  std::size_t take = std::min<std::size_t>(pending.size(), static_cast<std::size_t>(length));
  req.body.assign(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(take));
  pending.erase(0, take);
  while (req.body.size() < length) {
    // Renewed before each read: this limits a pause, not the time for the whole body.
    if (!wait_readable(c.fd, Clock::now() + c.limits.body_timeout)) return ReadResult::timed_out;
    // Asks for no more than the body lacks, so bytes of a following request stay in the socket.
    std::size_t want = std::min<std::size_t>(sizeof buf, static_cast<std::size_t>(length) - req.body.size());
    ssize_t n = ::recv(c.fd, buf, want, 0);
    if (n < 0 && errno == EINTR) continue;
    // The stream ended or failed before the promised length, so the partial body is not passed on.
    if (n <= 0) return ReadResult::bad;
    req.body.insert(req.body.end(), buf, buf + n);
  }
  return ReadResult::ok;
}

}  // namespace

// The view points into this request's headers and is valid as long as they are unchanged.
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

// With no content type set, write_response leaves out that line but still sends a length of 0.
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
    case 408: return "Request Timeout";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // Keeps the status line well formed for codes not listed.
    default: return "Status";
  }
}

// The length is written even for an empty body, since a peer on a kept connection needs it to find
// where the next response begins.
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

// The descriptor is borrowed: serve closes it through forget, and destroying the stream does not.
// `closed` is atomic because closed() reads it without the mutex.
struct HttpStream::State {
  int fd;
  std::mutex mutex;
  std::atomic<bool> closed{false};
};

HttpStream::HttpStream(int fd) : state_(std::make_unique<State>()) { state_->fd = fd; }
HttpStream::~HttpStream() = default;

bool HttpStream::write(std::string_view data) {
  // Held for the whole message, so that messages from several threads do not mix on the wire.
  std::lock_guard lock(state_->mutex);
  if (state_->closed) return false;
  if (!send_all(state_->fd, data.data(), data.size())) {
    // Part of the data may already be out, so nothing can sensibly follow it on this stream.
    state_->closed = true;
    return false;
  }
  return true;
}

// Reads without taking the mutex, so writers can go on meanwhile. The shutdown in close() also
// ends the wait.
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
  // Only shuts down, leaving the descriptor number taken until forget closes it; the exchange
  // keeps a second close from repeating the call.
  if (!state_->closed.exchange(true)) ::shutdown(state_->fd, SHUT_RDWR);
}

struct HttpServer::Impl {
  // Handler, check, limits and pool are set by the constructor before any thread exists and are
  // then read without the lock.
  struct Shared {
    HttpHandler handler;
    HeadCheck check;
    HttpLimits limits;
    std::unique_ptr<StrangerPool> pool;
    std::mutex mutex;
    std::set<int> connections;
    bool stopping = false;
  };
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  int listen_fd = -1;
  std::uint16_t port = 0;
  std::thread acceptor;

  // Erasing comes before closing: once closed, the number may be given to a new connection, whose
  // entry would then be erased, or be shut down by stop in its place.
  static void forget(Shared& shared, int fd) {
    {
      std::lock_guard lock(shared.mutex);
      shared.connections.erase(fd);
    }
    ::close(fd);
  }

  // Answers a request that ends the connection. The peer may still be sending: its next bytes are
  // read and dropped for a moment, so that closing does not reset the connection before the
  // peer has read the answer.
  static void end_with(int fd, const HttpResponse& response) {
    if (!write_response(fd, response, false)) return;
    ::shutdown(fd, SHUT_WR);
    char buf[16 * 1024];
    auto deadline = Clock::now() + std::chrono::milliseconds(500);
    // Ends after 1 MiB or half a second in total, whichever comes first, so a peer that keeps
    // sending cannot hold the thread.
    for (std::size_t drained = 0; drained < (1u << 20) && wait_readable(fd, deadline);) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      drained += static_cast<std::size_t>(n);
    }
  }

  // Owns the descriptor: each way out of the loop leads to forget.
  static void serve(std::shared_ptr<Shared> shared, int fd) {
    std::string pending;
    ReadContext context{fd, pending, shared->check, shared->limits, *shared->pool,
                        Clock::now() + shared->limits.head_timeout};
    for (;;) {
      HttpRequest req;
      ReadResult rr = read_request(context, req);
      if (rr == ReadResult::closed) break;
      if (rr != ReadResult::ok) {
        int status = rr == ReadResult::refused ? 403 : rr == ReadResult::too_large ? 431
                     : rr == ReadResult::timed_out ? 408 : 400;
        end_with(fd, HttpResponse::empty(status));
        break;
      }
      HttpOutcome outcome = shared->handler(req);
      if (outcome.take_over) {
        auto stream = std::make_shared<HttpStream>(fd);
        outcome.take_over(stream);
        // Others may still hold the stream. Marking it closed makes their later writes fail
        // instead of reaching a reused descriptor number.
        stream->close();
        break;
      }
      bool keep = true;
      if (auto c = req.header("connection"); c && to_lower(*c) == "close") keep = false;
      // A handler that gave neither a response nor a takeover still gets its peer an answer.
      if (!outcome.response) outcome.response = HttpResponse::empty(500);
      if (!write_response(fd, *outcome.response, keep) || !keep) break;
      // Set after the answer is out, so time spent in the handler does not count against the next
      // head.
      context.head_deadline = Clock::now() + shared->limits.idle_timeout;
    }
    forget(*shared, fd);
  }
};

HttpServer::HttpServer(HttpHandler handler, HeadCheck check, HttpLimits limits) : impl_(std::make_unique<Impl>()) {
  impl_->shared->handler = std::move(handler);
  impl_->shared->check = std::move(check);
  impl_->shared->pool = std::make_unique<StrangerPool>(limits.stranger_pool_bytes);
  impl_->shared->limits = limits;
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
  // Port 0 lets the kernel choose; getsockname then reads the choice back into `addr`.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Built before the close, which could change errno.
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
          // The waiting connection stays queued, so accept would fail again at once; the pause
          // avoids a busy loop until descriptors are freed.
          if (errno == EMFILE || errno == ENFILE) ::poll(nullptr, 0, 50);
          continue;
        }
        return;  // the listening socket was shut down
      }
      // Head and body are sent separately; without this the kernel could hold back a small body
      // until the head is acknowledged.
      int one = 1;
      ::setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      bool full = false;
      {
        // Testing the flag and inserting under one lock leaves no gap: either stop finds the
        // connection in the set, or this thread sees that it is stopping.
        std::lock_guard lock(shared->mutex);
        if (shared->stopping) {
          ::close(conn);
          return;
        }
        full = shared->connections.size() >= shared->limits.max_connections;
        if (!full) shared->connections.insert(conn);
      }
      if (full) {
        // Answered here: the reply is small enough for a fresh socket's send buffer.
        write_response(conn, HttpResponse::text(503, "too many connections"), false);
        ::close(conn);
        continue;
      }
      try {
        std::thread(Impl::serve, shared, conn).detach();
      } catch (const std::system_error&) {
        write_response(conn, HttpResponse::text(503, "no thread could be started for the connection"), false);
        // The connection is already in the set, so it must leave through forget and not by a plain
        // close.
        Impl::forget(*shared, conn);
      }
    }
  });
  return true;
}

std::uint16_t HttpServer::port() const { return impl_->port; }

void HttpServer::stop() {
  // Makes a stop before start, or a second one from the destructor, do nothing.
  if (impl_->listen_fd < 0) return;
  {
    std::lock_guard lock(impl_->shared->mutex);
    impl_->shared->stopping = true;
    // Descriptors in the set are still open, since forget erases them under this mutex before
    // closing. The shutdown wakes their blocked reads.
    for (int c : impl_->shared->connections) ::shutdown(c, SHUT_RDWR);
  }
  ::shutdown(impl_->listen_fd, SHUT_RDWR);
  // The acceptor must be gone before the listening socket is closed, or it could call accept on a
  // reused number.
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  ::close(impl_->listen_fd);
  impl_->listen_fd = -1;
}

}  // namespace mlq::shell
