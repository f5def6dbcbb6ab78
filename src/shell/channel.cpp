/*
 * Serves a page over HTTP, runs the commands it posts and pushes events back to it over a
 * long-lived event stream. The server screens each request's head for host, origin and session
 * cookie, and Impl::handle() then routes it to an asset, a command, a shell service or the event
 * calls. Commands and services may answer from another thread: the connection thread waits on a
 * ReplySlot until the reply function is called or dropped. A page has to open the event stream
 * first, since listen() needs the stream number sent in its ready event. The table of open streams
 * is shared by the connection threads and emit(), under streams_mutex.
 */
#include "shell/channel.hpp"

#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

namespace mlq::shell {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Goes through every byte wherever the first difference lies, so the time taken does not tell how
// much of a value matched. Only a difference in length returns early.
bool equal_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Compact JSON text; invalid UTF-8 in strings comes out as U+FFFD instead of failing.
template <typename J>
std::string dump(const J& j) {
  return j.dump(-1, ' ', false, J::error_handler_t::replace);
}

Bytes to_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

HttpResponse json_response(const nlohmann::json& j) {
  return HttpResponse::bytes("application/json", to_bytes(dump(j)));
}

// JsonText is already serialized and is sent as it stands, while an ErrorText becomes status 422.
// The last line throws for any other alternative, so a type added to Reply needs its own branch
// before it.
HttpResponse reply_response(Reply reply) {
  if (auto* j = std::get_if<nlohmann::json>(&reply)) return json_response(*j);
  if (auto* b = std::get_if<Bytes>(&reply)) return HttpResponse::bytes("application/octet-stream", std::move(*b));
  if (auto* t = std::get_if<JsonText>(&reply)) return HttpResponse::bytes("application/json", to_bytes(t->text));
  return HttpResponse::text(422, std::get<ErrorText>(reply).text);
}

// One reply, waited for by the connection thread. A handler that drops its request unanswered
// releases the last copy of the reply function, which answers with an error instead.
class ReplySlot {
 public:
  void put(Reply r) {
    std::lock_guard lock(mutex_);
    // The first reply wins. This also makes the late put from ~ReplyGuard() harmless once a real
    // answer is in.
    if (reply_) return;
    reply_ = std::move(r);
    cv_.notify_all();
  }
  // Blocks without a time limit and moves the reply out, so call it once per slot. reply_ still
  // counts as filled afterwards, and later puts stay ignored.
  Reply wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return reply_.has_value(); });
    return std::move(*reply_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<Reply> reply_;
};

struct ReplyGuard {
  std::shared_ptr<ReplySlot> slot;
  ~ReplyGuard() { slot->put(ErrorText{"the command ended without a reply"}); }
};

ReplyFn make_reply_fn(const std::shared_ptr<ReplySlot>& slot) {
  // Built in place on purpose: a temporary ReplyGuard would run its destructor here and fill the
  // slot with the error before the handler had started. Copies of the returned function share this
  // one guard.
  std::shared_ptr<ReplyGuard> guard(new ReplyGuard{slot});
  return [guard](Reply r) { guard->slot->put(std::move(r)); };
}


}  // namespace

// Counts open brackets outside strings and stops at the first one past the limit: "[[1]]" passes
// with limit 2 and fails with limit 1. It does not check that the text is valid JSON; stray or
// mismatched closers are left to the parser.
bool json_nesting_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

// The depth is checked on the raw text before any value is built. Too deep and malformed both give
// nullopt, as does an empty body, which the callers handle beforehand; a body of "null" is valid
// and gives a JSON null.
std::optional<nlohmann::json> parse_json_body(const Bytes& body) {
  std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  if (!json_nesting_within(text, kMaxJsonDepth)) return std::nullopt;
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

std::string_view refusal_text(Refusal r) {
  switch (r) {
    case Refusal::none: return "accepted";
    case Refusal::bad_host: return "foreign host";
    case Refusal::bad_origin: return "foreign origin";
    case Refusal::no_session: return "no session";
  }
  return "refused";
}

namespace {

// The exact host, or the same with the default port written out: for "app.localhost",
// "app.localhost:80" passes too.
bool host_is_ours(std::string_view h, std::string_view host) {
  return h == host || h == std::string(host) + ":80";
}

bool carries_session(std::string_view cookies, std::string_view secret) {
  // Without this an empty secret would be matched by an empty cookie value.
  if (secret.empty()) return false;
  bool found = false;
  while (!cookies.empty()) {
    std::size_t semi = cookies.find(';');
    std::string_view pair = trim(cookies.substr(0, semi));
    // The npos case needs its own branch: npos + 1 wraps to 0, and the loop would read the same
    // text for ever.
    cookies = semi == std::string_view::npos ? std::string_view{} : cookies.substr(semi + 1);
    std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    if (trim(pair.substr(0, eq)) == kSessionCookie && equal_constant_time(trim(pair.substr(eq + 1)), secret))
      found = true;
  }
  return found;
}

}  // namespace

// Tests host, then origin, then session, and reports the first that fails. A missing Origin is
// accepted, since browsers leave it out of many same-origin requests; one that is present must
// match exactly.
Refusal check_request(const HttpRequest& req, std::string_view host, std::string_view secret) {
  auto h = req.header("host");
  if (!h || !host_is_ours(*h, host)) return Refusal::bad_host;
  if (auto origin = req.header("origin")) {
    if (*origin != "http://" + std::string(host)) return Refusal::bad_origin;
  }
  auto cookies = req.header("cookie");
  return cookies && carries_session(*cookies, secret) ? Refusal::none : Refusal::no_session;
}

HeadVerdict screen_request(const HttpRequest& head, bool complete, std::string_view host, std::string_view secret) {
  if (complete) return check_request(head, host, secret) == Refusal::none ? HeadVerdict::accepted : HeadVerdict::refused;
  // A line that is there and wrong refuses; one still missing is not yet wrong.
  auto h = head.header("host");
  if (h && !host_is_ours(*h, host)) return HeadVerdict::refused;
  if (auto origin = head.header("origin"); origin && *origin != "http://" + std::string(host)) return HeadVerdict::refused;
  auto cookies = head.header("cookie");
  if (cookies && !carries_session(*cookies, secret)) return HeadVerdict::refused;
  // With a correct host but no cookie line so far, the verdict stays undecided until more of the
  // head arrives.
  return h && cookies ? HeadVerdict::accepted : HeadVerdict::undecided;
}

std::string make_secret() {
  unsigned char raw[32];
  std::size_t got = 0;
  // getrandom() may return fewer bytes than asked for or be interrupted by a signal, so the loop
  // goes on until all 32 are filled. They become 64 hex digits, high half first: 0xa7 gives "a7".
  while (got < sizeof raw) {
    ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no randomness: never run with a guessable secret
    }
    got += static_cast<std::size_t>(n);
  }
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : raw) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

std::string inject_page_script(std::string_view html, std::string_view label) {
  // Dumping the label as JSON adds the quotes and escapes that make it a JavaScript string
  // literal.
  std::string tag = "<script>window.__MLQ_WINDOW_LABEL__=" + dump(nlohmann::json(std::string(label))) + ";\n" +
                    std::string(page_script()) + "\n</script>";
  std::string out(html);
  // After the opening <head ...> tag when there is one, else at the very start.
  std::size_t at = std::string::npos;
  for (std::size_t i = out.find('<'); i != std::string::npos; i = out.find('<', i + 1)) {
    // The character after "<head" must be '>' or a space, so "<header>" does not match. When the
    // text ends right there, out[i + 5] is the string's terminating null, which is valid to read.
    // In "<html><head><title>" the tag closes at 11 and the script goes in at 12.
    if (out.size() - i >= 5 && (out.compare(i, 5, "<head") == 0 || out.compare(i, 5, "<HEAD") == 0) &&
        (out[i + 5] == '>' || out[i + 5] == ' ')) {
      std::size_t close = out.find('>', i);
      if (close != std::string::npos) at = close + 1;
      break;
    }
  }
  out.insert(at == std::string::npos ? 0 : at, tag);
  return out;
}

// The server's callbacks and the stream function hold a bare pointer to this object, so Channel
// stops the server before letting go of it. config must stay declared before server, whose
// construction reads config.limits.
struct Channel::Impl {
  ChannelConfig config;
  HttpServer server;

  struct Stream {
    std::shared_ptr<HttpStream> http;
    std::map<std::uint64_t, std::string> listeners;  // registration id -> event name
  };
  std::mutex streams_mutex;
  std::map<std::uint64_t, Stream> streams;
  // Numbers both streams and listeners: on a fresh channel the first stream is 1 and its first
  // listener 2.
  std::atomic<std::uint64_t> next_id{1};
  std::atomic<std::uint64_t> next_event_id{1};

  explicit Impl(ChannelConfig c)
      : config(std::move(c)),
        server([this](HttpRequest& req) { return handle(req); },
               // Screened as the head arrives, before any body is read: a stranger's request
               // costs a few kB at most.
               [this](const HttpRequest& head, bool complete) {
                 return screen_request(head, complete, config.host, config.secret);
               },
               config.limits) {}

  // Paths under "/.mlq/" never reach the assets. The rest of the path after a prefix is the name,
  // so "/.mlq/invoke/open" runs "open". An outcome holds either a response or a function that
  // takes over the connection.
  HttpOutcome handle(HttpRequest& req) {
    const std::string& path = req.path;
    constexpr std::string_view invoke = "/.mlq/invoke/";
    constexpr std::string_view service = "/.mlq/shell/";
    if (path.rfind("/.mlq/", 0) == 0) {
      if (path == "/.mlq/events" && req.method == "GET") return {std::nullopt, event_stream()};
      if (req.method != "POST") return {HttpResponse::empty(405), {}};
      if (path.rfind(invoke, 0) == 0) return {command(req, path.substr(invoke.size())), {}};
      if (path.rfind(service, 0) == 0) return {shell_service(req, path.substr(service.size())), {}};
      if (path == "/.mlq/listen") return {listen(req), {}};
      if (path == "/.mlq/unlisten") return {unlisten(req), {}};
      return {HttpResponse::empty(404), {}};
    }
    if (req.method != "GET" && req.method != "HEAD") return {HttpResponse::empty(405), {}};
    return {asset(req), {}};
  }

  HttpResponse asset(const HttpRequest& req) {
    std::optional<Asset> a = config.assets ? config.assets(req.path) : std::nullopt;
    if (!a) return HttpResponse::empty(404);
    if (a->mime.rfind("text/html", 0) == 0) {
      std::string html(a->bytes.begin(), a->bytes.end());
      a->bytes = to_bytes(inject_page_script(html, config.window_label));
    }
    HttpResponse r = HttpResponse::bytes(a->mime, std::move(a->bytes));
    // HEAD takes the same lookup as GET and loses only the body, so status and type agree.
    if (req.method == "HEAD") r.body.clear();
    return r;
  }

  HttpResponse command(HttpRequest& req, std::string name) {
    CommandRequest creq;
    creq.name = std::move(name);
    auto type = req.header("content-type");
    // Compared as a prefix, so a charset parameter may follow. Any JSON value is accepted here,
    // not just an object; a body of another type is passed on as raw bytes.
    if (type && type->rfind("application/json", 0) == 0) {
      if (req.body.empty()) {
        creq.body = nlohmann::json::object();
      } else {
        auto j = parse_json_body(req.body);
        if (!j) return HttpResponse::text(400, kNotJsonText);
        creq.body = std::move(*j);
      }
    } else {
      creq.body = std::move(req.body);
    }
    // The cookie holds the session secret and is kept from the command handlers.
    for (auto& [k, v] : req.headers)
      if (k != "cookie") creq.headers.emplace_back(k, v);
    auto slot = std::make_shared<ReplySlot>();
    creq.reply = make_reply_fn(slot);
    // Copied because creq is moved away before the name is needed for the 404 text.
    std::string shown = creq.name;
    // False means that no command took the request, and the slot is not waited on. After true, the
    // wait ends only when the handler replies or drops every copy of its reply function.
    if (!config.commands || !config.commands(std::move(creq))) {
      return HttpResponse::text(404, "command " + shown + " not found");
    }
    return reply_response(slot->wait());
  }

  // The body as a JSON object (an empty body is the empty object); nothing for anything else.
  static std::optional<nlohmann::json> json_object_body(const HttpRequest& req) {
    if (req.body.empty()) return nlohmann::json::object();
    auto j = parse_json_body(req.body);
    if (!j || !j->is_object()) return std::nullopt;
    return j;
  }

  // The grant is checked before the body, so an ungranted name gets the same 404 whatever was
  // sent. name views a temporary string in handle() that lives only until this call returns.
  HttpResponse shell_service(const HttpRequest& req, std::string_view name) {
    if (std::find(config.granted.begin(), config.granted.end(), name) == config.granted.end()) return HttpResponse::text(404, std::string(name) + " not allowed");
    auto args = json_object_body(req);
    if (!args) return HttpResponse::text(400, "the request body is not a JSON object");
    if (!config.services) return HttpResponse::text(404, std::string(name) + " not available");
    auto slot = std::make_shared<ReplySlot>();
    config.services(name, *args, make_reply_fn(slot));
    return reply_response(slot->wait());
  }

  std::function<void(std::shared_ptr<HttpStream>)> event_stream() {
    return [this](std::shared_ptr<HttpStream> http) {
      std::uint64_t id = next_id++;
      {
        std::lock_guard lock(streams_mutex);
        // Registered before the head is written, so the number is already valid when the page
        // reads it. With no listeners yet, emit() passes the stream over.
        streams[id] = Stream{http, {}};
      }
      std::string head =
          "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
          "X-Content-Type-Options: nosniff\r\nConnection: keep-alive\r\n\r\n";
      // Asks the browser to reconnect after 500 ms. A new connection gets a new number and an
      // empty listener table, so the page has to listen again.
      head += "retry: 500\nevent: ready\ndata: {\"stream\":" + std::to_string(id) + "}\n\n";
      // Keeps the connection thread here for the life of the stream; a failed write skips the
      // wait. Either way the entry below is erased together with its listeners.
      if (http->write(head)) http->wait_until_peer_closes();
      std::lock_guard lock(streams_mutex);
      streams.erase(id);
    };
  }

  HttpResponse listen(const HttpRequest& req) {
    auto args = json_object_body(req);
    // is_number_unsigned() turns away negative and fractional numbers, so the conversions to
    // uint64 below are exact.
    if (!args || !args->contains("stream") || !(*args)["stream"].is_number_unsigned() || !args->contains("event") ||
        !(*args)["event"].is_string())
      return HttpResponse::text(400, "listen needs a JSON object with a stream number and an event name");
    std::lock_guard lock(streams_mutex);
    auto it = streams.find((*args)["stream"].get<std::uint64_t>());
    if (it == streams.end()) return HttpResponse::text(422, "the event stream is not open");
    std::uint64_t id = next_id++;
    it->second.listeners[id] = (*args)["event"].get<std::string>();
    return json_response(id);
  }

  // Removing a listener twice, or from a stream that has closed, still answers null.
  HttpResponse unlisten(const HttpRequest& req) {
    auto args = json_object_body(req);
    if (!args || !args->contains("stream") || !(*args)["stream"].is_number_unsigned() || !args->contains("id") ||
        !(*args)["id"].is_number_unsigned())
      return HttpResponse::text(400, "unlisten needs a JSON object with a stream number and a listener id");
    std::lock_guard lock(streams_mutex);
    auto it = streams.find((*args)["stream"].get<std::uint64_t>());
    if (it != streams.end()) it->second.listeners.erase((*args)["id"].get<std::uint64_t>());
    return json_response(nullptr);
  }

  bool emit(std::string_view event, const nlohmann::ordered_json& payload) {
    // An ordered object: the payload's members keep the order they were given in.
    nlohmann::ordered_json message = {{"event", std::string(event)}, {"id", next_event_id++}, {"payload", payload}};
    // Compact JSON escapes line breaks inside strings, so the message fits one data line; the
    // blank line ends the event.
    std::string frame =
        "data: " + dump(message) + "\n\n";
    std::vector<std::shared_ptr<HttpStream>> targets;
    {
      // Targets are only collected under the lock and written to after it, so a slow peer does not
      // hold up listen(), unlisten() or other streams. The shared pointers keep a stream object
      // alive if its entry is erased meanwhile.
      std::lock_guard lock(streams_mutex);
      for (auto& [sid, s] : streams) {
        for (auto& [lid, name] : s.listeners) {
          if (name == event) {
            targets.push_back(s.http);
            // A stream gets the frame once, however many of its listeners have this name.
            break;
          }
        }
      }
    }
    bool any = false;
    // The write stands before "|| any": the other way round, the first success would skip all
    // later streams. The result is true if at least one write succeeded, and false when nobody
    // listens.
    for (auto& t : targets) any = t->write(frame) || any;
    return any;
  }
};

Channel::Channel(ChannelConfig config) : impl_(std::make_shared<Impl>(std::move(config))) {}
// stop() may already have been called, so the server's stop() has to bear a second call.
Channel::~Channel() { stop(); }
bool Channel::start(std::string* error) { return impl_->server.start(error); }
void Channel::stop() { impl_->server.stop(); }
std::uint16_t Channel::port() const { return impl_->server.port(); }
// The same text that check_request() compares the Origin header with. Any port must already be
// part of config.host.
std::string Channel::origin() const { return "http://" + impl_->config.host; }
bool Channel::emit(std::string_view event, const nlohmann::ordered_json& payload) { return impl_->emit(event, payload); }

}  // namespace mlq::shell
