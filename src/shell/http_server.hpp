#pragma once
// A small HTTP/1.1 server for the window's private channel: it listens on 127.0.0.1 only, on an
// ephemeral port, and gives every connection a receiving thread of its own, up to a bound.
// Requests carry their body whole (Content-Length only); a handler answers each request once, or
// takes the connection over for a long-lived stream (the event stream).
//
// A request head is screened line by line as it arrives, so a stranger is turned away as soon as
// a line gives it away, and its head may not grow past a few kB until it has shown that it is
// ours, beyond what a pool shared by all connections allows (HttpLimits). The body is read only
// after the whole head has passed, and kept only as it arrives.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mlq::shell {

// Header block limit: percent-encoded lyrics travel in a header (up to 9 bytes per character).
inline constexpr std::size_t kMaxHeaderBytes = 8u << 20;

// What one server lets its peers hold. The page sends its cookie last, after its own headers, so a
// long header of ours arrives before the head is known to be ours: heads past the stranger's
// allowance draw on a pool shared by all connections, and one that finds the pool spent is
// answered 431.
struct HttpLimits {
  std::size_t stranger_head_bytes = 8u << 10;
  std::size_t stranger_pool_bytes = kMaxHeaderBytes;  // one header block of ours of the largest size
  std::size_t max_connections = 64;  // one receiving thread each; more are answered 503
  // A fresh connection must deliver a whole head within `head_timeout`; a kept-alive one gets
  // `idle_timeout` for its next whole head. A body that stalls for `body_timeout` ends the
  // connection.
  std::chrono::milliseconds head_timeout{20000};
  std::chrono::milliseconds idle_timeout{60000};
  std::chrono::milliseconds body_timeout{30000};
};
// Raw bodies carry whole media files.
inline constexpr std::uint64_t kMaxBodyBytes = 4ull << 30;

struct HttpRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // target without the query
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
  std::vector<std::uint8_t> body;

  // First value of the header (name compared without regard to case).
  std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string content_type;  // empty: no Content-Type and no body expected
  std::vector<std::uint8_t> body;
  std::vector<std::pair<std::string, std::string>> headers;

  static HttpResponse text(int status, std::string_view text);
  static HttpResponse bytes(std::string content_type, std::vector<std::uint8_t> body);
  static HttpResponse empty(int status);
};

// A connection taken over by a handler (the event stream). Writes are serialised; a failed write
// marks the stream closed.
class HttpStream {
 public:
  explicit HttpStream(int fd);
  ~HttpStream();
  HttpStream(const HttpStream&) = delete;
  HttpStream& operator=(const HttpStream&) = delete;
  bool write(std::string_view data);
  bool closed() const;
  void close();
  // Blocks until the peer closes its end (or the stream is closed); anything it sends is dropped.
  void wait_until_peer_closes();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// What a handler decides for one request.
struct HttpOutcome {
  std::optional<HttpResponse> response;
  // When set instead of a response: called on the connection thread with the stream after the
  // response head has been written by the callee itself; the connection ends when it returns.
  std::function<void(std::shared_ptr<HttpStream>)> take_over;
};

using HttpHandler = std::function<HttpOutcome(HttpRequest&)>;

// What the screen makes of a head so far: `accepted` lifts the stranger's allowance (the whole
// head is still screened once more when complete), `refused` answers 403 and ends the connection.
enum class HeadVerdict { undecided, accepted, refused };
// Called with the request line and the header lines read so far after each new header line, and
// once more with `complete` set; a complete head must be `accepted` to go on. No screen: every
// head is accepted.
using HeadCheck = std::function<HeadVerdict(const HttpRequest& head, bool complete)>;

class HttpServer {
 public:
  explicit HttpServer(HttpHandler handler, HeadCheck check = {}, HttpLimits limits = {});
  ~HttpServer();  // stops listening and closes every open connection
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 127.0.0.1 on an ephemeral port and starts accepting; false with a text on failure.
  bool start(std::string* error);
  std::uint16_t port() const;
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Writes a response (head and body) on a raw socket; false when the peer has gone.
bool write_response(int fd, const HttpResponse& response, bool keep_alive);
std::string_view status_text(int status);

}  // namespace mlq::shell
