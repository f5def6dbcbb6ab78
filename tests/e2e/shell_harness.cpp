// A stand-in application around the real window shell, for the end-to-end tests of the shell:
// a one-page asset table and a few commands that behave like the application's own
// (opened_files with the .mlq hand-over, a job that emits events from a pool thread, echoes).
#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/linux_shell.hpp"

namespace {

constexpr char kIndex[] = R"(<!doctype html>
<html lang="en"><head><meta charset="UTF-8"><title>Melodara</title></head>
<body><div id="root">harness</div><script type="module" src="/assets/app.js"></script></body></html>
)";
constexpr char kApp[] = "window.harnessLoaded = true;\n";

bool is_project(const std::string& p) {
  std::string name = p.substr(p.find_last_of("/\\") == std::string::npos ? 0 : p.find_last_of("/\\") + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.size() - dot != 4) return false;
  std::string ext = name.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == "mlq";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mlq::shell;
  LinuxShell shell;
  std::mutex mutex;
  std::vector<std::string> opened;
  auto open_arguments = [&](const std::vector<std::string>& args) {
    std::vector<std::string> kept;
    for (std::size_t i = 1; i < args.size(); ++i)
      if (is_project(args[i])) kept.push_back(args[i]);
    if (kept.empty()) return;
    {
      std::lock_guard lock(mutex);
      opened.insert(opened.end(), kept.begin(), kept.end());
    }
    shell.emit("mlq-opened", nullptr);
    shell.show_window("main");
  };

  ShellConfig config;
  config.app_name = "melodara-shell-harness";
  config.assets = [](std::string_view path) -> std::optional<Asset> {
    if (path == "/assets/app.js") return Asset{Bytes(kApp, kApp + sizeof kApp - 1), "text/javascript"};
    return Asset{Bytes(kIndex, kIndex + sizeof kIndex - 1), "text/html"};
  };
  config.commands = [&](CommandRequest req) {
    if (req.name == "opened_files") {
      std::lock_guard lock(mutex);
      req.reply(nlohmann::json(std::exchange(opened, {})));
      return true;
    }
    if (req.name == "emit_progress") {
      std::thread([&shell, reply = req.reply] {
        for (int i = 1; i <= 3; ++i) shell.emit("separate-progress", {{"stage", "separating"}, {"progress", i / 3.0}});
        reply(nlohmann::json{{"sent", 3}});
      }).detach();
      return true;
    }
    if (req.name == "echo") {
      nlohmann::json out = {{"body", nullptr}, {"headers", nlohmann::json::object()}};
      if (auto* j = std::get_if<nlohmann::json>(&req.body)) out["body"] = *j;
      else out["raw"] = std::get<Bytes>(req.body).size();
      for (auto& [k, v] : req.headers)
        if (k.rfind("x-", 0) == 0) out["headers"][k] = v;
      req.reply(out);
      return true;
    }
    if (req.name == "reverse") {
      Bytes* b = std::get_if<Bytes>(&req.body);
      if (!b) {
        req.reply(ErrorText{"expected a binary body"});
        return true;
      }
      std::reverse(b->begin(), b->end());
      req.reply(std::move(*b));
      return true;
    }
    return false;
  };
  std::vector<std::string> args(argv, argv + argc);
  config.setup = [&] { open_arguments(args); };
  config.second_instance = [&](std::vector<std::string> a, std::string) { open_arguments(a); };
  return shell.run(argc, argv, std::move(config));
}
