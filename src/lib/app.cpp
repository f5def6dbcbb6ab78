/*
 * Starts the application: run registers hooks, plugins, the shared Engine and the command handler
 * on a shell builder, makes the context on a separate thread, builds, and then stays in the event
 * loop until it ends. Launch arguments, from this process or a second launch, lose their first
 * entry and go to open_project_arguments. The failures handled here print a line to standard error
 * and return kStartupFailureStatus; a launch handed over to a running instance returns 0.
 */
#include "lib/app.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <utility>

#include "lib/engine.hpp"
#include "lib/opened_files.hpp"
#include "lib/runtime.hpp"

namespace mlq {

namespace {

// The error text in create_context_on_own_thread spells out 8MiB, so change both together.
constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

// The check for empty is needed because erasing begin() of an empty vector is undefined.
std::vector<std::string> without_first(std::vector<std::string> arguments) {
  if (!arguments.empty()) arguments.erase(arguments.begin());
  return arguments;
}

struct ContextJob {
  const std::function<AppConfig()>* make;
  std::optional<AppConfig> result;
  std::string failure;
};

// Must not let an exception out, since one leaving a thread's start function ends the process. An
// unset result marks the failure for the waiting caller.
void* context_thread_main(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->result = (*job->make)();
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}

}  // namespace

void setup_hook(const AppHandle& app, const std::vector<std::string>& process_arguments) {
  open_project_arguments(app, without_first(process_arguments));
}

void second_instance_hook(const AppHandle& app, std::vector<std::string> arguments, const std::string& working_directory) {
  // The second launch's relative paths name files in its own folder, not in ours.
  open_project_arguments(app, without_first(std::move(arguments)), working_directory);
}

std::optional<AppConfig> create_context_on_own_thread(const std::function<AppConfig()>& make) {
  // The new thread writes into this local, so pthread_join has to come before the result is read
  // and before this function returns.
  ContextJob job{&make, std::nullopt, {}};
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) rc = pthread_attr_setstacksize(&attr, kContextStackSize);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // pthread functions return their error code and do not report it through errno, so strerror
    // takes rc.
    std::cerr << "unable to create thread with 8MiB stack: " << std::strerror(rc) << '\n';
    return std::nullopt;
  }
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::cerr << "the generated application context failed during its creation: " << job.failure << '\n';
    return std::nullopt;
  }
  return std::move(job.result);
}

int run(const std::vector<std::string>& arguments, const RunOptions& options) {
  if (!options.shell) {
    std::cerr << "building the application failed: no window shell\n";
    return kStartupFailureStatus;
  }
  std::unique_ptr<ShellBuilder> builder = options.shell();
  if (!builder) {
    std::cerr << "building the application failed: the window shell gave no builder\n";
    return kStartupFailureStatus;
  }
  builder->single_instance(second_instance_hook);
  builder->plugin(Plugin::dialog);
  builder->plugin(Plugin::opener);
  builder->manage(std::make_shared<Engine>());
  builder->setup([arguments](const AppHandle& app) { setup_hook(app, arguments); });

  // The runtime outlives the event loop: jobs still running when the window closes finish
  // before the process ends.
  Runtime runtime(options.runtime_workers);
  // Holds runtime by reference, so commands can be handled only while run is active; jobs is a
  // shared pointer and is copied.
  builder->invoke_handler([&runtime, jobs = options.jobs](const AppHandle& app, CommandRequest request) {
    return invoke_handler(CommandContext{app, &runtime, jobs}, std::move(request));
  });

  std::optional<AppConfig> context = create_context_on_own_thread(options.make_context);
  if (!context) return kStartupFailureStatus;

  BuildResult built = builder->build(*context);
  // Tested before built.app, so that a handed-over launch ends with 0 and is not reported as a
  // failed build.
  if (built.handed_over) return 0;
  if (!built.app) {
    std::cerr << "building the application failed: " << built.error << '\n';
    return kStartupFailureStatus;
  }
  return built.app->run();
}

int run(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  RunOptions options;
  options.shell = native_shell_factory();
  return run(arguments, options);
}

}  // namespace mlq
