#pragma once
// The command channel between the interface and the native half, independent of how requests
// travel: a request carries a name, a body (JSON arguments or raw bytes), header values and a
// reply channel that takes exactly one reply (compact JSON text, raw bytes or an error text).
// `invoke_handler` dispatches a request by name; the two synchronous commands are answered at
// once on the calling thread, the nine others run as a CommandFuture on the runtime.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lib/app_handle.hpp"
#include "lib/job.hpp"
#include "lib/jobs.hpp"
#include "lib/runtime.hpp"

namespace mlq {

// A JSON reply: the value written as compact JSON.
struct JsonReply {
  std::string text;
};
// An error reply: the interface sees the call rejected with this text.
struct ErrorReply {
  std::string text;
};
using Reply = std::variant<JsonReply, Bytes, ErrorReply>;

// Takes exactly one reply: the first send is delivered, later ones are dropped. Dropping the
// channel without a reply sends nothing.
class ReplyChannel {
 public:
  using Sink = std::function<void(Reply)>;
  ReplyChannel() = default;
  explicit ReplyChannel(Sink sink) : sink_(std::make_shared<Slot>(std::move(sink))) {}

  void send(Reply reply) const;
  void json(const Json& value) const;
  void bytes(Bytes value) const { send(std::move(value)); }
  void error(std::string text) const { send(ErrorReply{std::move(text)}); }
  bool sent() const { return !sink_ || sink_->taken.load(); }

 private:
  struct Slot {
    explicit Slot(Sink s) : sink(std::move(s)) {}
    Sink sink;
    std::atomic<bool> taken{false};
  };
  std::shared_ptr<Slot> sink_;
};

struct Header {
  std::string name;
  std::string value;  // the value's bytes as received
};

using RequestBody = std::variant<Json, Bytes>;

struct CommandRequest {
  std::string name;
  RequestBody body = Json::object();
  std::vector<Header> headers;
  ReplyChannel reply;
};

// The first value of the named header (names compare without regard to ASCII case), decoded;
// absent when missing or when a byte of the value is neither TAB nor 0x20..0x7E.
std::optional<std::string> request_header(const CommandRequest& request, std::string_view name);

// The same header's value percent-decoded only: the bytes as sent, which need not be UTF-8.
std::optional<std::string> request_header_bytes(const CommandRequest& request, std::string_view name);

// "%" and two hexadecimal digits become that byte, every other byte is copied.
std::string percent_decode(std::string_view value);
// percent_decode, then read as UTF-8 with each maximal ill-formed subsequence replaced by U+FFFD.
// Never fails.
std::string decode_header_value(std::string_view value);
// Whether `bytes` are well-formed UTF-8.
bool is_utf8(std::string_view bytes);
// `bytes` as UTF-8, each maximal ill-formed subsequence replaced by one U+FFFD. Never fails.
std::string utf8_lossy(std::string_view bytes);

// Little-endian 32-bit floats, four bytes each; one to three trailing bytes are ignored.
std::vector<float> bytes_to_samples(const Bytes& body);

// The last component of a name read as a Windows path ("\" and "/" separate; drive, UNC and
// device prefixes and the root are not components); absent when nothing remains, when the last
// component is "." or "..", or when the name holds a NUL byte.
std::optional<std::string> download_file_name(std::string_view name);

// The reply text of a job that ended abnormally.
std::string failed_job_text(std::uint64_t task_id, const std::string* message);

// The jobs behind the asynchronous commands; defaults are the application's own.
struct CommandJobs {
  std::function<JobResult<Json>(AppHandle, std::vector<float>, std::string)> align = align_job;
  std::function<JobResult<Json>(AppHandle, std::vector<std::string>)> romanize = romanize_job;
  std::function<JobResult<Bytes>(AppHandle, Bytes)> separate = separate_job;
  std::function<JobResult<Bytes>(AppHandle, std::uint64_t)> font_data = font_data_job;
  std::function<JobResult<Json>(AppHandle, std::string)> font_faces = font_faces_job;
  std::function<JobResult<Json>(AppHandle)> system_fonts = system_fonts_job;
  std::function<JobResult<Bytes>(AppHandle, std::string)> read_project = read_project_job;
  std::function<JobResult<Json>(AppHandle, std::string, Bytes)> write_project = write_project_job;
  std::function<JobResult<Json>(AppHandle, std::string, Bytes)> save_download = save_download_job;
};

// What a command handler needs beyond the request: the application, the runtime on which the
// asynchronous commands run, and their jobs.
struct CommandContext {
  AppHandle app;
  Runtime* runtime = nullptr;
  std::shared_ptr<const CommandJobs> jobs = std::make_shared<const CommandJobs>();
};

enum class Command {
  align,
  romanize,
  separate,
  font_data,
  font_faces,
  system_fonts,
  read_project,
  opened_files,
  write_project,
  save_download,
  cancel_separate,
};

// The command of exactly this name (bytes compared, case kept, nothing trimmed).
std::optional<Command> command_by_name(std::string_view name);

// Dispatches a request: false (and no reply) for a name that is not a command; true otherwise,
// having answered a synchronous command or spawned the asynchronous one without reading it.
bool invoke_handler(const CommandContext& context, CommandRequest request);

// The states one asynchronous command goes through, in this order.
enum class CommandState { spawned, checking, awaiting, replied };

// One call of an asynchronous command: takes its inputs, checks them, runs the job on the
// blocking pool and sends the reply.
class CommandFuture : public std::enable_shared_from_this<CommandFuture> {
 public:
  CommandFuture(Command command, CommandRequest request, CommandContext context);
  CommandState state() const { return state_.load(); }
  // Runs the checking step; called by the runtime's worker.
  void poll();

 private:
  template <class T>
  void await_job(std::function<JobResult<T>()> job);
  void reply(Reply reply);

  Command command_;
  CommandRequest request_;
  CommandContext context_;
  std::atomic<CommandState> state_{CommandState::spawned};
};

}  // namespace mlq
