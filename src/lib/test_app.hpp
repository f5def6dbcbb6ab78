/*
 * Code under test reaches this object as its AppContext: emit appends to a log under a mutex and
 * then calls on_event, and take_events moves the log out, leaving it empty.
 */
#pragma once
// An application handle for tests: its own Engine, and every emitted event recorded.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/app_handle.hpp"
#include "lib/engine.hpp"

namespace mlq::testing {

struct Event {
  std::string name;
  nlohmann::ordered_json payload;
};

class TestApp : public AppContext {
 public:
  Engine& engine() override { return engine_; }
  bool emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload});
    // Runs with mutex_ held, so the callback must not call emit or take_events on this app; the
    // event reference is good for the call.
    if (on_event) on_event(events_.back());
    return true;
  }
  std::vector<Event> take_events() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }
  std::function<void(const Event&)> on_event;

 private:
  Engine engine_;
  std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace mlq::testing
