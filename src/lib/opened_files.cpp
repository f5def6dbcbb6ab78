#include "lib/opened_files.hpp"

#include <mutex>
#include <string_view>
#include <utility>

#include "lib/engine.hpp"
#include "models/utf8.hpp"

namespace mlq {

namespace {

bool is_utf8(std::string_view s) { return !models::utf8_fault(s).has_value(); }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

JobResult<std::string> check_project_path(std::string path) {
  if (path.find('\0') != std::string::npos) return JobError(kNotAProjectText);
  const std::size_t separator = path.find_last_of("/\\");
  const std::string_view component = std::string_view(path).substr(separator == std::string::npos ? 0 : separator + 1);
  const std::size_t dot = component.rfind('.');
  // No dot, or a dot only at the start (".mlq", ".."), means no extension.
  if (dot == std::string_view::npos || dot == 0) return JobError(kNotAProjectText);
  const std::string_view extension = component.substr(dot + 1);
  if (extension.size() != 3 || ascii_lower(extension[0]) != 'm' || ascii_lower(extension[1]) != 'l' ||
      ascii_lower(extension[2]) != 'q') {
    return JobError(kNotAProjectText);
  }
  return path;
}

void open_project_arguments(const AppHandle& app, const std::vector<std::string>& arguments) {
  std::vector<std::string> kept;
  for (const auto& argument : arguments) {
    if (!is_utf8(argument)) continue;  // cannot be a path the interface could use
    auto checked = check_project_path(argument);
    if (checked.ok()) kept.push_back(std::move(checked.value()));
  }
  if (kept.empty()) return;
  Engine& engine = app->engine();
  {
    std::lock_guard lock(engine.opened_paths_mutex);
    for (auto& path : kept) engine.opened_paths.push_back(std::move(path));
  }
  app->emit(kOpenedEvent, nullptr);
  if (Window* window = app->window(kMainWindow)) {
    window->unminimize();
    window->set_focus();
  }
}

std::vector<std::string> take_opened_files(Engine& engine) {
  std::lock_guard lock(engine.opened_paths_mutex);
  return std::exchange(engine.opened_paths, {});
}

}  // namespace mlq
