/*
 * Runs the start-up code against the in-process shell, which records registration steps, events
 * and window requests in place of a native window. run blocks in the event loop, so a test does
 * its work in on_ready, or beside a loop on a second thread, and ends the loop with quit, whose
 * argument becomes the exit status. The tests cover the order of start-up, launches with and
 * without projects, the hand-over between two instances, failure messages and the thread that
 * makes the context.
 */
#include "lib/app.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "lib/engine.hpp"
#include "lib/inproc_shell.hpp"

namespace mlq {
namespace {

// "none" stands for a missing reply, which keeps it apart from a JSON null, given as "null".
std::string reply_text(const std::optional<Reply>& reply) {
  if (!reply) return "none";
  if (auto* json = std::get_if<JsonReply>(&*reply)) return json->text;
  if (auto* error = std::get_if<ErrorReply>(&*reply)) return "error:" + error->text;
  return "bytes";
}

CommandRequest request(std::string name) { return CommandRequest{std::move(name), Json::object(), {}, {}}; }

TEST(Run, BuildsInOrderAndHandsOverTheLaunchArguments) {
  InProcessShellOptions shell;
  shell.steps = std::make_shared<std::vector<std::string>>();
  std::string first, second, cancel;
  std::vector<RecordedEvent> events;
  std::vector<std::string> window_requests;
  AppConfig seen;
  // Runs while the loop is alive and copies what it sees into locals, because the checks come
  // after run has returned.
  shell.on_ready = [&](const std::shared_ptr<InProcessApp>& app) {
    seen = app->config();
    events = app->events();
    window_requests = app->main_window().requests();
    first = reply_text(app->call_and_wait(request("opened_files")));
    // Asking again gives [] because reading the list empties it.
    second = reply_text(app->call_and_wait(request("opened_files")));
    cancel = reply_text(app->call_and_wait(request("cancel_separate")));
    // Command names are case-sensitive, so "Align" is not taken.
    EXPECT_FALSE(app->call(request("Align")));
    app->quit(0);
  };
  RunOptions options;
  options.shell = in_process_shell_factory(shell);
  // Adds its own entry to the shell's list of steps, which shows that the context is made after
  // the registrations and before the build.
  options.make_context = [steps = shell.steps] {
    steps->push_back("context");
    return generated_app_context();
  };
  // The program path is never a project, even when it ends in .mlq.
  EXPECT_EQ(run({"/opt/melodara.mlq", "Demo.MLQ", "notes.txt"}, options), 0);
  EXPECT_EQ(*shell.steps, (std::vector<std::string>{"single_instance", "plugin:dialog", "plugin:opener", "manage", "setup",
                                                    "invoke_handler", "context", "build"}));
  // notes.txt is left out and Demo.MLQ kept, so the extension is compared without regard to case.
  EXPECT_EQ(first, R"(["Demo.MLQ"])");
  EXPECT_EQ(second, "[]");
  EXPECT_EQ(cancel, "null");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "mlq-opened");
  EXPECT_EQ(window_requests, (std::vector<std::string>{"unminimize", "set_focus"}));
  EXPECT_EQ(seen.product_name, "Melodara");
  EXPECT_EQ(seen.version, "0.1.0");
  EXPECT_EQ(seen.window.label, "main");
  EXPECT_EQ(seen.window.width, 1440);
  EXPECT_EQ(seen.window.min_height, 700);
  EXPECT_FALSE(seen.assets.empty());
}

TEST(Run, LaunchWithoutProjectsEmitsNothing) {
  InProcessShellOptions shell;
  // 99 differs from the expected 0, so the test fails if on_ready never runs.
  std::size_t events = 99;
  std::size_t requests = 99;
  shell.on_ready = [&](const std::shared_ptr<InProcessApp>& app) {
    events = app->events().size();
    requests = app->main_window().requests().size();
    app->quit(0);
  };
  RunOptions options;
  options.shell = in_process_shell_factory(shell);
  EXPECT_EQ(run({"melodara"}, options), 0);
  EXPECT_EQ(events, 0u);
  EXPECT_EQ(requests, 0u);
}

TEST(Run, SecondLaunchHandsItsArgumentsToTheRunningInstanceAndExitsZero) {
  auto registry = std::make_shared<InProcessRegistry>();
  std::promise<std::shared_ptr<InProcessApp>> ready;
  InProcessShellOptions first_shell;
  first_shell.registry = registry;
  first_shell.on_ready = [&](const std::shared_ptr<InProcessApp>& app) { ready.set_value(app); };
  RunOptions first_options;
  first_options.shell = in_process_shell_factory(first_shell);
  // The first instance needs its own thread, as run does not return until quit(7) below. The ready
  // promise passes its app to this thread once on_ready is called.
  std::thread first([&] { EXPECT_EQ(run({"melodara"}, first_options), 7); });
  auto app = ready.get_future().get();

  auto launch = [&](std::vector<std::string> arguments) {
    InProcessShellOptions shell;
    shell.registry = registry;
    shell.launch_arguments = arguments;
    shell.working_directory = "/somewhere/else";
    // If it did run, the launch would return 55 and fail the checks for 0.
    shell.on_ready = [](const std::shared_ptr<InProcessApp>& second) { second->quit(55); };  // must not run
    RunOptions options;
    options.shell = in_process_shell_factory(shell);
    return run(arguments, options);
  };
  // Without project arguments this launch must add neither an event nor a window request; the
  // single event and the one pair of requests checked below belong to the next launch.
  EXPECT_EQ(launch({"melodara"}), 0);
  EXPECT_EQ(launch({"/bin/melodara", "rel/x.mlq", "y.txt"}), 0);

  // The callbacks run on the first instance's loop; wait for them to pass through it.
  std::promise<void> drained;
  app->post([&] { drained.set_value(); });
  drained.get_future().wait();
  // Resolved against the second launch's folder; the other argument is named in the event.
  EXPECT_EQ(reply_text(app->call_and_wait(request("opened_files"))), R"(["/somewhere/else/rel/x.mlq"])");
  ASSERT_EQ(app->events().size(), 1u);
  EXPECT_EQ(app->events()[0].payload, nlohmann::json::parse(R"({"refused":["y.txt"]})"));
  EXPECT_EQ(app->main_window().requests(), (std::vector<std::string>{"unminimize", "set_focus"}));
  app->quit(7);
  first.join();
}

TEST(Run, StartUpFailuresExitWith101AndSayWhy) {
  struct Case {
    const char* what;
    std::function<AppConfig()> make_context;
    std::optional<std::string> build_error;
    std::string stderr_line;
  };
  // The first case fails inside the context thread, the second inside the shell's build. The
  // captured text is compared whole, so an extra line on standard error would fail the test too.
  const Case cases[] = {
      {"context", [] () -> AppConfig { throw std::runtime_error("no assets"); }, std::nullopt,
       "the generated application context failed during its creation: no assets\n"},
      {"build", generated_app_context, std::string("no display"), "building the application failed: no display\n"},
  };
  for (const auto& c : cases) {
    InProcessShellOptions shell;
    shell.build_error = c.build_error;
    RunOptions options;
    options.shell = in_process_shell_factory(shell);
    options.make_context = c.make_context;
    testing::internal::CaptureStderr();
    const int status = run({"melodara", "a.mlq"}, options);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderr_line) << c.what;
    EXPECT_EQ(status, 101) << c.what;
  }
}

TEST(ContextThread, RunsOnAThreadWithAnEightMebibyteStack) {
  std::thread::id main_thread = std::this_thread::get_id();
  std::thread::id ran_on;
  std::size_t stack = 0;
  // The locals captured by reference can be read afterwards without a lock, since the call joins
  // its thread before it returns.
  auto context = create_context_on_own_thread([&] {
    ran_on = std::this_thread::get_id();
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    // Deep enough to overflow a small default stack of some platforms.
    volatile char big[4 * 1024 * 1024];
    // Writing both ends reaches across the full 4 MiB, and volatile keeps the writes from being
    // optimised away.
    big[0] = 1;
    big[sizeof big - 1] = big[0];
    return generated_app_context();
  });
  ASSERT_TRUE(context.has_value());
  EXPECT_NE(ran_on, main_thread);
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

}  // namespace
}  // namespace mlq
