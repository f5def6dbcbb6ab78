#pragma once
// Start-up: builds the window-shell application in a fixed order and runs its event loop.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/app_handle.hpp"
#include "lib/command.hpp"
#include "lib/shell.hpp"

namespace mlq {

// Exit status of a start-up failure.
inline constexpr int kStartupFailureStatus = 101;

// Starts the application on the native window shell and runs it until its window closes;
// returns the process exit status.
int run(int argc, char** argv);

struct RunOptions {
  ShellFactory shell;
  std::function<AppConfig()> make_context = generated_app_context;
  std::shared_ptr<const CommandJobs> jobs = std::make_shared<const CommandJobs>();
  std::size_t runtime_workers = 2;
};

// The same with a given shell, context maker and jobs (tests inject the in-process shell).
int run(const std::vector<std::string>& arguments, const RunOptions& options);

// The setup hook: hands the process arguments less the first to open_project_arguments.
void setup_hook(const AppHandle& app, const std::vector<std::string>& process_arguments);

// The single-instance callback: hands a second launch's arguments less the first over, its
// relative project paths taken against its working directory.
void second_instance_hook(const AppHandle& app, std::vector<std::string> arguments, const std::string& working_directory);

// Runs `make` on a thread of its own with an 8 MiB stack and waits for it. On failure writes
// the line to standard error and gives no value.
std::optional<AppConfig> create_context_on_own_thread(const std::function<AppConfig()>& make);

}  // namespace mlq
