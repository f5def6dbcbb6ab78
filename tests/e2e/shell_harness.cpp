// A stand-in application around the real window shell, for the end-to-end tests of the shell:
// a one-page asset table, a job that emits events from another thread on demand, and echoes of
// raw bodies and headers.
#include <algorithm>
#include <string>
#include <thread>

#include "shell/linux_shell.hpp"

namespace {

// Runs the window shell with a tiny page and three commands that exercise its channel. Page
// requests go to the assets callback, which answers from the two constants here. Calls from the
// page go to the commands callback, which answers through the request's reply and returns whether
// it knew the name. One command answers from a second thread after emitting events; the other two
// answer before the callback returns.
constexpr char kIndex[] = R"(<!doctype html>
<html lang="en"><head><meta charset="UTF-8"><title>Melodara</title></head>
<body><div id="root">harness</div><script type="module" src="/assets/app.js"></script></body></html>
)";
// Sets a flag on the page's window, visible once the module script has been served and run.
constexpr char kApp[] = "window.harnessLoaded = true;\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace mlq::shell;
  LinuxShell shell;
  ShellConfig config;
  config.app_name = "melodara-shell-harness";
  // Any path other than the script gets the index page, so this callback never returns an empty
  // optional. The minus one drops the literal's terminating zero from the served bytes.
  config.assets = [](std::string_view path) -> std::optional<Asset> {
    if (path == "/assets/app.js") return Asset{Bytes(kApp, kApp + sizeof kApp - 1), "text/javascript"};
    return Asset{Bytes(kIndex, kIndex + sizeof kIndex - 1), "text/html"};
  };
  config.commands = [&](CommandRequest req) {
    if (req.name == "emit_progress") {
      // The reply is copied into the thread because req is a by-value parameter that ends when the
      // callback returns. The shell is captured by reference. Progress runs 1/3, 2/3, 1, and the
      // reply follows the third event.
      std::thread([&shell, reply = req.reply] {
        for (int i = 1; i <= 3; ++i) shell.emit("separate-progress", {{"stage", "separating"}, {"progress", i / 3.0}});
        reply(nlohmann::json{{"sent", 3}});
      }).detach();
      return true;
    }
    if (req.name == "echo") {
      nlohmann::json out = {{"body", nullptr}, {"headers", nlohmann::json::object()}};
      // A JSON body comes back unchanged under "body". For a binary body only its byte count is
      // reported, under "raw", and "body" stays null.
      if (auto* j = std::get_if<nlohmann::json>(&req.body)) out["body"] = *j;
      else out["raw"] = std::get<Bytes>(req.body).size();
      // rfind with position 0 is a starts-with test, so only names beginning with lower-case "x-"
      // are echoed. The page's invoke lower-cases header names before sending.
      for (auto& [k, v] : req.headers)
        if (k.rfind("x-", 0) == 0) out["headers"][k] = v;
      req.reply(out);
      return true;
    }
    if (req.name == "reverse") {
      // A JSON body makes get_if return null, and the caller gets an error text. That still
      // returns true, since the command name was recognised.
      Bytes* b = std::get_if<Bytes>(&req.body);
      if (!b) {
        req.reply(ErrorText{"expected a binary body"});
        return true;
      }
      // Reverses the request's own buffer in place and moves it into the reply, so bytes 1 2 3
      // come back as 3 2 1.
      std::reverse(b->begin(), b->end());
      req.reply(std::move(*b));
      return true;
    }
    return false;
  };
  return shell.run(argc, argv, std::move(config));
}
