#include "shell/channel.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace mlq::shell {
namespace {

constexpr char kHost[] = "melodara.localhost";

struct RawReply {
  int status = 0;
  std::string head;
  std::string body;
};

int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

void send_text(int fd, const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    off += static_cast<std::size_t>(n);
  }
}

RawReply read_reply(int fd) {
  std::string data;
  char buf[65536];
  RawReply r;
  for (;;) {
    std::size_t end = data.find("\r\n\r\n");
    if (end != std::string::npos) {
      r.head = data.substr(0, end);
      std::size_t cl = r.head.find("Content-Length: ");
      std::size_t len = cl == std::string::npos ? 0 : std::stoul(r.head.substr(cl + 16));
      if (data.size() >= end + 4 + len) {
        r.body = data.substr(end + 4, len);
        break;
      }
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  if (r.head.size() > 12) r.status = std::stoi(r.head.substr(9, 3));
  return r;
}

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

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ChannelConfig c;
    c.host = kHost;
    c.secret = secret;
    c.assets = [](std::string_view path) -> std::optional<Asset> {
      if (path == "/app.js") return Asset{Bytes{'1', ';'}, "text/javascript"};
      return Asset{Bytes(kIndex.begin(), kIndex.end()), "text/html"};
    };
    c.commands = [this](CommandRequest req) {
      if (req.name == "echo") {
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
    ASSERT_TRUE(channel->start(&error)) << error;
    port = channel->port();
  }

  std::vector<std::string> good(std::vector<std::string> extra = {}) {
    std::vector<std::string> h = {"Host: " + std::string(kHost), "Cookie: other=1; mlq_session=" + secret};
    h.insert(h.end(), extra.begin(), extra.end());
    return h;
  }

  static inline const std::string kIndex = "<!doctype html><html><head><title>T</title></head><body></body></html>";
  std::string secret = make_secret();
  std::unique_ptr<Channel> channel;
  std::uint16_t port = 0;
};

TEST(Secret, Is256BitHexAndFresh) {
  std::string a = make_secret(), b = make_secret();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

TEST_F(ChannelTest, RefusesForeignRequestsWithBareForbidden) {
  std::string wrong = secret;
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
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
      RawReply r = request(port, path[1] == '.' && path[6] == 'i' ? "POST" : "GET", path, c.headers, "{}");
      EXPECT_EQ(r.status, 403) << c.what << " " << path;
      EXPECT_EQ(r.body, "") << c.what << " " << path;
      EXPECT_EQ(r.head.find("Access-Control"), std::string::npos) << c.what;
    }
  }
}

TEST_F(ChannelTest, RefusesStrangersBeforeReadingTheirBody) {
  // A stranger announcing a huge body is answered at once, without the body being awaited.
  int fd = connect_to(port);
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
  std::size_t script = page.body.find("__MLQ_DESKTOP__");
  ASSERT_NE(script, std::string::npos);
  EXPECT_LT(page.body.find("<head>"), script);
  EXPECT_LT(script, page.body.find("<title>"));
  EXPECT_EQ(page.body.find("Access-Control"), std::string::npos);

  RawReply js = request(port, "GET", "/app.js", good({"Origin: http://melodara.localhost"}));
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.body, "1;");
  EXPECT_EQ(request(port, "POST", "/app.js", good()).status, 405);
}

TEST(InjectPageScript, PlacesTheScriptWhereItRunsFirst) {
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
    EXPECT_EQ(out.substr(0, at), c.before) << c.html;
  }
}

TEST_F(ChannelTest, CommandsCarryJsonRawBodiesAndHeaders) {
  // A long header: percent-encoded Khmer lyrics take 9 bytes per character.
  std::string lyrics;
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

  RawReply empty = request(port, "POST", "/.mlq/invoke/echo", good({"Content-Type: application/json"}));
  EXPECT_EQ(nlohmann::json::parse(empty.body)["body"], nlohmann::json::object());

  std::string raw("\x00\x01\xff", 3);
  RawReply bytes = request(port, "POST", "/.mlq/invoke/raw", good({"Content-Type: application/octet-stream"}), raw);
  ASSERT_EQ(bytes.status, 200);
  EXPECT_NE(bytes.head.find("Content-Type: application/octet-stream"), std::string::npos);
  EXPECT_EQ(bytes.body, raw + "!");
}

TEST_F(ChannelTest, RepliesOfEveryKindAndFailures) {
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
  RawReply denied = request(port, "POST", "/.mlq/shell/window.close", good(), "{}");
  EXPECT_EQ(denied.status, 404);
  EXPECT_EQ(denied.body, "window.close not allowed");
}

TEST_F(ChannelTest, ServesSeveralRequestsOnOneConnection) {
  int fd = connect_to(port);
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
  ASSERT_TRUE(read_until("}}\n\n"));
  EXPECT_EQ(data.find("mlq-opened"), std::string::npos);
  EXPECT_NE(data.find(R"("payload":{"stage":"separating","progress":0.5})"), std::string::npos);

  RawReply unreg = request(port, "POST", "/.mlq/unlisten", good(), nlohmann::json{{"stream", stream}, {"id", id}}.dump());
  EXPECT_EQ(unreg.status, 200);
  EXPECT_FALSE(channel->emit("separate-progress", nullptr));

  RawReply stale = request(port, "POST", "/.mlq/listen", good(), R"({"stream":999999,"event":"x"})");
  EXPECT_EQ(stale.status, 422);
  ::close(fd);
}

}  // namespace
}  // namespace mlq::shell
