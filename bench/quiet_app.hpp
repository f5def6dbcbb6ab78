#pragma once
// The application handle the benchmarks hand to jobs: an engine of its own, events dropped.

#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/app_handle.hpp"
#include "lib/engine.hpp"

namespace mlq::bench {

class QuietApp : public AppContext {
 public:
  Engine& engine() override { return engine_; }
  bool emit(std::string_view, const nlohmann::ordered_json&) override { return true; }

 private:
  Engine engine_;
};

}  // namespace mlq::bench
