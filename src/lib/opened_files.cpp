/*
 * Filters launch arguments down to project paths, queues them in the engine and tells the
 * interface to come and fetch them. The queue has its own mutex, held just while paths are added
 * or taken.
 */
#include "lib/opened_files.hpp"

#include <mutex>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "lib/command.hpp"
#include "lib/engine.hpp"

namespace mlq {

namespace {

// Works on ASCII letters alone, so the result does not depend on the locale.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

JobResult<std::string> check_project_path(std::string path) {
  if (path.find('\0') != std::string::npos) return JobError(kNotAProjectText);
  const std::size_t separator = path.find_last_of("/\\");
  // Only the last component is searched for a dot: "a.b/song.MLQ" yields "song.MLQ" and extension
  // "MLQ", while "dir.mlq/song" has none and is refused.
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

void open_project_arguments(const AppHandle& app, const std::vector<std::string>& arguments,
                            const std::string& working_folder) {
  if (arguments.empty()) return;
  std::vector<std::string> kept;
  nlohmann::json refused = nlohmann::json::array();
  for (const auto& argument : arguments) {
    auto checked = is_utf8(argument) ? check_project_path(argument) : JobResult<std::string>(JobError(kNotAProjectText));
    if (!checked.ok()) {
      refused.push_back(utf8_lossy(argument));  // other bytes shown as U+FFFD
      continue;
    }
    std::string path = std::move(checked.value());
    // An accepted path is never empty, so front() is valid. "/work" and "a.mlq" give
    // "/work/a.mlq"; a folder ending in "/" gets no second one.
    if (!working_folder.empty() && path.front() != '/')
      path = working_folder + (working_folder.back() == '/' ? "" : "/") + path;
    kept.push_back(std::move(path));
  }
  Engine& engine = app->engine();
  if (!kept.empty()) {
    // The paths are stored before the event goes out, so an interface that reacts at once finds
    // them.
    std::lock_guard lock(engine.opened_paths_mutex);
    for (auto& path : kept) engine.opened_paths.push_back(std::move(path));
  }
  app->emit(kOpenedEvent, refused.empty() ? nlohmann::json(nullptr) : nlohmann::json{{"refused", refused}});
  if (Window* window = app->window(kMainWindow)) {
    window->unminimize();
    window->set_focus();
  }
}

std::vector<std::string> take_opened_files(Engine& engine) {
  std::lock_guard lock(engine.opened_paths_mutex);
  // Swapping in an empty list under the lock hands each path out once; a path added later waits
  // for the next call.
  return std::exchange(engine.opened_paths, {});
}

}  // namespace mlq
