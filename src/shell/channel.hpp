#pragma once
// The window's private channel over loopback HTTP: the page's assets, one endpoint per command,
// the window-shell services the page may use, and one event stream. Only our own window gets
// through: every request must carry the per-launch session cookie, name our host and, when it
// says where it comes from, come from our origin; anything else gets 403 and no body.
//
// Routes (all behind the gate):
//   GET  <any other path>          an asset of the page (index.html with the start-up script)
//   POST /.mlq/invoke/<command>    a command; JSON body (application/json) or raw bytes;
//                                  200 application/json | 200 application/octet-stream |
//                                  422 text/plain (the error text) | 404 (no such command)
//   GET  /.mlq/events              the event stream (Server-Sent Events)
//   POST /.mlq/listen {stream, event} -> {id};  POST /.mlq/unlisten {stream, id} -> null
//   POST /.mlq/shell/<service>     a window-shell service, if the page is granted it

#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/http_server.hpp"

namespace mlq::shell {

using Bytes = std::vector<std::uint8_t>;

struct ErrorText {
  std::string text;
};
// A JSON reply already written as text.
struct JsonText {
  std::string text;
};

// One reply per request: a JSON value, raw bytes, or an error text (the page's call rejects).
using Reply = std::variant<nlohmann::json, Bytes, ErrorText, JsonText>;
using ReplyFn = std::function<void(Reply)>;

struct CommandRequest {
  std::string name;
  std::variant<nlohmann::json, Bytes> body;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  ReplyFn reply;  // call exactly once; dropping it unanswered answers with an error
};

// Returns false when the name is no command (the request is then dropped unanswered).
using CommandHandler = std::function<bool(CommandRequest)>;

struct Asset {
  Bytes bytes;
  std::string mime;
};
using AssetSource = std::function<std::optional<Asset>(std::string_view path)>;

// A window-shell service call (dialogs, opener, window); `reply` as for commands.
using ServiceHandler = std::function<void(std::string_view service, const nlohmann::json& args, ReplyFn reply)>;

// The services the shell offers the page; a channel grants all or some of them, and refuses
// any other.
inline constexpr std::string_view kShellServices[] = {
    "dialog.open", "dialog.save", "opener.reveal_item_in_dir", "window.resized",
};

inline constexpr std::string_view kSessionCookie = "mlq_session";

// Why the gate turned a request away (none: let through).
enum class Refusal { none, bad_host, bad_origin, no_session };
std::string_view refusal_text(Refusal r);

// The gate alone, for tests: checks Host, Origin (when present) and the session cookie.
Refusal check_request(const HttpRequest& req, std::string_view host, std::string_view secret);
// The gate on a head as it arrives: refused as soon as a Host, Origin or Cookie line read so far
// is wrong, accepted once the right Host and session cookie have both been read, and on the
// complete head the verdict of `check_request`.
HeadVerdict screen_request(const HttpRequest& head, bool complete, std::string_view host, std::string_view secret);

// JSON from the page nests at most this deep; anything deeper is refused before it is parsed, so
// that no later walk over a value (serialising, copying) recurses without bound.
inline constexpr std::size_t kMaxJsonDepth = 64;
inline constexpr std::string_view kNotJsonText = "the request body is not valid JSON (or nests too deep)";

// Whether no array or object in the text nests deeper than `limit` (strings are skipped; the text
// need not be valid JSON).
bool json_nesting_within(std::string_view text, std::size_t limit);
// The body parsed as JSON with nesting bounded by kMaxJsonDepth; nothing when it is not JSON.
std::optional<nlohmann::json> parse_json_body(const Bytes& body);

// A fresh 256-bit secret as 64 lower-case hexadecimal digits.
std::string make_secret();

struct ChannelConfig {
  std::string host;    // e.g. "melodara.localhost": the page's origin is http://<host>
  std::string secret;  // the session cookie's value
  std::string window_label = "main";
  AssetSource assets;
  CommandHandler commands;
  ServiceHandler services;
  std::vector<std::string> granted{std::begin(kShellServices), std::end(kShellServices)};
  HttpLimits limits;
};

class Channel {
 public:
  explicit Channel(ChannelConfig config);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  bool start(std::string* error);
  void stop();
  std::uint16_t port() const;
  std::string origin() const;

  // Sends an event to every stream that listens to it; false when none received it.
  bool emit(std::string_view event, const nlohmann::ordered_json& payload);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// The start-up script that the page gets before its own scripts.
std::string_view page_script();
// index.html with the start-up script placed first in its head.
std::string inject_page_script(std::string_view html, std::string_view label);

}  // namespace mlq::shell
