#pragma once
// What the start-up and the commands need of the window shell: a builder that takes the
// single-instance guard, the dialog and opener plugins, the managed Engine, the setup hook and
// the command handler, then builds the application from the generated context; the built
// application runs its event loop. Implementations: the native window shell, and the
// in-process shell that tests drive directly.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/app_handle.hpp"
#include "lib/command.hpp"
#include "lib/embedded.hpp"

namespace mlq {

struct Engine;

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Melodara";
  int width = 1440;
  int height = 900;
  int min_width = 1100;
  int min_height = 700;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool visible = true;
  bool focused = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool shell_file_drop = false;  // dropped files reach the page as ordinary drag-and-drop
  bool private_browsing = false;
  bool zoom_hotkeys = false;
};

// The application context: configuration, window, permissions and embedded assets. Immutable.
struct AppConfig {
  std::string product_name = "Melodara";
  std::string package_name = "melodara";
  std::string version = "0.1.0";
  std::string identifier = "org.melodara.app";
  WindowConfig window;
  // The window-shell permissions granted to the window "main".
  std::vector<std::string> permissions;
  std::span<const EmbeddedFile> assets;
};

// Builds the application context from the compiled-in configuration and asset table.
AppConfig generated_app_context();

enum class Plugin { dialog, opener };

using SecondInstanceCallback =
    std::function<void(const AppHandle& app, std::vector<std::string> arguments, std::string working_directory)>;
using SetupHook = std::function<void(const AppHandle& app)>;
// Called with each command request on the thread that receives it; returns whether the name
// was a command (the shell rejects the call itself when not).
using CommandHandler = std::function<bool(const AppHandle& app, CommandRequest request)>;

class ShellApp {
 public:
  virtual ~ShellApp() = default;
  virtual AppHandle handle() = 0;
  // Runs the event loop until the application quits; gives the exit status.
  virtual int run() = 0;
};

struct BuildResult {
  std::shared_ptr<ShellApp> app;  // set on success
  bool handed_over = false;       // another instance runs and received the arguments
  std::string error;              // why the build failed, when neither of the above
};

class ShellBuilder {
 public:
  virtual ~ShellBuilder() = default;
  virtual void single_instance(SecondInstanceCallback callback) = 0;
  virtual void plugin(Plugin plugin) = 0;
  virtual void manage(std::shared_ptr<Engine> engine) = 0;
  virtual void setup(SetupHook hook) = 0;
  virtual void invoke_handler(CommandHandler handler) = 0;
  virtual BuildResult build(const AppConfig& context) = 0;
};

using ShellFactory = std::function<std::unique_ptr<ShellBuilder>()>;

// The native window shell of this platform.
ShellFactory native_shell_factory();

}  // namespace mlq
