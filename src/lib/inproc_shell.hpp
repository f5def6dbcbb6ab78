#pragma once
// A window shell that lives entirely in the process, for tests: commands are delivered by
// calling `call` (the caller's thread is the receiving thread), events are recorded, the window
// "main" counts the requests it gets, and the event loop runs posted closures until `quit`.
// Instances built with the same registry and identifier act as one single-instance group.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/shell.hpp"

namespace mlq {

class InProcessApp;

// Stands for the system-wide mechanism by which a second launch finds the running instance.
class InProcessRegistry {
 public:
  std::shared_ptr<InProcessApp> running(const std::string& identifier);
  bool claim(const std::string& identifier, const std::shared_ptr<InProcessApp>& app);
  void release(const std::string& identifier, const InProcessApp* app);

 private:
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<InProcessApp>> running_;
};

struct RecordedEvent {
  std::string name;
  nlohmann::ordered_json payload;
};

class InProcessWindow final : public Window {
 public:
  bool unminimize() override;
  bool set_focus() override;
  int unminimize_count() const;
  int focus_count() const;
  std::vector<std::string> requests() const;  // "unminimize", "set_focus" in order

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

class InProcessApp final : public ShellApp, public AppContext, public std::enable_shared_from_this<InProcessApp> {
 public:
  InProcessApp(std::shared_ptr<Engine> engine, SetupHook setup, CommandHandler handler,
               SecondInstanceCallback second_instance, std::shared_ptr<InProcessRegistry> registry, AppConfig config,
               std::function<void(const std::shared_ptr<InProcessApp>&)> on_ready);
  ~InProcessApp() override;

  // ShellApp
  AppHandle handle() override { return shared_from_this(); }
  int run() override;

  // AppContext
  Engine& engine() override { return *engine_; }
  bool emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  Window* window(std::string_view label) override;

  // Test driving.
  // Delivers a command as the web view would; gives the handler's flag.
  bool call(CommandRequest request);
  // Delivers a command and waits (up to a few seconds) for its reply; absent when the name is
  // not a command or no reply came.
  std::optional<Reply> call_and_wait(CommandRequest request, int timeout_ms = 10000);
  void post(std::function<void()> work);
  void quit(int status);
  void remove_window();
  InProcessWindow& main_window() { return window_; }
  std::vector<RecordedEvent> events() const;
  const AppConfig& config() const { return config_; }
  // Hands a launch's arguments to this instance as the single-instance guard would.
  void second_launch(std::vector<std::string> arguments, std::string working_directory);

 private:
  std::shared_ptr<Engine> engine_;
  SetupHook setup_;
  CommandHandler handler_;
  SecondInstanceCallback second_instance_;
  std::shared_ptr<InProcessRegistry> registry_;
  AppConfig config_;
  std::function<void(const std::shared_ptr<InProcessApp>&)> on_ready_;
  InProcessWindow window_;
  bool has_window_ = true;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> posted_;
  std::optional<int> exit_status_;
  std::vector<RecordedEvent> events_;
};

struct InProcessShellOptions {
  std::shared_ptr<InProcessRegistry> registry = std::make_shared<InProcessRegistry>();
  // Called on the event loop's thread once the setup hook has run.
  std::function<void(const std::shared_ptr<InProcessApp>&)> on_ready;
  // When set, build() fails with this text.
  std::optional<std::string> build_error;
  // What this launch forwards to a running instance (the real shell reads them from the
  // operating system).
  std::vector<std::string> launch_arguments;
  std::string working_directory;
  // When set, the builder writes the name of each step it is given, in order.
  std::shared_ptr<std::vector<std::string>> steps;
};

ShellFactory in_process_shell_factory(InProcessShellOptions options);

}  // namespace mlq
