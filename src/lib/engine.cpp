#include "lib/engine.hpp"

namespace mlq {

Engine::Engine() = default;
Engine::~Engine() = default;

}  // namespace mlq
