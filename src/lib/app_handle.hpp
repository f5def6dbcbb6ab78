#pragma once
// The application handle that jobs receive: a cheap, shareable way to reach the managed Engine
// and to emit events to the interface. The window shell supplies the implementation.

#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mlq {

struct Engine;

// A window of the application, as far as the commands need it. Failures are reported as false
// and ignored by callers.
class Window {
 public:
  virtual ~Window() = default;
  virtual bool unminimize() = 0;
  virtual bool set_focus() = 0;
};

class AppContext {
 public:
  virtual ~AppContext() = default;
  virtual Engine& engine() = 0;
  // Sends an event with a JSON payload to the interface, its members in the order given.
  // Failures are reported as false and are ignored by callers.
  virtual bool emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  // The window with this label, or nullptr when there is none.
  virtual Window* window(std::string_view /*label*/) { return nullptr; }
};

using AppHandle = std::shared_ptr<AppContext>;

}  // namespace mlq
