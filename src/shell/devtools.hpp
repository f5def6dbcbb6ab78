#pragma once
// Chromium's private DevTools pipe (--remote-debugging-pipe): NUL-terminated JSON messages, the
// browser reading our commands on its fd 3 and writing replies and events on its fd 4. Runs on
// the GLib main loop of the main thread; every call must come from that thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace mlq::shell {

class DevToolsPipe {
 public:
  // `to_browser` is our end of the browser's fd 3, `from_browser` our end of its fd 4; both are
  // taken over and closed by the destructor.
  DevToolsPipe(int to_browser, int from_browser);
  ~DevToolsPipe();
  DevToolsPipe(const DevToolsPipe&) = delete;
  DevToolsPipe& operator=(const DevToolsPipe&) = delete;

  // result is the reply's "result" on success; error is its "error" object, else null.
  using Callback = std::function<void(const nlohmann::json& result, const nlohmann::json& error)>;

  // Starts reading on the default main context.
  void attach(std::function<void(const nlohmann::json& event)> on_event, std::function<void()> on_closed);
  void call(const std::string& method, nlohmann::json params, Callback done = {},
            const std::string& session = {});

  // Reads what the browser wrote (called by the main loop's watch); false once it has gone.
  bool read_some();

  // Splits a stream chunk into complete messages; the rest stays in `buffer`. (For tests.)
  static void split_messages(std::string& buffer, const std::function<void(std::string_view)>& each);

 private:
  void dispatch(std::string_view message);

  int to_browser_;
  int from_browser_;
  unsigned watch_ = 0;
  bool closed_ = false;
  std::uint64_t next_id_ = 1;
  std::string buffer_;
  std::map<std::uint64_t, Callback> pending_;
  std::function<void(const nlohmann::json&)> on_event_;
  std::function<void()> on_closed_;
};

}  // namespace mlq::shell
