/*
 * Exercises the channel over real loopback sockets: the fixture starts a server with a tiny asset
 * source and a handful of commands, and the tests write HTTP/1.1 by hand and look at the status,
 * head and body that come back. Ordinary requests go through one helper that connects, sends
 * everything and then reads; Peer serves the tests in which the server may answer or close midway.
 * Derived fixtures override limits(), which SetUp reads before the server starts. Nesting, head
 * screening and script placement are tested as plain functions, and the last test runs a server in
 * a forked child.
 */
#include "shell/channel.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

namespace mlq::shell {
namespace {

// Many requests below spell this name out literally, so changing it here alone would make the gate
// refuse them.
constexpr char kHost[] = "melodara.localhost";

// Status stays 0 when no complete head arrived. The body stays empty when the connection ended
// before all its announced bytes came, even though head and status are then set.
struct RawReply {
  int status = 0;
  std::string head;
  std::string body;
};

// The caller owns the descriptor and closes it. A failed connect is recorded without stopping the
// caller: the fatal ASSERT form cannot be used in a function that returns a value.
int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

// A failed ASSERT leaves only this function, so the caller goes on to read. MSG_NOSIGNAL turns a
// write to a closed connection into an error return; otherwise SIGPIPE would end the whole test
// process.
void send_text(int fd, const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    off += static_cast<std::size_t>(n);
  }
}

// Reads one reply; with `rest`, bytes past its end are kept there for the next one.
RawReply read_reply(int fd, std::string* rest = nullptr) {
  // Takes the kept bytes out of `rest`, so that none is read twice; `rest` is filled again only
  // when a whole reply has been cut off.
  std::string data = rest ? std::exchange(*rest, {}) : std::string();
  char buf[65536];
  RawReply r;
  for (;;) {
    // Searched anew from the start after each recv, because the blank line may arrive split
    // between two of them.
    std::size_t end = data.find("\r\n\r\n");
    if (end != std::string::npos) {
      r.head = data.substr(0, end);
      // The name is matched in exactly this spelling and is 16 characters long with its blank;
      // stoul stops at the end of the digits. A reply without the line counts as having no body.
      std::size_t cl = r.head.find("Content-Length: ");
      std::size_t len = cl == std::string::npos ? 0 : std::stoul(r.head.substr(cl + 16));
      // The 4 skips the blank line. With the head ending at 40 and a length of 2, the reply is
      // complete at 46 bytes and its body starts at 44.
      if (data.size() >= end + 4 + len) {
        r.body = data.substr(end + 4, len);
        if (rest) *rest = data.substr(end + 4 + len);
        break;
      }
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A close, an error or a receive timeout ends the reading; a head that had already come is
    // still evaluated below.
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  // In "HTTP/1.1 200 OK" the code starts at index 9, so more than 12 characters guarantee all
  // three digits.
  if (r.head.size() > 12) r.status = std::stoi(r.head.substr(9, 3));
  return r;
}

// Host and Cookie are left to the caller, so that a test can omit or falsify them. The whole
// request is sent before anything is read, and a send that fails counts as a test failure; where
// the server may close early, use Peer instead.
RawReply request(std::uint16_t port, const std::string& method, const std::string& path,
                 const std::vector<std::string>& headers, const std::string& body = "") {
  int fd = connect_to(port);
  std::string req = method + " " + path + " HTTP/1.1\r\n";
  for (auto& h : headers) req += h + "\r\n";
  req += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  send_text(fd, req);
  RawReply r = read_reply(fd);
  ::close(fd);
  return r;
}

// Each test gets a new fixture object, and with it a fresh secret, server and port.
class ChannelTest : public ::testing::Test {
 protected:
  // Called from SetUp, when the object is fully constructed, so an override in a derived fixture
  // takes effect.
  virtual HttpLimits limits() const { return {}; }

  void SetUp() override {
    ChannelConfig c;
    c.limits = limits();
    c.host = kHost;
    c.secret = secret;
    // Any path but /app.js yields the index page, which is how a page route such as /project/abc
    // gets an answer.
    c.assets = [](std::string_view path) -> std::optional<Asset> {
      if (path == "/app.js") return Asset{Bytes{'1', ';'}, "text/javascript"};
      return Asset{Bytes(kIndex.begin(), kIndex.end()), "text/html"};
    };
    // True means the name is known, whether or not a reply was given; false becomes the 404.
    // Replies may come before the return, later from another thread, or not at all, and one
    // command stands for each case.
    c.commands = [this](CommandRequest req) {
      if (req.name == "echo") {
        // std::get throws when the variant holds the other type, so echo has to be called with a
        // JSON content type and raw with application/octet-stream.
        nlohmann::json out = {{"body", std::get<nlohmann::json>(req.body)}};
        for (auto& [k, v] : req.headers) out["headers"][k] = v;
        req.reply(out);
        return true;
      }
      if (req.name == "raw") {
        Bytes b = std::get<Bytes>(req.body);
        b.push_back('!');
        req.reply(std::move(b));
        return true;
      }
      if (req.name == "fail") {
        req.reply(ErrorText{"Melodara projects end in .mlq"});
        return true;
      }
      // The reply function is copied into the thread because the request itself is gone once the
      // handler returns. The thread is detached, so nothing joins it; the client waiting for the
      // answer is what keeps the test alive until then.
      if (req.name == "later") {
        // Answered from another thread, as a job on the pool would.
        std::thread([reply = req.reply] {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          reply(nlohmann::json("done"));
        }).detach();
        return true;
      }
      if (req.name == "dropped") return true;  // known, but the request is released unanswered
      return false;
    };
    channel = std::make_unique<Channel>(std::move(c));
    std::string error;
    // A fatal failure here makes the test framework skip the test body, so no test runs against a
    // port that was not opened.
    ASSERT_TRUE(channel->start(&error)) << error;
    port = channel->port();
  }

  // Headers that pass the gate. The foreign cookie in front makes the gate pick its own out of
  // several, and extras follow the cookie line, so a long extra header arrives when the request is
  // already known to be ours.
  std::vector<std::string> good(std::vector<std::string> extra = {}) {
    std::vector<std::string> h = {"Host: " + std::string(kHost), "Cookie: other=1; mlq_session=" + secret};
    h.insert(h.end(), extra.begin(), extra.end());
    return h;
  }

  // The title directly follows the head tag, so a script found between the two must be the first
  // thing in the head.
  static inline const std::string kIndex = "<!doctype html><html><head><title>T</title></head><body></body></html>";
  std::string secret = make_secret();
  std::unique_ptr<Channel> channel;
  std::uint16_t port = 0;
};

TEST(Secret, Is256BitHexAndFresh) {
  std::string a = make_secret(), b = make_secret();
  // 64 hexadecimal digits of 4 bits each make the 256 bits.
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

TEST_F(ChannelTest, RefusesForeignRequestsWithBareForbidden) {
  // Changing one digit keeps the length, so this case can fail only on the content of the secret.
  std::string wrong = secret;
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  // Each case spoils one part of a request that would otherwise pass. The prefix case sends 32 of
  // the 64 digits, so a comparison that stops at the shorter length would let it in; the https
  // case shows that the scheme is part of the origin.
  struct Case {
    const char* what;
    std::vector<std::string> headers;
  } cases[] = {
      {"no cookie", {"Host: melodara.localhost"}},
      {"wrong secret", {"Host: melodara.localhost", "Cookie: mlq_session=" + wrong}},
      {"secret prefix", {"Host: melodara.localhost", "Cookie: mlq_session=" + secret.substr(0, 32)}},
      {"secret under another name", {"Host: melodara.localhost", "Cookie: session=" + secret}},
      {"foreign host", {"Host: evil.example", "Cookie: mlq_session=" + secret}},
      {"loopback host", {"Host: 127.0.0.1:" + std::to_string(port), "Cookie: mlq_session=" + secret}},
      {"no host", {"Cookie: mlq_session=" + secret}},
      {"foreign origin",
       {"Host: melodara.localhost", "Origin: http://evil.example", "Cookie: mlq_session=" + secret}},
      {"null origin", {"Host: melodara.localhost", "Origin: null", "Cookie: mlq_session=" + secret}},
      {"https origin",
       {"Host: melodara.localhost", "Origin: https://melodara.localhost", "Cookie: mlq_session=" + secret}},
  };
  for (const auto& c : cases) {
    for (const char* path : {"/", "/.mlq/invoke/echo", "/.mlq/events"}) {
      // Picks POST for the invoke path only, whose character 6 is 'i' while the events path has
      // 'e' there. For "/" the first test meets the terminating zero, so index 6 is not read.
      RawReply r = request(port, path[1] == '.' && path[6] == 'i' ? "POST" : "GET", path, c.headers, "{}");
      EXPECT_EQ(r.status, 403) << c.what << " " << path;
      EXPECT_EQ(r.body, "") << c.what << " " << path;
      // Without such a header a browser does not let a page of another origin read the answer.
      EXPECT_EQ(r.head.find("Access-Control"), std::string::npos) << c.what;
    }
  }
}

TEST_F(ChannelTest, RefusesStrangersBeforeReadingTheirBody) {
  // A stranger announcing a huge body is answered at once, without the body being awaited.
  int fd = connect_to(port);
  // No body follows, so a server that waited for it would leave read_reply blocked. The announced
  // length is also above 2147483647, the largest signed 32-bit value.
  send_text(fd, "POST /.mlq/invoke/echo HTTP/1.1\r\nHost: melodara.localhost\r\nContent-Length: 3000000000\r\n\r\n");
  RawReply r = read_reply(fd);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "");
  ::close(fd);
}

TEST_F(ChannelTest, ServesAssetsWithTheStartUpScriptFirstInTheHead) {
  RawReply page = request(port, "GET", "/project/abc", good());
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.head.find("Content-Type: text/html"), std::string::npos);
  // This name occurs in the start-up script and not in the fixture's page, so finding it locates
  // the script.
  std::size_t script = page.body.find("__MLQ_DESKTOP__");
  ASSERT_NE(script, std::string::npos);
  EXPECT_LT(page.body.find("<head>"), script);
  EXPECT_LT(script, page.body.find("<title>"));
  EXPECT_EQ(page.body.find("Access-Control"), std::string::npos);

  // Our own origin is let through, and a file that is not HTML comes back byte for byte, without
  // the script.
  RawReply js = request(port, "GET", "/app.js", good({"Origin: http://melodara.localhost"}));
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.body, "1;");
  EXPECT_EQ(request(port, "POST", "/app.js", good()).status, 405);
}

TEST(InjectPageScript, PlacesTheScriptWhereItRunsFirst) {
  // A head tag with attributes is followed to its closing bracket. "<header>" merely begins like
  // one, so that text, like one with no head at all, gets the script at the very front.
  struct Case {
    std::string html;
    std::string before;  // text that must precede the script ("" for none)
  } cases[] = {
      {"<html><head><meta charset=utf-8></head></html>", "<html><head>"},
      {"<html><head lang=en><script src=x></script></head></html>", "<html><head lang=en>"},
      {"<p>no head</p>", ""},
      {"<header>x</header>", ""},
  };
  for (const auto& c : cases) {
    std::string out = inject_page_script(c.html, "main");
    std::size_t at = out.find("<script>window.__MLQ_WINDOW_LABEL__=\"main\"");
    ASSERT_NE(at, std::string::npos) << c.html;
    // Compares everything ahead of the script, so text added or lost there fails as well as a
    // wrong position.
    EXPECT_EQ(out.substr(0, at), c.before) << c.html;
  }
}

TEST_F(ChannelTest, CommandsCarryJsonRawBodiesAndHeaders) {
  // A long header: percent-encoded Khmer lyrics take 9 bytes per character.
  std::string lyrics;
  // 500000 times 9 bytes makes a single header of 4.5 MB.
  for (int i = 0; i < 500000; ++i) lyrics += "%E1%9E%80";
  RawReply echo = request(port, "POST", "/.mlq/invoke/echo",
                          good({"Content-Type: application/json", "X-Text: " + lyrics,
                                "Origin: http://melodara.localhost"}),
                          R"({"words":["a","b"]})");
  ASSERT_EQ(echo.status, 200);
  EXPECT_NE(echo.head.find("Content-Type: application/json"), std::string::npos);
  auto j = nlohmann::json::parse(echo.body);
  EXPECT_EQ(j["body"], nlohmann::json::parse(R"({"words":["a","b"]})"));
  EXPECT_EQ(j["headers"]["x-text"], lyrics);
  EXPECT_FALSE(j["headers"].contains("cookie"));  // the secret never reaches a command

  // An empty body sent as JSON reaches the command as an empty object, not as null or an error.
  RawReply empty = request(port, "POST", "/.mlq/invoke/echo", good({"Content-Type: application/json"}));
  EXPECT_EQ(nlohmann::json::parse(empty.body)["body"], nlohmann::json::object());

  // The length is given because the text starts with a zero byte, at which a plain literal would
  // end. 0xff is not valid UTF-8, so the bytes survive only if they are not treated as text.
  std::string raw("\x00\x01\xff", 3);
  RawReply bytes = request(port, "POST", "/.mlq/invoke/raw", good({"Content-Type: application/octet-stream"}), raw);
  ASSERT_EQ(bytes.status, 200);
  EXPECT_NE(bytes.head.find("Content-Type: application/octet-stream"), std::string::npos);
  EXPECT_EQ(bytes.body, raw + "!");
}

TEST_F(ChannelTest, RepliesOfEveryKindAndFailures) {
  // A JSON reply keeps its quotes, while error texts are sent bare. For "dropped" the answer comes
  // from the release of the reply function, and for "nosuch" from the handler returning false.
  struct Case {
    const char* name;
    int status;
    std::string body;
  } cases[] = {
      {"fail", 422, "Melodara projects end in .mlq"},
      {"later", 200, "\"done\""},
      {"dropped", 422, "the command ended without a reply"},
      {"nosuch", 404, "command nosuch not found"},
  };
  for (const auto& c : cases) {
    RawReply r = request(port, "POST", std::string("/.mlq/invoke/") + c.name, good({"Content-Type: application/json"}), "{}");
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
  }
  RawReply bad = request(port, "POST", "/.mlq/invoke/echo", good({"Content-Type: application/json"}), "{oops");
  EXPECT_EQ(bad.status, 400);
  // This name is not among the granted services, so it is refused by name; the fixture sets no
  // service handler at all.
  RawReply denied = request(port, "POST", "/.mlq/shell/window.close", good(), "{}");
  EXPECT_EQ(denied.status, 404);
  EXPECT_EQ(denied.body, "window.close not allowed");
}

TEST_F(ChannelTest, ServesSeveralRequestsOnOneConnection) {
  int fd = connect_to(port);
  // There is no "Connection: close" here, so HTTP/1.1 keeps the connection open. Reading by
  // Content-Length is what lets each round end without waiting for a close.
  std::string req = "GET /app.js HTTP/1.1\r\nHost: melodara.localhost\r\nCookie: mlq_session=" + secret + "\r\n\r\n";
  for (int i = 0; i < 3; ++i) {
    send_text(fd, req);
    RawReply r = read_reply(fd);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "1;");
  }
  ::close(fd);
}

TEST_F(ChannelTest, EventStreamDeliversOnlyRegisteredEventsAfterListen) {
  int fd = connect_to(port);
  send_text(fd, "GET /.mlq/events HTTP/1.1\r\nHost: melodara.localhost\r\nCookie: mlq_session=" + secret + "\r\n\r\n");
  std::string data;
  char buf[4096];
  // Looks through everything received so far, so text that already came in with an earlier read
  // succeeds at once.
  auto read_until = [&](const std::string& needle) {
    while (data.find(needle) == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      data.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  };
  ASSERT_TRUE(read_until("event: ready\ndata: {\"stream\":"));
  ASSERT_TRUE(read_until("}\n\n"));
  std::size_t at = data.find("{\"stream\":");
  // The object is flat, so the first closing brace ends it. For {"stream":7} starting at 100 the
  // brace is at 111, and 111 - 100 + 1 gives its 12 characters.
  auto stream = nlohmann::json::parse(data.substr(at, data.find('}', at) - at + 1))["stream"].get<std::uint64_t>();
  EXPECT_NE(data.find("text/event-stream"), std::string::npos);

  EXPECT_FALSE(channel->emit("mlq-opened", nullptr));  // nobody listens yet
  RawReply reg = request(port, "POST", "/.mlq/listen", good(),
                         nlohmann::json{{"stream", stream}, {"event", "separate-progress"}}.dump());
  ASSERT_EQ(reg.status, 200) << reg.body;
  auto id = nlohmann::json::parse(reg.body).get<std::uint64_t>();
  EXPECT_FALSE(channel->emit("mlq-opened", nullptr));
  EXPECT_TRUE(channel->emit("separate-progress", {{"stage", "separating"}, {"progress", 0.5}}));
  ASSERT_TRUE(read_until("separate-progress"));
  // Two braces close the payload and the event around it; the ready event ends in a single one, so
  // it cannot satisfy this wait.
  ASSERT_TRUE(read_until("}}\n\n"));
  // Both emits of this event came before the one just read. The stream keeps its order, so
  // anything sent for them would be in the data by now.
  EXPECT_EQ(data.find("mlq-opened"), std::string::npos);
  // A comparison of text: it holds because emit takes an ordered_json, which keeps stage ahead of
  // progress.
  EXPECT_NE(data.find(R"("payload":{"stage":"separating","progress":0.5})"), std::string::npos);

  RawReply unreg = request(port, "POST", "/.mlq/unlisten", good(), nlohmann::json{{"stream", stream}, {"id", id}}.dump());
  EXPECT_EQ(unreg.status, 200);
  EXPECT_FALSE(channel->emit("separate-progress", nullptr));

  // Well formed, but naming a stream that does not exist: 422, where a malformed request gets 400.
  RawReply stale = request(port, "POST", "/.mlq/listen", good(), R"({"stream":999999,"event":"x"})");
  EXPECT_EQ(stale.status, 422);
  ::close(fd);
}

// A peer that sends part of a request and reads whatever the server answers on its own. The
// receive timeout only turns a server that never answers into a failure instead of a hang.
struct Peer {
  // Owned by the Peer and closed in its destructor, so a Peer must not be copied: both copies
  // would close the same descriptor.
  int fd;
  explicit Peer(std::uint16_t port) : fd(connect_to(port)) {
    // After 120 seconds without data recv fails, which shows up as status 0 in reply() and as
    // false in closed_by_server().
    timeval guard{120, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  }
  ~Peer() { ::close(fd); }
  // Sends as much of `data` as the server takes; stops quietly when it has closed.
  void send_some(const std::string& data) {
    std::size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<std::size_t>(n);
    }
  }
  // Two replies may arrive in one recv; the bytes of the second wait in `rest` for the next call.
  RawReply reply() { return read_reply(fd, &rest); }
  std::string rest;
  // True once the server has closed its end (nothing more to read).
  bool closed_by_server() {
    // Whatever still arrives is thrown away, so read the expected replies first. A reset counts as
    // closed, since that is how a close with unread bytes of ours can show; a timeout does not.
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET;
    }
  }
};

// Whole lines totalling at least `bytes`, without the blank line that would end the head. The
// first lines have 12 + 100 + 2 = 114 characters, so asking for 200 gives two lines, 228 bytes.
std::string header_lines(std::size_t bytes) {
  std::string out;
  for (int i = 0; out.size() < bytes; ++i) out += "X-Filler-" + std::to_string(i) + ": " + std::string(100, 'f') + "\r\n";
  return out;
}

TEST_F(ChannelTest, MalformedRequestsOfEveryRouteAreAnsweredAndTheServerGoesOn) {
  // Brackets that match, so this is valid JSON and its 400 is due to the depth alone. deep_object
  // does the same with objects around a single 1.
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  std::string deep_object;
  for (int i = 0; i < 100000; ++i) deep_object += "{\"a\":";
  deep_object += "1" + std::string(100000, '}');
  // Covers values that are no object, missing members and wrong types: ids must be whole numbers
  // that are not negative, hence the cases with -1 and 1.5.
  struct Case {
    const char* path;
    std::string body;
    std::vector<std::string> extra;
    int status;
  } cases[] = {
      {"/.mlq/listen", "[]", {}, 400},
      {"/.mlq/listen", "\"x\"", {}, 400},
      {"/.mlq/listen", "5", {}, 400},
      {"/.mlq/listen", "null", {}, 400},
      {"/.mlq/listen", R"({"stream":"1","event":"x"})", {}, 400},
      {"/.mlq/listen", R"({"stream":-1,"event":"x"})", {}, 400},
      {"/.mlq/listen", R"({"stream":1,"event":7})", {}, 400},
      {"/.mlq/listen", "{oops", {}, 400},
      {"/.mlq/unlisten", "[1]", {}, 400},
      {"/.mlq/unlisten", R"({"stream":1})", {}, 400},
      {"/.mlq/unlisten", R"({"stream":1,"id":1.5})", {}, 400},
      {"/.mlq/listen", deep, {}, 400},
      {"/.mlq/invoke/echo", deep, {"Content-Type: application/json"}, 400},
      {"/.mlq/invoke/echo", deep_object, {"Content-Type: application/json"}, 400},
      {"/.mlq/shell/window.resized", deep, {}, 400},
      {"/.mlq/shell/window.resized", "[1,2]", {}, 400},
  };
  for (const auto& c : cases) {
    RawReply r = request(port, "POST", c.path, good(c.extra), c.body);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.body.substr(0, 40);
    EXPECT_FALSE(r.body.empty()) << c.path << ": the answer says what is wrong";
  }
  // Nesting up to the limit still goes through.
  std::string fine = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  // echo wraps the value in an object of its own, so the reply nests 65 deep: the bound applies to
  // what comes in, not to what is sent back.
  RawReply ok = request(port, "POST", "/.mlq/invoke/echo", good({"Content-Type: application/json"}), fine);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(request(port, "GET", "/app.js", good()).status, 200);
}

TEST(JsonNesting, CountsOnlyBracketsOutsideStrings) {
  // In "]]]][[" the unmatched closers must not push the count below zero, where an unsigned one
  // would wrap round; the two openers then count as 2. In the case with the escaped backslash the
  // string ends before the comma, so the brackets after it reach depth 3.
  struct Case {
    std::string text;
    std::size_t limit;
    bool within;
  } cases[] = {
      {"[[1]]", 2, true},
      {"[[1]]", 1, false},
      {R"({"a":{"b":[]}})", 3, true},
      {R"({"a":{"b":[]}})", 2, false},
      {R"(["[[[[", "{{{{"])", 1, true},
      {R"(["\"[[[["])", 1, true},   // an escaped quote does not end the string
      {R"(["\\", [[1]]])", 2, false},  // an escaped backslash does
      {"]]]][[", 2, true},
      {"", 0, true},
  };
  for (const auto& c : cases) EXPECT_EQ(json_nesting_within(c.text, c.limit), c.within) << c.text;
}

TEST(ScreenRequest, DecidesAsSoonAsALineGivesTheHeadAway) {
  const std::string secret(64, 'a');
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    // Decides between waiting and refusing: the right Host alone is undecided while lines may
    // still come, and refused once the head is complete.
    bool complete;
    // Early acceptance needs both Host and cookie, so the cookie alone stays undecided. It is not
    // final either: in the last case an Origin that comes after them turns the complete head down.
    HeadVerdict verdict;
  } cases[] = {
      {{}, false, HeadVerdict::undecided},
      {{{"x-text", "long"}}, false, HeadVerdict::undecided},
      {{{"host", "melodara.localhost"}}, false, HeadVerdict::undecided},
      {{{"host", "evil.example"}}, false, HeadVerdict::refused},
      {{{"host", "melodara.localhost"}, {"origin", "http://evil.example"}}, false, HeadVerdict::refused},
      {{{"host", "melodara.localhost"}, {"cookie", "mlq_session=" + std::string(64, 'b')}}, false, HeadVerdict::refused},
      {{{"host", "melodara.localhost"}, {"cookie", "mlq_session=" + secret}}, false, HeadVerdict::accepted},
      {{{"cookie", "mlq_session=" + secret}}, false, HeadVerdict::undecided},
      {{{"origin", "http://evil.example"}}, false, HeadVerdict::refused},
      {{{"cookie", "other=1"}}, false, HeadVerdict::refused},
      {{{"host", "melodara.localhost"}}, true, HeadVerdict::refused},
      {{{"host", "melodara.localhost"}, {"cookie", "mlq_session=" + secret}}, true, HeadVerdict::accepted},
      {{{"host", "melodara.localhost"}, {"cookie", "mlq_session=" + secret}, {"origin", "null"}}, true,
       HeadVerdict::refused},
  };
  for (const auto& c : cases) {
    HttpRequest head;
    head.headers = c.headers;
    EXPECT_EQ(screen_request(head, c.complete, kHost, secret), c.verdict)
        << c.headers.size() << " lines, complete " << c.complete;
  }
}

TEST_F(ChannelTest, StrangersAreTurnedAwayWhileTheirHeadIsStillArriving) {
  // Each head below would go on for megabytes; the answer must come long before.
  struct Case {
    const char* what;
    // Ends after a full line but without a blank one, so the server has to judge an unfinished
    // head. The last case is refused on its Origin before any Host has come.
    std::string start;
    int status;
  } cases[] = {
      {"not a request line", "GARBAGE\r\n", 400},
      {"no HTTP version", "GET /\r\nHost: melodara.localhost\r\n", 400},
      {"foreign host", "GET / HTTP/1.1\r\nHost: evil.example\r\n", 403},
      {"wrong cookie", "GET / HTTP/1.1\r\nHost: melodara.localhost\r\nCookie: mlq_session=00\r\n", 403},
      {"foreign origin", "POST /.mlq/invoke/echo HTTP/1.1\r\nOrigin: http://evil.example\r\n", 403},
  };
  for (const auto& c : cases) {
    Peer peer(port);
    peer.send_some(c.start);
    // 4 MiB of further lines; send_some stops when the server closes, and the answer must still be
    // readable after that.
    peer.send_some(header_lines(4u << 20));
    EXPECT_EQ(peer.reply().status, c.status) << c.what;
  }
}

class SmallPoolChannelTest : public ChannelTest {
 protected:
  HttpLimits limits() const override {
    HttpLimits l;
    l.stranger_head_bytes = 4096;
    // With nothing in the shared pool, a connection cannot go beyond its own 4096 bytes until its
    // head is known to be ours.
    l.stranger_pool_bytes = 0;
    return l;
  }
};

TEST_F(SmallPoolChannelTest, AHeadNotYetShownToBeOursStaysWithinItsAllowance) {
  // Host right, but no cookie yet: past the allowance, with the shared pool spent, it ends.
  Peer stranger(port);
  stranger.send_some("GET / HTTP/1.1\r\nHost: melodara.localhost\r\n" + header_lines(4u << 20));
  EXPECT_EQ(stranger.reply().status, 431);

  // Ours as soon as the cookie line has come: then a long header is fine.
  std::string lyrics(200000, 'k');
  // The header is almost 49 times the allowance and passes only because good() puts the cookie
  // line ahead of it.
  RawReply early = request(port, "POST", "/.mlq/invoke/echo", good({"Content-Type: application/json", "X-Text: " + lyrics}), "{}");
  ASSERT_EQ(early.status, 200);
  EXPECT_EQ(nlohmann::json::parse(early.body)["headers"]["x-text"], lyrics);
}

TEST_F(ChannelTest, TheCookieAfterALongHeaderOfOursIsWaitedFor) {
  // The window's order: Host first, its own headers, the cookie last.
  std::string lyrics;
  for (int i = 0; i < 20000; ++i) lyrics += "%E1%9E%80";
  // Written out instead of using good(), which would put the cookie second: here about 180000
  // bytes arrive before it, and the default limits have to leave room for them.
  RawReply r = request(port, "POST", "/.mlq/invoke/echo",
                       {"Host: melodara.localhost", "Content-Type: application/json", "X-Text: " + lyrics,
                        "Origin: http://melodara.localhost", "Cookie: mlq_session=" + secret},
                       "{}");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(nlohmann::json::parse(r.body)["headers"]["x-text"], lyrics);
}

class ShortHeadTimeoutChannelTest : public ChannelTest {
 protected:
  HttpLimits limits() const override {
    HttpLimits l;
    l.head_timeout = std::chrono::milliseconds(50);
    return l;
  }
};

TEST_F(ShortHeadTimeoutChannelTest, AConnectionThatSendsNothingIsClosed) {
  Peer silent(port);
  // Anything sent before the close is discarded, so this requires the close but no particular
  // status.
  EXPECT_TRUE(silent.closed_by_server());
}

class ShortTimeoutChannelTest : public ChannelTest {
 protected:
  // The first head of a connection has the usual time (the test's own sends may be slow to
  // come); what follows it times out at once.
  HttpLimits limits() const override {
    HttpLimits l;
    l.idle_timeout = std::chrono::milliseconds(50);
    l.body_timeout = std::chrono::milliseconds(50);
    return l;
  }
  // A complete request with `rest` right behind it in the same send, so the start of a second
  // request can already be there while the first is answered.
  std::string ours(const std::string& rest) const {
    return "GET /app.js HTTP/1.1\r\nHost: melodara.localhost\r\nCookie: mlq_session=" + secret + "\r\n\r\n" + rest;
  }
};

TEST_F(ShortTimeoutChannelTest, IdleAndStalledConnectionsAreClosed) {
  {
    // After a reply, a kept-alive connection that stays quiet is closed.
    Peer kept(port);
    kept.send_some(ours(""));
    EXPECT_EQ(kept.reply().status, 200);
    EXPECT_TRUE(kept.closed_by_server());
  }
  {
    // The next head begins and never ends.
    Peer slow(port);
    slow.send_some(ours("GET / HTTP/1.1\r\nHost: melodara.localhost\r\n"));
    EXPECT_EQ(slow.reply().status, 200);
    // A head that was begun gets a 408, unlike the quiet connection above, which need only be
    // closed.
    EXPECT_EQ(slow.reply().status, 408);
  }
  {
    // Ours, claiming 4 GB and sending 1 kB: the request ends instead of holding the connection.
    Peer stalled(port);
    // 4294967296 is 2 to the power of 32: a length kept in 32 bits would become 0 and the request
    // would look complete.
    stalled.send_some("POST /.mlq/invoke/raw HTTP/1.1\r\nHost: melodara.localhost\r\nCookie: mlq_session=" + secret +
                      "\r\nContent-Type: application/octet-stream\r\nContent-Length: 4294967296\r\n\r\n" +
                      std::string(1024, 'b'));
    EXPECT_EQ(stalled.reply().status, 408);
  }
}

class FewConnectionsChannelTest : public ChannelTest {
 protected:
  HttpLimits limits() const override {
    HttpLimits l;
    l.max_connections = 3;
    return l;
  }
};

TEST_F(FewConnectionsChannelTest, ConnectionsBeyondTheBoundAreAnsweredAndSlotsComeBack) {
  std::vector<std::unique_ptr<Peer>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<Peer>(port));
    held.back()->send_some("GET / HTTP/1.1\r\n");  // accepted and waiting for the rest of the head
  }
  // The bound is counted when a connection is accepted; the fourth is turned away at once.
  Peer extra(port);
  // This peer sends nothing, so the 503 cannot depend on a request having been read.
  RawReply r = extra.reply();
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "too many connections");
  held.clear();
  // The slots come back once the server has seen the peers go.
  int served = 0;
  // Closing our ends does not free the slots at once, as the server has to notice first. An
  // attempt that gets any status but 200 is repeated, and the first success ends the loop.
  for (int attempt = 0; attempt < 10000 && served == 0; ++attempt)
    if (request(port, "GET", "/app.js", good()).status == 200) ++served;
  EXPECT_EQ(served, 1);
}

// The virtual size of this process in bytes.
std::size_t virtual_size() {
  std::ifstream status("/proc/self/status");
  // The kernel gives the figure in kB after a 7-character label; stoul skips the blanks and stops
  // at the unit. "VmSize:   20480 kB" gives 20971520. Without such a line the result is 0.
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmSize:", 0) == 0) return std::stoul(line.substr(7)) * 1024;
  return 0;
}

TEST(ChannelThreads, AConnectionWithoutAThreadIsAnsweredAndTheServerGoesOn) {
  // In a child process whose address space cannot take another thread's stack, the server must
  // answer a new connection with an error instead of ending the process.
  int to_parent[2], to_child[2];
  // One pipe brings the port to the parent, the other tells the child to finish.
  ASSERT_EQ(::pipe(to_parent), 0);
  ASSERT_EQ(::pipe(to_child), 0);
  // Only the calling thread lives on in a forked child, so the server and its threads are started
  // after the fork.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // A failed test assertion in here would not reach the parent's results, so the child reports by
  // exit code, 2 to 5 for the step that failed. _exit also leaves without running destructors or
  // the parent's exit handlers.
  if (child == 0) {
    ChannelConfig c;
    c.host = kHost;
    const std::string secret = make_secret();
    c.secret = secret;
    Channel channel(std::move(c));
    std::string error;
    if (!channel.start(&error)) ::_exit(2);
    std::uint16_t port = channel.port();
    // One connection first, answered, so that the accepting thread has all it keeps allocated;
    // it stays open, so that its thread keeps its stack (an ended thread's stack would be
    // reused for the next one without asking for memory).
    int warm = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(warm, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
    std::string hello = "GET / HTTP/1.1\r\nHost: melodara.localhost\r\nCookie: mlq_session=" + secret + "\r\n\r\n";
    if (::send(warm, hello.data(), hello.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(hello.size())) ::_exit(3);
    char answer[256];
    // A first byte of the answer proves that this connection's thread is running before the memory
    // is capped.
    if (::recv(warm, answer, sizeof answer, 0) <= 0) ::_exit(3);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = virtual_size() + (2u << 20);  // less than one thread stack
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(4);
    // Sent only after the limit is in force, so the parent's connections cannot come in while a
    // thread could still be started.
    if (::write(to_parent[1], &port, sizeof port) != sizeof port) ::_exit(5);
    char done;
    (void)::read(to_child[0], &done, 1);  // until the parent has seen enough
    ::_exit(0);
  }
  std::uint16_t port = 0;
  ASSERT_EQ(::read(to_parent[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  // The second round shows that the server still accepts after a first connection it had no thread
  // for.
  for (int i = 0; i < 2; ++i) {
    Peer peer(port);
    RawReply r = peer.reply();
    EXPECT_EQ(r.status, 503) << "connection " << i;
    EXPECT_EQ(r.body, "no thread could be started for the connection") << "connection " << i;
  }
  int status = 0;
  // With WNOHANG, 0 means the child is still running; its pid would mean that it had already
  // ended.
  EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the server's process ended";
  char done = 1;
  ASSERT_EQ(::write(to_child[1], &done, 1), 1);
  // Must follow the byte written above: the child stays blocked in its read until then, and this
  // wait would not return.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) ::close(fd);
}

}  // namespace
}  // namespace mlq::shell
