/*
 * Runs Chromium as the application's window and ends when it does. run() starts the channel,
 * launches the browser on the channel's port and then steers it over the DevTools pipe:
 * start_window() sets the session cookie and asks for targets, on_devtools_event() attaches to the
 * first page, and maybe_load_page() navigates once both strands are done. Requests from other
 * threads reach the main loop through post_main(), while emit() takes channel_mutex.
 * claim_instance() must have given primary before run(ShellConfig). Window close, signals and
 * browser exit meet in quit() or end the loop directly.
 */
#include "shell/linux_shell.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <glib-unix.h>
#include <glib.h>
#include <gtk/gtk.h>

#include "shell/chromium.hpp"
#include "shell/devtools.hpp"
#include "shell/dialogs.hpp"
#include "shell/instance.hpp"

namespace mlq::shell {

namespace {

void fail(const std::string& text) { std::fprintf(stderr, "Melodara: %s\n", text.c_str()); }

// An unset variable gives false, and the whole value has to match: MLQ_HEADLESS=true does not
// count as 1.
bool env_is(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v && std::string_view(v) == value;
}

// Runs fn on the main loop's thread (at once when already there).
void post_main(std::function<void()> fn) {
  // GLib passes a single pointer, so the function goes to the heap; the destroy callback deletes
  // it after the call, or when the source is dropped without having run.
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

}  // namespace

std::optional<WindowSize> wanted_window_size(WindowSize inner, WindowSize outer, WindowSize intended,
                                             WindowSize minimum, bool first_report) {
  if (inner.width <= 0 || inner.height <= 0 || outer.width < inner.width || outer.height < inner.height)
    return std::nullopt;  // not a plausible report (a minimised or hidden window)
  // The browser is given outer sizes, so the frame is measured here and added back at the end. An
  // inside of 1000x600 in an outside of 1010x680 has a frame of 10x80; a minimum of 1100x700 then
  // gives 1110x780.
  WindowSize frame{outer.width - inner.width, outer.height - inner.height};
  WindowSize want = first_report ? intended : inner;
  // The minimum holds for the first report too: an intended size below it is raised.
  want.width = std::max(want.width, minimum.width);
  want.height = std::max(want.height, minimum.height);
  // Once the inside has the wanted size nothing is returned, so the report that follows a resize
  // does not set off another one.
  if (want == inner) return std::nullopt;
  return WindowSize{want.width + frame.width, want.height + frame.height};
}

// Held by a shared_ptr so that the channel's service callback and the window calls can keep weak
// references and notice when the shell is gone.
struct LinuxShell::Impl {
  ShellConfig config;
  std::unique_ptr<Channel> channel;
  // emit() may come from another thread while run() puts the channel in place or stops it.
  std::mutex channel_mutex;
  std::unique_ptr<DevToolsPipe> devtools;
  InstanceGuard guard;
  GMainLoop* loop = nullptr;
  ChromiumProcess browser;
  bool gtk_ready = false;
  // Written on the main loop and read by has_window() on other threads. It also tells the child
  // watch whether a browser exit is a failed start or an ordinary close.
  std::atomic<bool> window_ready{false};
  bool claimed = false;
  bool browser_exited = false;
  int browser_status = 0;
  std::string target_id;  // the page target of window "main"
  // Page commands are sent with this id and page events are matched against it; it is empty until
  // the attach reply.
  std::string session_id;
  int exit_status = 0;

  // Set once the browser has been asked to close; a further quit() can then still record a failure
  // status but sends nothing more.
  bool closing = false;
  bool initial_size_done = false;

  // Ends the application: the browser is asked to close (so that it writes its storage out),
  // then told to, then the loop ends.
  void quit(int status) {
    // The first failure is kept: quit(101) followed by the quit(0) of the closing window still
    // ends with 101.
    if (status != 0 && exit_status == 0) exit_status = status;
    // With the browser gone or the pipe not yet made there is nobody to ask, so the loop ends at
    // once.
    if (browser_exited || !devtools) {
      if (loop) g_main_loop_quit(loop);
      return;
    }
    if (closing) return;
    closing = true;
    devtools->call("Browser.close", nlohmann::json::object());
    // These timers are the fallback; normally the child watch ends the loop first. After 5 seconds
    // the browser gets SIGTERM, and 2 seconds later the loop ends even if it is still there,
    // leaving the kill to run().
    g_timeout_add(
        5000,
        [](gpointer p) -> gboolean {
          auto* impl = static_cast<Impl*>(p);
          // Once the child watch has reaped the browser, its pid may belong to another process, so
          // no signal is sent then.
          if (!impl->browser_exited) ::kill(impl->browser.pid, SIGTERM);
          g_timeout_add(
              2000,
              [](gpointer q) -> gboolean {
                auto* i = static_cast<Impl*>(q);
                if (i->loop) g_main_loop_quit(i->loop);
                return G_SOURCE_REMOVE;
              },
              impl);
          return G_SOURCE_REMOVE;
        },
        this);
  }

  void services(std::string_view name, const nlohmann::json& args, ReplyFn reply) {
    // The posted work can run after this call has returned, so it takes a copy of the name instead
    // of the view.
    std::string service(name);
    post_main([this, service, args, reply]() mutable {
      if (service == "dialog.open" || service == "dialog.save") {
        // A headless run goes on without a display, and GTK is then not initialised.
        if (!gtk_ready) return reply(ErrorText{"file dialogs need a display"});
        show_file_dialog(service == "dialog.save", args.value("options", nlohmann::json::object()), reply);
      } else if (service == "opener.reveal_item_in_dir") {
        // A missing or non-array "paths" and entries that are not strings are passed over, so the
        // list may end up empty.
        std::vector<std::string> paths;
        if (auto p = args.find("paths"); p != args.end() && p->is_array())
          for (auto& v : *p)
            if (v.is_string()) paths.push_back(v.get<std::string>());
        reveal_items(paths, reply);
      } else if (service == "window.resized") {
        keep_minimum_size(args);
        // The page is answered without waiting for the resize, which goes on through DevTools
        // replies.
        reply(nlohmann::json(nullptr));
      } else {
        reply(ErrorText{service + " not allowed"});
      }
    });
  }

  void keep_minimum_size(const nlohmann::json& args) {
    auto inner = args.value("inner", nlohmann::json());
    auto outer = args.value("outer", nlohmann::json());
    // The page supplies these values, so their shape is checked first: two pairs, and a known
    // target to resize. Anything else is ignored.
    if (!inner.is_array() || !outer.is_array() || inner.size() != 2 || outer.size() != 2 || target_id.empty()) return;
    // get<int>() would throw on a string and cut a fraction, so one value that is not an integer
    // drops the whole report.
    for (auto* a : {&inner, &outer})
      for (auto& v : *a)
        if (!v.is_number_integer()) return;
    auto wanted = wanted_window_size({inner[0].get<int>(), inner[1].get<int>()}, {outer[0].get<int>(), outer[1].get<int>()},
                                     {config.width, config.height}, {config.min_width, config.min_height},
                                     !initial_size_done);
    // Set after the call above has read it; from the next report on only the minimum counts.
    initial_size_done = true;
    if (!wanted) return;
    int width = wanted->width, height = wanted->height;
    // Bounds belong to a browser window, not to a page target, so the window's id is looked up
    // first.
    devtools->call("Browser.getWindowForTarget", {{"targetId", target_id}},
                   [this, width, height](const nlohmann::json& r, const nlohmann::json& err) {
                     if (!err.is_null() || !r.contains("windowId")) return;
                     // A maximised, fullscreen or minimised window keeps its state; only a normal
                     // one is resized.
                     if (r["bounds"].value("windowState", "normal") != "normal") return;
                     devtools->call("Browser.setWindowBounds",
                                    {{"windowId", r["windowId"]}, {"bounds", {{"width", width}, {"height", height}}}});
                   });
  }

  // Restores the window only when it is minimised, since setting "normal" without asking would
  // also undo a maximised or fullscreen window.
  void unminimize() {
    if (target_id.empty() || !devtools) return;
    devtools->call("Browser.getWindowForTarget", {{"targetId", target_id}},
                   [this](const nlohmann::json& r, const nlohmann::json& err) {
                     if (err.is_null() && r.contains("windowId") &&
                         r["bounds"].value("windowState", "normal") == "minimized")
                       devtools->call("Browser.setWindowBounds",
                                      {{"windowId", r["windowId"]}, {"bounds", {{"windowState", "normal"}}}});
                   });
  }

  void focus() {
    if (target_id.empty() || !devtools) return;
    devtools->call("Target.activateTarget", {{"targetId", target_id}});
  }

  // The page is loaded once three things hold: the session cookie is in, we hold the window's
  // target, and the browser's own first page (about:blank) has finished loading (a navigation
  // racing it can take the renderer down, or be replaced by it). Each is waited for by its
  // reply or event, never by a timer.
  bool cookie_in = false;
  bool blank_settled = false;
  // Keeps the first navigation single, and from then on lets frameNavigated events send the window
  // back to our page.
  bool page_requested = false;
  // Counts each navigation sent, retries and returns to our page together, and is not reset.
  int navigations = 0;

  // Called when the cookie is in and when the blank page has settled, in whichever order they
  // come; the later call gets through.
  void maybe_load_page() {
    if (closing || page_requested || !cookie_in || !blank_settled) return;
    page_requested = true;
    navigate();
  }

  // Covers a blank page that finished loading before Page events were on, for which no load event
  // would come. It needs session_id, as the script runs in the page.
  void check_blank_page() {
    devtools->call(
        "Runtime.evaluate", {{"expression", "document.readyState"}, {"returnByValue", true}},
        [this](const nlohmann::json& r, const nlohmann::json& err) {
          bool complete = err.is_null() && r.contains("result") && r["result"].value("value", "") == "complete";
          // Not yet complete: Page.loadEventFired (Page events are on) says when it is.
          if (complete) on_blank_settled();
        },
        session_id);
  }

  void on_blank_settled() {
    // Both the readyState reply and the load event can arrive here; the second changes nothing.
    if (blank_settled) return;
    blank_settled = true;
    maybe_load_page();
  }

  // Sends the window to the page. Its answer comes once the navigation has committed or failed;
  // one that the browser cut short (its own start-up navigation replacing ours) is sent again.
  void navigate() {
    // A failed navigation calls this again from its own reply, so the limit of 20 is what stops a
    // page that can never load from being asked for endlessly.
    if (closing || navigations >= 20) return;
    ++navigations;
    devtools->call("Page.navigate", {{"url", channel->origin() + "/"}},
                   [this](const nlohmann::json& r, const nlohmann::json& err) {
                     // A navigation can fail in two ways: as a protocol error, or as an accepted
                     // command whose result carries a non-empty errorText.
                     if (!err.is_null() || !r.value("errorText", std::string()).empty()) navigate();
                   },
                   session_id);
  }

  // The slash after the origin ends the port number: without it an origin on port 4100 would also
  // match a page on port 41000.
  bool is_our_page(const std::string& url) const { return url.rfind(channel->origin() + "/", 0) == 0; }

  void on_devtools_event(const nlohmann::json& e) {
    const std::string method = e.value("method", "");
    const nlohmann::json params = e.value("params", nlohmann::json::object());
    // The first page target becomes the window; later ones are ignored because target_id is then
    // set, and targets of other types are skipped.
    if (method == "Target.targetCreated" && target_id.empty()) {
      const auto& info = params["targetInfo"];
      if (info.value("type", "") != "page") return;
      target_id = info.value("targetId", "");
      // With "flatten" the page's messages travel on the same pipe, marked with a sessionId,
      // instead of being wrapped in browser messages.
      devtools->call("Target.attachToTarget", {{"targetId", target_id}, {"flatten", true}},
                     [this](const nlohmann::json& r, const nlohmann::json& err) {
                       if (!err.is_null()) {
                         fail("cannot take hold of the window: " + err.value("message", ""));
                         return quit(101);
                       }
                       session_id = r.value("sessionId", "");
                       // Page events first, then the blank page's state: a load event after
                       // the state was read is heard.
                       devtools->call("Page.enable", nlohmann::json::object(), {}, session_id);
                       check_blank_page();
                       // Set before the setup hook, so that the hook already finds the window
                       // through has_window().
                       window_ready = true;
                       if (config.setup) config.setup();
                     });
    } else if (method == "Page.loadEventFired" && e.value("sessionId", "") == session_id && !session_id.empty()) {
      on_blank_settled();
    } else if (method == "Page.frameNavigated" && e.value("sessionId", "") == session_id && page_requested) {
      // The window's main frame went elsewhere after our page was asked for: ask again.
      const auto& frame = params.value("frame", nlohmann::json::object());
      // A frame with a parentId is embedded in the page and may go where it likes; only the main
      // frame is sent back.
      if (!frame.contains("parentId") && !is_our_page(frame.value("url", ""))) navigate();
    } else if ((method == "Target.targetDestroyed" && params.value("targetId", "") == target_id && !target_id.empty()) ||
               (method == "Target.detachedFromTarget" && params.value("sessionId", "") == session_id &&
                !session_id.empty())) {
      // The window closed: the application ends with it.
      quit(0);
    }
  }

  void start_window() {
    // The session cookie goes in before the first navigation of the window.
    nlohmann::json cookie = {{"name", std::string(kSessionCookie)},
                             {"value", secret},
                             {"url", channel->origin() + "/"},
                             {"path", "/"},
                             {"httpOnly", true},
                             {"secure", false},
                             {"sameSite", "Strict"}};
    // Sent without a session id, to the browser itself, so it need not wait until the page is
    // attached.
    devtools->call("Storage.setCookies", {{"cookies", nlohmann::json::array({cookie})}},
                   [this](const nlohmann::json&, const nlohmann::json& err) {
                     if (!err.is_null()) {
                       fail("cannot open the channel to the window: " + err.value("message", ""));
                       return quit(101);
                     }
                     cookie_in = true;
                     maybe_load_page();
                   });
    // Finding the window does not wait for the cookie: only its navigation does.
    devtools->call("Target.setDiscoverTargets", {{"discover", true}});
  }

  std::string secret;
};

LinuxShell::LinuxShell() : impl_(std::make_shared<Impl>()) {}
LinuxShell::~LinuxShell() = default;

bool LinuxShell::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  // The lock is held through the send, so the channel is not stopped in the middle of it. Before
  // run() has made a channel the result is false.
  std::lock_guard lock(impl_->channel_mutex);
  return impl_->channel && impl_->channel->emit(event, payload);
}

bool LinuxShell::has_window(std::string_view label) const {
  return label == impl_->config.window_label && impl_->window_ready.load();
}

void LinuxShell::unminimize_window(std::string_view label) {
  if (!has_window(label)) return;
  // Work still queued when the shell is destroyed finds the weak reference empty and does nothing.
  std::weak_ptr<Impl> weak = impl_;
  post_main([weak] {
    if (auto impl = weak.lock()) impl->unminimize();
  });
}

void LinuxShell::focus_window(std::string_view label) {
  if (!has_window(label)) return;
  std::weak_ptr<Impl> weak = impl_;
  post_main([weak] {
    if (auto impl = weak.lock()) impl->focus();
  });
}

InstanceStart LinuxShell::claim_instance(const std::string& app_name, const std::vector<std::string>& argv,
                                         std::string* error) {
  InstanceMessage mine;
  mine.argv = argv;
  // With a null buffer glibc allocates the text, hence the free(). If the folder cannot be read,
  // cwd stays empty and the launch goes on.
  if (char* cwd = ::getcwd(nullptr, 0)) {
    mine.cwd = cwd;
    std::free(cwd);
  }
  std::string folder;
  if (!instance_folder(app_name, &folder, error)) return InstanceStart::failed;
  switch (impl_->guard.acquire(folder, mine, error)) {
    case InstanceRole::forwarded: return InstanceStart::handed_over;
    case InstanceRole::failed: return InstanceStart::failed;
    case InstanceRole::primary: break;
  }
  impl_->claimed = true;
  return InstanceStart::primary;
}

int LinuxShell::run(int argc, char** argv, ShellConfig config) {
  std::string error;
  switch (claim_instance(config.app_name, std::vector<std::string>(argv, argv + argc), &error)) {
    case InstanceStart::handed_over: return 0;
    case InstanceStart::failed: fail(error); return 101;
    case InstanceStart::primary: break;
  }
  return run(std::move(config));
}

int LinuxShell::run(ShellConfig config) {
  Impl& s = *impl_;
  s.config = std::move(config);
  std::string error;
  if (!s.claimed) {
    fail("the single-instance guard was not claimed");
    return 101;
  }

  bool headless = env_is("MLQ_HEADLESS", "1");
  // A variable that is set but empty counts as no display.
  bool has_display = (std::getenv("DISPLAY") && *std::getenv("DISPLAY")) ||
                     (std::getenv("WAYLAND_DISPLAY") && *std::getenv("WAYLAND_DISPLAY"));
  if (!headless && !has_display) {
    fail("no display found: the window needs a graphical desktop (DISPLAY and WAYLAND_DISPLAY are not set)");
    return 1;
  }
  if (has_display) {
    // gtk_init_check() reports a display it cannot open instead of ending the process, so a
    // headless run can carry on without dialogs.
    s.gtk_ready = gtk_init_check(nullptr, nullptr);
    if (!s.gtk_ready && !headless) {
      fail("cannot open the display (DISPLAY or WAYLAND_DISPLAY names no reachable desktop)");
      return 1;
    }
  }

  ChromiumOptions browser;
  if (const char* path = std::getenv("CHROMIUM_PATH"); path && *path) browser.executable = path;
  if (::access(browser.executable.c_str(), X_OK) != 0) {
    fail("the window needs Chromium, which was not found at " + browser.executable);
    return 101;
  }
  if (std::string direct = direct_browser(browser.executable); direct != browser.executable) {
    browser.executable = direct;
    browser.past_launcher = true;
    browser.small_shm = shm_is_small();
  }
  if (!profile_folder(s.config.app_name, &browser.profile_dir, &error)) {
    fail(error);
    return 101;
  }

  // Made before the channel and the window, since the channel's configuration and the window's
  // cookie must carry the same value.
  s.secret = make_secret();
  ChannelConfig cc;
  cc.host = s.config.host;
  cc.secret = s.secret;
  cc.window_label = s.config.window_label;
  cc.assets = s.config.assets;
  cc.commands = s.config.commands;
  cc.granted = s.config.services;
  // Impl owns the channel, so a strong reference in the channel's callback would form a cycle and
  // neither would be freed.
  std::weak_ptr<Impl> weak = impl_;
  cc.services = [weak](std::string_view name, const nlohmann::json& args, ReplyFn reply) {
    if (auto impl = weak.lock()) impl->services(name, args, std::move(reply));
    else reply(ErrorText{"the application is closing"});
  };
  {
    std::lock_guard lock(s.channel_mutex);
    s.channel = std::make_unique<Channel>(std::move(cc));
  }
  if (!s.channel->start(&error)) {
    fail(error);
    return 101;
  }

  browser.host = s.config.host;
  // The port is read after start() has succeeded, which is why the browser is launched after the
  // channel.
  browser.port = s.channel->port();
  browser.width = s.config.width;
  browser.height = s.config.height;
  browser.headless = headless;
  // Chromium refuses to start as root with its sandbox on.
  browser.no_sandbox = ::getuid() == 0;
  if (const char* p = std::getenv("MLQ_TEST_CDP_PORT"); p && *p) browser.debug_port = static_cast<std::uint16_t>(std::atoi(p));
  if (!launch_chromium(browser, &s.browser, &error)) {
    fail(error);
    return 101;
  }

  s.loop = g_main_loop_new(nullptr, FALSE);
  g_child_watch_add(
      s.browser.pid,
      [](GPid, gint status, gpointer p) {
        auto* impl = static_cast<Impl*>(p);
        // Set before quit() is called, which then ends the loop instead of talking to a browser
        // that has gone.
        impl->browser_exited = true;
        impl->browser_status = status;
        if (impl->closing) {
          g_main_loop_quit(impl->loop);
        } else if (!impl->window_ready) {
          // A browser ended by a signal is shown the way shells do it: SIGKILL, 9, gives 128 + 9 =
          // 137.
          fail("the window could not be started (the browser ended with status " +
               std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) + ")");
          impl->quit(101);
        } else {
          impl->quit(0);
        }
      },
      &s);
  // GLib runs these handlers from the main loop, not inside the signal, so quit() may allocate and
  // write to the pipe.
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    g_unix_signal_add(
        sig,
        [](gpointer p) -> gboolean {
          static_cast<Impl*>(p)->quit(0);
          return G_SOURCE_CONTINUE;
        },
        &s);

  s.devtools = std::make_unique<DevToolsPipe>(s.browser.to_browser, s.browser.from_browser);
  // The pipe closing means the browser is on its way out; its child watch ends the loop.
  s.devtools->attach([&s](const nlohmann::json& e) { s.on_devtools_event(e); }, [] {});
  // The socket has been listening since claim_instance(); launches that came in the meantime are
  // taken once the loop runs.
  s.guard.attach([&s](InstanceMessage m) {
    if (s.config.second_instance) s.config.second_instance(std::move(m.argv), std::move(m.cwd));
  });
  s.start_window();

  g_main_loop_run(s.loop);

  // Down: the window, then the channel.
  // Whatever of the browser is left (helpers included) goes with us.
  if (!s.browser_exited) {
    ::kill(-s.browser.pid, SIGKILL);
    ::waitpid(s.browser.pid, nullptr, 0);
  }
  s.devtools.reset();
  {
    // Waits for an emit() under way on another thread. The channel is stopped but not destroyed,
    // so a later emit() still has an object to call.
    std::lock_guard lock(s.channel_mutex);
    s.channel->stop();
  }
  g_main_loop_unref(s.loop);
  // A quit() after this point sees no loop and leaves the freed one alone.
  s.loop = nullptr;
  return s.exit_status;
}

}  // namespace mlq::shell
