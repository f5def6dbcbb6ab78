#pragma once
// Project files handed to the application: paths ending in ".mlq" given on the command line or
// to a second launch are collected in the Engine, announced with "mlq-opened", and fetched by
// the interface with `opened_files`.

#include <string>
#include <vector>

#include "lib/app_handle.hpp"
#include "lib/job.hpp"

namespace mlq {

struct Engine;

inline constexpr const char* kNotAProjectText = "Melodara projects end in .mlq";
inline constexpr const char* kOpenedEvent = "mlq-opened";
inline constexpr const char* kMainWindow = "main";

// Accepts a path whose final component ("/" and "\" delimit components) has the extension
// "mlq" in any ASCII case, and gives it back unchanged; else "Melodara projects end in .mlq".
// A path holding a NUL byte is refused too: the operating system would cut it short there.
JobResult<std::string> check_project_path(std::string path);

// Keeps, in order, the arguments that are project paths (and valid UTF-8), a relative one taken
// against `working_folder` when one is given (a second launch's own folder: the running instance
// has another). When any argument is given, appends the kept paths to the Engine's list, emits
// "mlq-opened" and asks the window "main" to leave the minimised state and take the focus.
// The event's payload is null when every argument was kept, else {"refused": [...]}: the
// arguments that are not project files, as given (bytes that are not UTF-8 shown as U+FFFD), for
// the interface to name. No arguments: does nothing.
void open_project_arguments(const AppHandle& app, const std::vector<std::string>& arguments,
                            const std::string& working_folder = {});

// Moves the whole list of received paths out of the Engine, leaving it empty.
std::vector<std::string> take_opened_files(Engine& engine);

}  // namespace mlq
