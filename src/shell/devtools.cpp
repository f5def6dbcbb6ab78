/*
 * Exchanges JSON messages with the browser over two descriptors. call numbers a command, stores
 * its callback in pending_ and writes it out; the watch set by attach runs read_some, which
 * collects bytes, cuts them into messages and lets dispatch match replies by id or pass events on.
 * Once closed_ is set, later calls are answered at once with an error.
 */
#include "shell/devtools.hpp"

#include <unistd.h>

#include <cerrno>

#include <glib-unix.h>
#include <glib.h>

namespace mlq::shell {

namespace {
gboolean on_pipe_readable(gint, GIOCondition, gpointer self) {
  return static_cast<DevToolsPipe*>(self)->read_some() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}
}  // namespace

DevToolsPipe::DevToolsPipe(int to_browser, int from_browser) : to_browser_(to_browser), from_browser_(from_browser) {}

DevToolsPipe::~DevToolsPipe() {
  // The watch holds a bare pointer to this object, so it goes before the object and its
  // descriptors do.
  if (watch_) g_source_remove(watch_);
  if (to_browser_ >= 0) ::close(to_browser_);
  if (from_browser_ >= 0) ::close(from_browser_);
}

void DevToolsPipe::attach(std::function<void(const nlohmann::json&)> on_event, std::function<void()> on_closed) {
  on_event_ = std::move(on_event);
  on_closed_ = std::move(on_closed);
  // Hang-up and error wake the watch too, so that read_some meets the end of the stream.
  watch_ = g_unix_fd_add(from_browser_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                         on_pipe_readable, this);
}

void DevToolsPipe::split_messages(std::string& buffer, const std::function<void(std::string_view)>& each) {
  std::size_t start = 0;
  // Each view points into buffer and is valid only during the callback; the consumed bytes are
  // erased once, after the loop.
  for (std::size_t nul; (nul = buffer.find('\0', start)) != std::string::npos; start = nul + 1)
    each(std::string_view(buffer).substr(start, nul - start));
  buffer.erase(0, start);
}

bool DevToolsPipe::read_some() {
  char buf[65536];
  ssize_t n = ::read(from_browser_, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) {
    if (watch_) g_source_remove(watch_);  // also when called from the watch itself
    watch_ = 0;
    closed_ = true;
    // closed_ is already set and the callbacks are moved out first, so one that issues a new call
    // gets its error immediately and cannot disturb this loop.
    std::map<std::uint64_t, Callback> pending;
    pending.swap(pending_);
    for (auto& [id, cb] : pending)
      if (cb) cb(nlohmann::json::object(), nlohmann::json{{"message", "the browser has gone"}});
    if (on_closed_) on_closed_();
    return false;
  }
  buffer_.append(buf, static_cast<std::size_t>(n));
  split_messages(buffer_, [this](std::string_view m) { dispatch(m); });
  return true;
}

void DevToolsPipe::dispatch(std::string_view message) {
  // With exceptions off, malformed text gives a value that is not an object and is dropped.
  nlohmann::json j = nlohmann::json::parse(message, nullptr, false);
  if (!j.is_object()) return;
  if (j.contains("id") && j["id"].is_number_unsigned()) {
    auto it = pending_.find(j["id"].get<std::uint64_t>());
    if (it == pending_.end()) return;
    // The entry is removed before the callback runs, so the callback may call again.
    Callback cb = std::move(it->second);
    pending_.erase(it);
    if (cb) cb(j.value("result", nlohmann::json::object()), j.value("error", nlohmann::json()));
    return;
  }
  if (on_event_) on_event_(j);
}

void DevToolsPipe::call(const std::string& method, nlohmann::json params, Callback done, const std::string& session) {
  if (closed_) {
    if (done) done(nlohmann::json::object(), nlohmann::json{{"message", "the browser has gone"}});
    return;
  }
  if (params.is_null()) params = nlohmann::json::object();
  std::uint64_t id = next_id_++;
  nlohmann::json msg = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!session.empty()) msg["sessionId"] = session;
  // Invalid UTF-8 is replaced instead of throwing. NUL characters within strings are escaped, so
  // the terminator stays unique.
  std::string text = msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  text.push_back('\0');
  pending_[id] = std::move(done);
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(to_browser_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Only this call is answered here; earlier ones wait until read_some sees the end.
      closed_ = true;
      Callback cb = std::move(pending_[id]);
      pending_.erase(id);
      if (cb) cb(nlohmann::json::object(), nlohmann::json{{"message", "the browser has gone"}});
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace mlq::shell
