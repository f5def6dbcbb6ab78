/*
 * Runs an application shell without a real window system. The builder gathers the hooks, and its
 * build step either makes an app from them or passes the launch to the instance already registered
 * under the same identifier. A running app calls its setup hook, then the ready callback, then
 * executes posted closures on the thread that called run until a quit status is set. Other threads
 * reach it through its mutex-guarded queue, event list and window flag. The registry holds weak
 * references, so being registered does not keep an app alive.
 */
#include "lib/inproc_shell.hpp"

#include <chrono>
#include <future>
#include <utility>

#include "lib/engine.hpp"

namespace mlq {

// Gives null both for an identifier never claimed and for one whose app is gone. The returned
// pointer keeps the app alive while the caller uses it.
std::shared_ptr<InProcessApp> InProcessRegistry::running(const std::string& identifier) {
  std::lock_guard lock(mutex_);
  auto it = running_.find(identifier);
  return it == running_.end() ? nullptr : it->second.lock();
}

bool InProcessRegistry::claim(const std::string& identifier, const std::shared_ptr<InProcessApp>& app) {
  std::lock_guard lock(mutex_);
  // A new or expired entry locks to null and is taken over. Testing and storing under one lock
  // lets only one of two competing launches win.
  auto& slot = running_[identifier];
  if (slot.lock()) return false;
  slot = app;
  return true;
}

void InProcessRegistry::release(const std::string& identifier, const InProcessApp* app) {
  std::lock_guard lock(mutex_);
  auto it = running_.find(identifier);
  if (it == running_.end()) return;
  auto current = it->second.lock();
  // From the destructor the weak reference has already expired, so the entry reads as null and is
  // erased. An entry held by another live app stays, which matters when an app that lost its claim
  // is destroyed.
  if (!current || current.get() == app) running_.erase(it);
}

bool InProcessWindow::unminimize() {
  std::lock_guard lock(mutex_);
  requests_.emplace_back("unminimize");
  return true;
}

bool InProcessWindow::set_focus() {
  std::lock_guard lock(mutex_);
  requests_.emplace_back("set_focus");
  return true;
}

int InProcessWindow::unminimize_count() const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& r : requests_) n += r == "unminimize";
  return n;
}

int InProcessWindow::focus_count() const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& r : requests_) n += r == "set_focus";
  return n;
}

std::vector<std::string> InProcessWindow::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

InProcessApp::InProcessApp(std::shared_ptr<Engine> engine, SetupHook setup, CommandHandler handler,
                           SecondInstanceCallback second_instance, std::shared_ptr<InProcessRegistry> registry,
                           AppConfig config, std::function<void(const std::shared_ptr<InProcessApp>&)> on_ready)
    : engine_(std::move(engine)),
      setup_(std::move(setup)),
      handler_(std::move(handler)),
      second_instance_(std::move(second_instance)),
      registry_(std::move(registry)),
      config_(std::move(config)),
      on_ready_(std::move(on_ready)) {}

// Covers an app that was built but never run; after a completed run the entry is normally gone
// already.
InProcessApp::~InProcessApp() {
  if (registry_) registry_->release(config_.identifier, this);
}

int InProcessApp::run() {
  // Holds the app alive for the whole loop even if every other owner lets go. It requires the app
  // to be owned by a shared_ptr.
  auto self = shared_from_this();
  if (setup_) setup_(self);
  if (on_ready_) on_ready_(self);
  std::unique_lock lock(mutex_);
  for (;;) {
    // The condition is tested before sleeping, so work posted or a quit requested during setup is
    // not missed.
    wake_.wait(lock, [this] { return exit_status_.has_value() || !posted_.empty(); });
    // Queued work goes before the exit status: with two closures waiting when quit is called, both
    // still run, as does anything they post themselves.
    if (!posted_.empty()) {
      auto work = std::move(posted_.front());
      posted_.pop_front();
      // The closure runs unlocked because it may call post, emit or quit, which take this same
      // mutex.
      lock.unlock();
      work();
      lock.lock();
      continue;
    }
    break;
  }
  const int status = *exit_status_;
  lock.unlock();
  // Releasing here, not just in the destructor, lets a new launch claim the identifier while a
  // test still holds the finished app.
  if (registry_) registry_->release(config_.identifier, this);
  return status;
}

bool InProcessApp::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), payload});
  return true;
}

Window* InProcessApp::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  // The pointer refers to a member and lives as long as the app. Removing the window only makes
  // later lookups give null; the recorded requests remain readable.
  return has_window_ && label == config_.window.label ? &window_ : nullptr;
}

void InProcessApp::remove_window() {
  std::lock_guard lock(mutex_);
  has_window_ = false;
}

bool InProcessApp::call(CommandRequest request) {
  if (!handler_) return false;
  return handler_(shared_from_this(), std::move(request));
}

std::optional<Reply> InProcessApp::call_and_wait(CommandRequest request, int timeout_ms) {
  // The promise is shared with the reply closure because a reply may arrive after the wait has
  // timed out and this function has returned.
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  request.reply = ReplyChannel([promise](Reply reply) { promise->set_value(std::move(reply)); });
  if (!call(std::move(request))) return std::nullopt;
  if (future.wait_for(std::chrono::milliseconds(timeout_ms)) != std::future_status::ready) return std::nullopt;
  return future.get();
}

void InProcessApp::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(work));
  }
  // Notifying after the lock is released lets the woken loop take the mutex at once.
  wake_.notify_all();
}

void InProcessApp::quit(int status) {
  {
    std::lock_guard lock(mutex_);
    // The first status wins: quit(3) followed by quit(0) ends the run with 3.
    if (!exit_status_) exit_status_ = status;
  }
  wake_.notify_all();
}

std::vector<RecordedEvent> InProcessApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void InProcessApp::second_launch(std::vector<std::string> arguments, std::string working_directory) {
  // The callback runs on the running instance's event-loop thread.
  std::weak_ptr<InProcessApp> weak = weak_from_this();
  // The closure sits in the app's own queue, so a strong reference would form a cycle and keep an
  // app whose loop never runs alive forever. It is mutable so that the captured strings can be
  // moved out.
  post([weak, arguments = std::move(arguments), working_directory = std::move(working_directory)]() mutable {
    if (auto self = weak.lock(); self && self->second_instance_) {
      self->second_instance_(self, std::move(arguments), std::move(working_directory));
    }
  });
}

namespace {

class InProcessBuilder final : public ShellBuilder {
 public:
  explicit InProcessBuilder(InProcessShellOptions options) : options_(std::move(options)) {}

  void single_instance(SecondInstanceCallback callback) override {
    log("single_instance");
    second_instance_ = std::move(callback);
  }
  void plugin(Plugin plugin) override { log(plugin == Plugin::dialog ? "plugin:dialog" : "plugin:opener"); }
  void manage(std::shared_ptr<Engine> engine) override {
    log("manage");
    engine_ = std::move(engine);
  }
  void setup(SetupHook hook) override {
    log("setup");
    setup_ = std::move(hook);
  }
  void invoke_handler(CommandHandler handler) override {
    log("invoke_handler");
    handler_ = std::move(handler);
  }

  // A forced error comes first, then the check for an engine, and only then the search for a
  // running instance. Without a single-instance callback there is neither search nor claim, so
  // such apps can coexist under one identifier.
  BuildResult build(const AppConfig& context) override {
    log("build");
    if (options_.build_error) return {nullptr, false, *options_.build_error};
    if (!engine_) return {nullptr, false, "no managed state"};
    if (second_instance_) {
      if (auto running = options_.registry->running(context.identifier)) {
        // This only queues the launch; the running instance handles it when its loop gets there.
        // The result has no app but is marked as forwarded, with no error text.
        running->second_launch(options_.launch_arguments, options_.working_directory);
        return {nullptr, true, {}};
      }
    }
    auto app = std::make_shared<InProcessApp>(engine_, setup_, handler_, second_instance_, options_.registry, context,
                                              options_.on_ready);
    // The search above and this claim lock the registry separately, so another launch may have
    // registered in between. The claim decides, and the losing app is dropped on return.
    if (second_instance_ && !options_.registry->claim(context.identifier, app)) {
      return {nullptr, false, "another instance claimed the application identifier"};
    }
    return {app, false, {}};
  }

 private:
  void log(const char* step) {
    if (options_.steps) options_.steps->emplace_back(step);
  }

  InProcessShellOptions options_;
  SecondInstanceCallback second_instance_;
  std::shared_ptr<Engine> engine_;
  SetupHook setup_;
  CommandHandler handler_;
};

}  // namespace

ShellFactory in_process_shell_factory(InProcessShellOptions options) {
  // Each builder gets its own copy of the options, but the registry and the step list are shared
  // pointers, so all builders from one factory use the same ones.
  return [options] { return std::unique_ptr<ShellBuilder>(new InProcessBuilder(options)); };
}

}  // namespace mlq
