// The application's window shell on Linux: the builder that start-up fills in, over LinuxShell.
#include <fstream>
#include <iterator>
#include <sstream>

#include "lib/assets.hpp"
#include "lib/command.hpp"
#include "lib/engine.hpp"
#include "lib/shell.hpp"
#include "shell/linux_shell.hpp"

namespace mlq {

namespace {

// Names are compared whole; there are no patterns or prefixes.
bool granted(const AppConfig& context, std::string_view permission) {
  for (const auto& p : context.permissions)
    if (p == permission) return true;
  return false;
}

// This process's own argument vector, as the operating system holds it.
std::vector<std::string> process_arguments() {
  // The kernel ends each argument with a zero byte, so "melodara\0a.mlq\0" gives two entries and
  // an empty argument is kept as an empty string. If the file cannot be read, the list is empty.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '\0') {
      args.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  }
  return args;
}

// A command request of the channel as the command layer takes it, replies going back 1:1.
CommandRequest to_command_request(shell::CommandRequest in) {
  CommandRequest out;
  out.name = std::move(in.name);
  // The channel and the command layer use different JSON types, so a JSON body crosses as text;
  // bytes are moved over as they are.
  if (auto* j = std::get_if<nlohmann::json>(&in.body))
    out.body = Json::parse(j->dump());
  else
    out.body = std::move(std::get<shell::Bytes>(in.body));
  for (auto& [name, value] : in.headers) out.headers.push_back(Header{std::move(name), std::move(value)});
  // The lambda takes over the channel's reply function and turns each of the three reply kinds
  // into the channel's own type. JSON goes on as text and is not parsed again.
  out.reply = ReplyChannel([reply = std::move(in.reply)](Reply r) {
    if (auto* j = std::get_if<JsonReply>(&r))
      reply(shell::JsonText{std::move(j->text)});
    else if (auto* b = std::get_if<Bytes>(&r))
      reply(std::move(*b));
    else
      reply(shell::ErrorText{std::move(std::get<ErrorReply>(r).text)});
  });
  return out;
}

class NativeApp;

class NativeWindow final : public Window {
 public:
  NativeWindow(shell::LinuxShell& shell, std::string label) : shell_(shell), label_(std::move(label)) {}
  // The shell only queues the request, so true means that it was passed on, not that the window
  // has changed.
  bool unminimize() override {
    shell_.unminimize_window(label_);
    return true;
  }
  bool set_focus() override {
    shell_.focus_window(label_);
    return true;
  }

 private:
  // Not owned: the shell has to outlive this window.
  shell::LinuxShell& shell_;
  std::string label_;
};

// Owns the shell, the engine and the one window, and is itself the handle the hooks receive. It
// must live in a shared_ptr, because handle() and connect() use shared_from_this().
class NativeApp final : public ShellApp, public AppContext, public std::enable_shared_from_this<NativeApp> {
 public:
  NativeApp(std::unique_ptr<shell::LinuxShell> shell, shell::ShellConfig config, std::shared_ptr<Engine> engine)
      : shell_(std::move(shell)), config_(std::move(config)), engine_(std::move(engine)),
        window_(*shell_, config_.window_label) {}

  AppHandle handle() override { return shared_from_this(); }
  Engine& engine() override { return *engine_; }
  bool emit(std::string_view event, const nlohmann::ordered_json& payload) override { return shell_->emit(event, payload); }
  // The app keeps ownership of the window. The result is null for another label and until the
  // browser's page has been attached.
  Window* window(std::string_view label) override { return shell_->has_window(label) ? &window_ : nullptr; }

  int run() override {
    // The configuration is given away, so run() is for a single call, after connect() has put the
    // hooks in. The window keeps its own copy of the label.
    shell::ShellConfig config = std::move(config_);
    return shell_->run(std::move(config));
  }

  // Fills in the hooks that need the handle; called once the app is owned by a shared_ptr.
  void connect(SetupHook setup, CommandHandler handler, SecondInstanceCallback second_instance) {
    // The hooks end up inside the shell, which this app owns; a strong reference in them would
    // keep the app alive forever.
    std::weak_ptr<NativeApp> weak = shared_from_this();
    config_.setup = [weak, setup] {
      if (auto app = weak.lock(); app && setup) setup(app);
    };
    config_.second_instance = [weak, second_instance](std::vector<std::string> argv, std::string cwd) {
      if (auto app = weak.lock(); app && second_instance) second_instance(app, std::move(argv), std::move(cwd));
    };
    config_.commands = [weak, handler](shell::CommandRequest request) {
      auto app = weak.lock();
      // False tells the channel that nobody took the command, either because the app is gone or
      // because no handler was set.
      if (!app || !handler) return false;
      return handler(app, to_command_request(std::move(request)));
    };
  }

 private:
  std::unique_ptr<shell::LinuxShell> shell_;
  shell::ShellConfig config_;
  std::shared_ptr<Engine> engine_;
  // Declared last, so it is built after the shell and the configuration it reads, and destroyed
  // before the shell it refers to.
  NativeWindow window_;
};

// Collects the parts in whatever order they are given; build() reads them all, and only the engine
// is required.
class NativeShellBuilder final : public ShellBuilder {
 public:
  void single_instance(SecondInstanceCallback callback) override { second_instance_ = std::move(callback); }
  void plugin(Plugin plugin) override {
    if (plugin == Plugin::dialog) dialogs_ = true;
    if (plugin == Plugin::opener) opener_ = true;
  }
  void manage(std::shared_ptr<Engine> engine) override { engine_ = std::move(engine); }
  void setup(SetupHook hook) override { setup_ = std::move(hook); }
  void invoke_handler(CommandHandler handler) override { handler_ = std::move(handler); }

  BuildResult build(const AppConfig& context) override {
    // Checked before the claim, so a build without an engine neither becomes the running instance
    // nor disturbs one.
    if (!engine_) return {nullptr, false, "no managed state"};
    auto shell = std::make_unique<shell::LinuxShell>();
    std::string error;
    // The claim is made here rather than in run(), so a second launch ends before an app is
    // created. The guard stays in the shell that the app then takes over.
    switch (shell->claim_instance(context.identifier, process_arguments(), &error)) {
      case shell::InstanceStart::handed_over: return {nullptr, true, {}};
      case shell::InstanceStart::failed: return {nullptr, false, error};
      case shell::InstanceStart::primary: break;
    }
    shell::ShellConfig config;
    config.app_name = context.identifier;
    config.window_label = context.window.label;
    config.width = context.window.width;
    config.height = context.window.height;
    config.min_width = context.window.min_width;
    config.min_height = context.window.min_height;
    // What the page may use: the plugins that were added, as far as its grant allows.
    config.services = {"window.resized"};
    // Adding the plugin is not enough: the page also needs the permission, and without either the
    // service is left off the list.
    if (dialogs_ && granted(context, "dialog:default")) {
      config.services.push_back("dialog.open");
      config.services.push_back("dialog.save");
    }
    if (opener_ && granted(context, "opener:allow-reveal-item-in-dir"))
      config.services.push_back("opener.reveal_item_in_dir");
    // The lambda outlives this call, so it holds its own table instead of a reference into
    // context.
    auto table = context.assets;
    config.assets = [table](std::string_view path) -> std::optional<shell::Asset> {
      auto asset = serve_asset(table, path);
      if (!asset) return std::nullopt;
      return shell::Asset{std::move(asset->body), std::move(asset->mime)};
    };
    auto app = std::make_shared<NativeApp>(std::move(shell), std::move(config), engine_);
    // Done after make_shared(), because shared_from_this() throws while the constructor is still
    // running.
    app->connect(setup_, handler_, second_instance_);
    return {app, false, {}};
  }

 private:
  SecondInstanceCallback second_instance_;
  SetupHook setup_;
  CommandHandler handler_;
  std::shared_ptr<Engine> engine_;
  bool dialogs_ = false;
  bool opener_ = false;
};

}  // namespace

ShellFactory native_shell_factory() {
  return [] { return std::unique_ptr<ShellBuilder>(new NativeShellBuilder()); };
}

}  // namespace mlq
