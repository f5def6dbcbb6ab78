#pragma once
// The application handle that jobs receive: a cheap, shareable way to reach the managed Engine
// and to emit events to the interface. The window shell supplies the implementation.

#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mlq {

struct Engine;

class AppContext {
 public:
  virtual ~AppContext() = default;
  virtual Engine& engine() = 0;
  // Sends an event with a JSON payload to the interface. Failures are reported as false and are
  // ignored by callers.
  virtual bool emit(std::string_view event, const nlohmann::json& payload) = 0;
};

using AppHandle = std::shared_ptr<AppContext>;

}  // namespace mlq
