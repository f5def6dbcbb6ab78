/*
 * Builds and destroys Engine where SaveLocks is complete, as its unique_ptr requires.
 */
#include "lib/engine.hpp"

#include "lib/projects.hpp"

namespace mlq {

Engine::Engine() : project_saves(std::make_unique<SaveLocks>()) {}
Engine::~Engine() = default;

}  // namespace mlq
