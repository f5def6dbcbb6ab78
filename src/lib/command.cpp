/*
 * Takes a request by name, reads its inputs from the body and headers, and sends the result
 * through its reply channel. invoke_handler answers opened_files and cancel_separate on the
 * calling thread and puts the other commands in a CommandFuture, whose poll runs on the runtime.
 * poll checks the inputs and either replies with an error or calls await_job, which runs the job
 * on a blocking thread and posts the reply back to the runtime. Closures hold the future by shared
 * pointer, so it lives until its reply is sent. The decoders for headers, samples and file names
 * serve poll.
 */
#include "lib/command.hpp"

#include <cstring>
#include <exception>
#include <limits>

#include "lib/engine.hpp"
#include "lib/opened_files.hpp"
#include "models/utf8.hpp"

namespace mlq {

void ReplyChannel::send(Reply reply) const {
  // Copies of a channel share one slot, and the atomic exchange lets one caller through even when
  // two threads send at once. A default-constructed channel has no slot and drops the reply.
  if (!sink_ || sink_->taken.exchange(true)) return;
  // Moving the sink out of the slot means that whatever it captured is released after this call,
  // not when the last copy of the channel goes.
  auto sink = std::move(sink_->sink);
  if (sink) sink(std::move(reply));
}

void ReplyChannel::json(const Json& value) const {
  // Text that is not UTF-8 cannot travel as JSON; it is replaced rather than lost as a throw.
  send(JsonReply{value.dump(-1, ' ', false, Json::error_handler_t::replace)});
}

namespace {

// Works on ASCII letters alone, so the result does not depend on the locale and bytes from 0x80 up
// stay as they are.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Returns -1 for a byte that is no hexadecimal digit; percent_decode tests for that before it
// combines two digits.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void append_replacement(std::string& out) { out += "\xEF\xBF\xBD"; }


bool is_separator(char c) { return c == '/' || c == '\\'; }

// Looks at the first two characters only, so the relative form "C:name" counts as having a drive
// too.
bool is_drive(std::string_view s) {
  return s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

// Skips one component (up to the next separator or the end); returns the position after it.
std::size_t skip_component(std::string_view s, std::size_t pos) {
  while (pos < s.size() && !is_separator(s[pos])) ++pos;
  return pos;
}

// Length of the Windows path prefix: drive "C:", UNC "\\server\share", device "\\.\name",
// verbatim "\\?\name", "\\?\C:" and "\\?\UNC\server\share".
std::size_t prefix_length(std::string_view s) {
  // For "\\server\share\a.txt" the server name ends at 8 and the share at 14, so 14 is returned
  // and the separator there is the root.
  if (s.size() >= 2 && is_separator(s[0]) && is_separator(s[1])) {
    std::string_view rest = s.substr(2);
    if (rest.size() >= 2 && rest[0] == '?' && is_separator(rest[1])) {
      // The four characters "\\?\" are known to be present here, so taking the substring from 4
      // cannot throw, even when nothing follows them.
      const std::size_t start = 4;
      std::string_view verbatim = s.substr(start);
      if (verbatim.size() >= 4 && verbatim.substr(0, 3) == "UNC" && is_separator(verbatim[3])) {
        // Moves past "UNC\" to position 8, then over the server and the share. "UNC" is matched in
        // capitals only; in another case it is taken as an ordinary verbatim name.
        std::size_t pos = skip_component(s, start + 4);
        if (pos < s.size()) pos = skip_component(s, pos + 1);
        return pos;
      }
      if (is_drive(verbatim)) return start + 2;
      return skip_component(s, start);
    }
    if (rest.size() >= 2 && rest[0] == '.' && is_separator(rest[1])) return skip_component(s, 4);
    // With nothing or a third separator after the first two there is no prefix, and the leading
    // separators are read as a plain root.
    if (rest.empty() || is_separator(rest[0])) return 0;  // not a server name
    std::size_t pos = skip_component(s, 2);
    // A server name that runs to the end of the text has no share, and the whole text is then the
    // prefix.
    if (pos < s.size()) pos = skip_component(s, pos + 1);
    return pos;
  }
  if (is_drive(s)) return 2;
  return 0;
}

}  // namespace

std::string utf8_lossy(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  const std::size_t n = in.size();
  while (i < n) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    std::size_t length = 0;
    // Bounds for the second byte only; later bytes may span 0x80 to 0xBF. The narrower bounds shut
    // out overlong forms after 0xE0 and 0xF0, surrogates after 0xED and code points above U+10FFFF
    // after 0xF4.
    unsigned char low = 0x80, high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      // Stray continuation bytes, 0xC0, 0xC1 and 0xF5 upwards can start no sequence, so each is
      // replaced on its own.
      append_replacement(out);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (std::size_t k = 1; k < length; ++k, ++j) {
      if (j >= n) {
        ok = false;
        break;
      }
      const auto c = static_cast<unsigned char>(in[j]);
      const unsigned char lo = (k == 1) ? low : 0x80;
      const unsigned char hi = (k == 1) ? high : 0xBF;
      if (c < lo || c > hi) {
        ok = false;
        break;
      }
    }
    if (ok) {
      out.append(in.substr(i, length));
      i += length;
    } else {
      append_replacement(out);
      // For E2 82 41 the loop stops with j at 41: E2 82 becomes one U+FFFD and 41 is then read as
      // "A". j is at least i + 1, so the outer loop always advances.
      i = j;  // the byte that broke the sequence starts the next one
    }
  }
  return out;
}

std::optional<std::string> request_header(const CommandRequest& request, std::string_view name) {
  // Decoding comes before the UTF-8 repair, so "%FF" arrives as U+FFFD here, while
  // request_header_bytes hands back the byte 0xFF.
  auto bytes = request_header_bytes(request, name);
  if (!bytes) return std::nullopt;
  return utf8_lossy(*bytes);
}

std::optional<std::string> request_header_bytes(const CommandRequest& request, std::string_view name) {
  for (const auto& header : request.headers) {
    // The first header of that name decides: if its value is refused below, a later one with the
    // same name is not tried.
    if (!equal_ignoring_ascii_case(header.name, name)) continue;
    for (char ch : header.value) {
      const auto c = static_cast<unsigned char>(ch);
      // Tests the value before decoding, so text beyond ASCII has to be sent percent-encoded; as
      // raw bytes it makes the header count as absent.
      if (c != 0x09 && (c < 0x20 || c > 0x7E)) return std::nullopt;
    }
    return percent_decode(header.value);
  }
  return std::nullopt;
}

bool is_utf8(std::string_view bytes) { return !models::utf8_fault(bytes).has_value(); }

std::string decode_header_value(std::string_view value) { return utf8_lossy(percent_decode(value)); }

std::string percent_decode(std::string_view value) {
  std::string bytes;
  bytes.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Needs two characters after the "%"; a cut-off "%4" at the end is copied as it stands, and so
    // is "%zz", whose digits are not hexadecimal.
    if (value[i] == '%' && i + 2 < value.size()) {
      const int high = hex_value(static_cast<unsigned char>(value[i + 1]));
      const int low = hex_value(static_cast<unsigned char>(value[i + 2]));
      if (high >= 0 && low >= 0) {
        bytes += static_cast<char>(high * 16 + low);
        // With the loop's own step this passes all three characters. The decoded byte is not
        // looked at again, so "%2541" gives "%41" and not "A".
        i += 2;
        continue;
      }
    }
    bytes += value[i];
  }
  return bytes;
}

std::vector<float> bytes_to_samples(const Bytes& body) {
  // The division rounds down: ten bytes give two samples, and the last two bytes are never read.
  std::vector<float> samples(body.size() / 4);
  for (std::size_t k = 0; k < samples.size(); ++k) {
    const std::uint8_t* p = body.data() + 4 * k;
    // Shifts build the value in the same way whatever the byte order of the machine: 00 00 80 3F
    // gives 0x3F800000, which is 1.0. The copy below then carries the bits over without reading
    // the buffer through a float pointer, which could be misaligned.
    const std::uint32_t bits = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                               (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    std::memcpy(&samples[k], &bits, sizeof bits);
  }
  return samples;
}

std::optional<std::string> download_file_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  const std::size_t prefix = prefix_length(name);
  std::size_t pos = prefix;
  // Tells "C:\." from "C:.": in the first the dot is skipped and nothing is left, in the second it
  // is kept as the first component and refused at the end.
  const bool rooted = pos < name.size() && is_separator(name[pos]);
  std::optional<std::string_view> last;
  bool first = true;
  while (pos < name.size()) {
    while (pos < name.size() && is_separator(name[pos])) ++pos;
    if (pos >= name.size()) break;
    const std::size_t end = skip_component(name, pos);
    const std::string_view component = name.substr(pos, end - pos);
    pos = end;
    // "." counts only as the very first component of an unrooted path.
    if (component == "." && !(first && !rooted)) continue;
    // Each component replaces the one before and ".." is not resolved: "a\..\b.txt" gives "b.txt",
    // "a\." gives "a", and "a\.." ends on ".." and is refused.
    last = component;
    first = false;
  }
  if (!last || *last == "." || *last == "..") return std::nullopt;
  return std::string(*last);
}

// A null message leaves out the quoted part; await_job passes null for a thrown object that is not
// a std::exception.
std::string failed_job_text(std::uint64_t task_id, const std::string* message) {
  std::string text = "task " + std::to_string(task_id) + " panicked";
  if (message) text += " with message \"" + *message + "\"";
  return text;
}

// A new name has to stand under the case of its own length, since under another it would never
// match. It also needs an entry in command_name and a branch in CommandFuture::poll or
// invoke_handler.
std::optional<Command> command_by_name(std::string_view name) {
  // Told apart by length first, then by the bytes; only an exact match counts.
  switch (name.size()) {
    case 5:
      if (name == "align") return Command::align;
      break;
    case 8:
      if (name == "romanize") return Command::romanize;
      if (name == "separate") return Command::separate;
      break;
    case 9:
      if (name == "font_data") return Command::font_data;
      break;
    case 10:
      if (name == "font_faces") return Command::font_faces;
      break;
    case 12:
      if (name == "system_fonts") return Command::system_fonts;
      if (name == "read_project") return Command::read_project;
      if (name == "opened_files") return Command::opened_files;
      break;
    case 13:
      if (name == "write_project") return Command::write_project;
      if (name == "save_download") return Command::save_download;
      break;
    case 15:
      if (name == "cancel_separate") return Command::cancel_separate;
      break;
    default:
      break;
  }
  return std::nullopt;
}

bool invoke_handler(const CommandContext& context, CommandRequest request) {
  const auto command = command_by_name(request.name);
  // Returns before the reply channel is used, which leaves the answer for an unknown name to the
  // caller.
  if (!command) return false;
  if (*command == Command::opened_files) {
    // Starting from an explicit array makes the reply "[]" and not "null" when no files are
    // waiting.
    Json list = Json::array();
    for (auto& path : take_opened_files(context.app->engine())) list.push_back(std::move(path));
    request.reply.json(list);
    return true;
  }
  if (*command == Command::cancel_separate) {
    // Runs on the calling thread, so a cancel does not have to wait for a free runtime worker.
    context.app->engine().separations.cancel_running();
    request.reply.json(nullptr);
    return true;
  }
  // The future must be owned by a shared pointer because await_job calls shared_from_this. The
  // closure below holds it until poll has run.
  auto future = std::make_shared<CommandFuture>(*command, std::move(request), context);
  context.runtime->spawn([future] { future->poll(); });
  return true;
}

// ---- asynchronous commands ----

namespace {

// Leaving out a default lets compilers warn when a new enumerator has no name here; the empty
// string is only for values outside the enumeration.
const char* command_name(Command command) {
  switch (command) {
    case Command::align: return "align";
    case Command::romanize: return "romanize";
    case Command::separate: return "separate";
    case Command::font_data: return "font_data";
    case Command::font_faces: return "font_faces";
    case Command::system_fonts: return "system_fonts";
    case Command::read_project: return "read_project";
    case Command::opened_files: return "opened_files";
    case Command::write_project: return "write_project";
    case Command::save_download: return "save_download";
    case Command::cancel_separate: return "cancel_separate";
  }
  return "";
}

// A JSON argument that is missing or of the wrong type.
struct ArgumentError {
  // Sent unchanged as the error reply by CommandFuture::poll. The struct does not derive from
  // std::exception, so poll needs a separate catch for it.
  std::string text;
};

std::string argument_error(Command command, std::string_view key, const std::string& reason) {
  return "invalid args `" + std::string(key) + "` for command `" + command_name(command) + "`: " + reason;
}

std::string json_kind(const Json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return "a boolean";
  // Has to come before is_number, which is true for floats as well. Numbers are written out
  // because their value may be the reason for the refusal, as with -1 for an id.
  if (value.is_number_float()) return "the number " + value.dump();
  if (value.is_number()) return "the integer " + value.dump();
  if (value.is_string()) return "a string";
  if (value.is_array()) return "an array";
  if (value.is_object()) return "an object";
  return "a value";
}

// The reference points into the request's body and is valid only as long as that is; the typed
// readers below copy the value out.
const Json& argument(Command command, const RequestBody& body, std::string_view key) {
  const Json* object = std::get_if<Json>(&body);
  if (!object) throw ArgumentError{argument_error(command, key, "expected JSON arguments, got a raw body")};
  if (!object->is_object()) throw ArgumentError{argument_error(command, key, "expected an object of arguments, got " + json_kind(*object))};
  auto it = object->find(key);
  if (it == object->end()) throw ArgumentError{argument_error(command, key, "missing required key `" + std::string(key) + "`")};
  return *it;
}

std::string string_argument(Command command, const RequestBody& body, std::string_view key) {
  const Json& value = argument(command, body, key);
  if (!value.is_string()) throw ArgumentError{argument_error(command, key, "expected a string, got " + json_kind(value))};
  return value.get<std::string>();
}

// One element of the wrong type refuses the whole array, and the error names the first such index,
// counted from 0. An empty array is accepted.
std::vector<std::string> string_array_argument(Command command, const RequestBody& body, std::string_view key) {
  const Json& value = argument(command, body, key);
  if (!value.is_array()) throw ArgumentError{argument_error(command, key, "expected an array of strings, got " + json_kind(value))};
  std::vector<std::string> out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (!value[i].is_string()) {
      throw ArgumentError{argument_error(command, key, "expected a string at index " + std::to_string(i) + ", got " + json_kind(value[i]))};
    }
    out.push_back(value[i].get<std::string>());
  }
  return out;
}

std::uint64_t u64_argument(Command command, const RequestBody& body, std::string_view key) {
  const Json& value = argument(command, body, key);
  // Unsigned values cover the full 64-bit range. The next line takes non-negative values stored as
  // signed; a float is refused even when it is whole, such as 5.0.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  throw ArgumentError{argument_error(command, key, "expected an integer from 0 to 18446744073709551615, got " + json_kind(value))};
}

const Bytes* raw_body(const CommandRequest& request) { return std::get_if<Bytes>(&request.body); }

}  // namespace

CommandFuture::CommandFuture(Command command, CommandRequest request, CommandContext context)
    : command_(command), request_(std::move(request)), context_(std::move(context)) {}

void CommandFuture::reply(Reply value) {
  // Sending before storing the state means that whoever sees replied knows the reply has already
  // gone to the channel.
  request_.reply.send(std::move(value));
  state_.store(CommandState::replied);
  // The request is released with the future, once the last reference to it goes.
}

template <class T>
void CommandFuture::await_job(std::function<JobResult<T>()> job) {
  // Set before the job is handed over: a quick job could otherwise reach replied first and have it
  // overwritten with awaiting.
  state_.store(CommandState::awaiting);
  // Captured by the job's closure and then by the posted one, this keeps the future and its
  // request alive until the reply is sent.
  auto self = shared_from_this();
  Runtime* runtime = context_.runtime;
  // The job may outlive the runtime (which stops waiting for jobs at the end of the process), so
  // it posts its reply through a spawner rather than the runtime itself.
  const bool started = runtime->spawn_blocking([self, post = runtime->spawner(), job = std::move(job)](std::uint64_t task_id) mutable {
    std::optional<Reply> outcome;
    // Every path through this block and its handlers fills outcome, which is dereferenced below
    // without a test. Writing the JSON text is inside as well, so a failure there becomes an error
    // reply too.
    try {
      JobResult<T> result = job();
      if (result.ok()) {
        // Bytes go out raw; the other result type is Json and is written as compact text, with
        // ill-formed UTF-8 replaced so that it does not throw.
        if constexpr (std::is_same_v<T, Bytes>) {
          outcome = Reply(std::move(result.value()));
        } else {
          outcome = Reply(JsonReply{result.value().dump(-1, ' ', false, Json::error_handler_t::replace)});
        }
      } else {
        outcome = Reply(ErrorReply{result.error().reply_text()});
      }
    } catch (const JobError& error) {
      // A JobError that is thrown reads the same to the interface as one returned in the result;
      // other exceptions get the task's number in their text.
      outcome = Reply(ErrorReply{error.reply_text()});
    } catch (const std::exception& failure) {
      const std::string message = failure.what();
      outcome = Reply(ErrorReply{failed_job_text(task_id, &message)});
    } catch (...) {
      outcome = Reply(ErrorReply{failed_job_text(task_id, nullptr)});
    }
    job = nullptr;  // the job's inputs go before the reply is sent
    // The reply is sent from a runtime worker, as the rest of the command's task.
    post([self, reply = std::move(*outcome)]() mutable { self->reply(std::move(reply)); });
  });
  // Without this reply the call would end with no answer, since the closure that would have sent
  // one does not run.
  if (!started) reply(ErrorReply{"the command's job could not be started: no thread is available"});
}

void CommandFuture::poll() {
  // A poll in any later state does nothing, so one that comes after the job was started does not
  // start it again.
  if (state_.load() != CommandState::spawned) return;
  state_.store(CommandState::checking);
  const AppHandle app = context_.app;
  const CommandJobs& jobs = *context_.jobs;
  // Sends the error itself when the body is JSON, so a branch that gets null only has to return.
  const auto needs_binary = [this]() -> const Bytes* {
    const Bytes* body = raw_body(request_);
    if (!body) reply(ErrorReply{"expected a binary body"});
    return body;
  };
  try {
    switch (command_) {
      case Command::align: {
        const Bytes* body = needs_binary();
        if (!body) return;
        std::vector<float> samples = bytes_to_samples(*body);
        // An empty header value counts as a transcript; a missing header or one with a byte
        // outside TAB and printable ASCII does not.
        auto transcript = request_header(request_, "x-text");
        if (!transcript) return reply(ErrorReply{"missing transcript"});
        // The closure moves its inputs into the job, so it can be called once only. This holds for
        // the other mutable closures below as well.
        return await_job<Json>([job = jobs.align, app, samples = std::move(samples), text = std::move(*transcript)]() mutable {
          return job(app, std::move(samples), std::move(text));
        });
      }
      case Command::romanize: {
        auto words = string_array_argument(command_, request_.body, "words");
        return await_job<Json>([job = jobs.romanize, app, words = std::move(words)]() mutable { return job(app, std::move(words)); });
      }
      case Command::separate: {
        const Bytes* body = needs_binary();
        if (!body) return;
        // The body is copied because the request keeps its own until the future is released, so
        // the media is held twice while the job has it.
        return await_job<Bytes>([job = jobs.separate, app, media = Bytes(*body)]() mutable { return job(app, std::move(media)); });
      }
      case Command::font_data: {
        const std::uint64_t id = u64_argument(command_, request_.body, "id");
        return await_job<Bytes>([job = jobs.font_data, app, id] { return job(app, id); });
      }
      case Command::font_faces: {
        auto family = string_argument(command_, request_.body, "family");
        return await_job<Json>([job = jobs.font_faces, app, family = std::move(family)]() mutable { return job(app, std::move(family)); });
      }
      case Command::system_fonts:
        return await_job<Json>([job = jobs.system_fonts, app] { return job(app); });
      case Command::read_project: {
        // The path is checked before the job starts, so a refused one takes no blocking thread,
        // and the job receives the path that the check returned.
        auto path = check_project_path(string_argument(command_, request_.body, "path"));
        if (!path.ok()) return reply(ErrorReply{path.error().reply_text()});
        return await_job<Bytes>([job = jobs.read_project, app, p = std::move(path.value())]() mutable { return job(app, std::move(p)); });
      }
      case Command::write_project:
      case Command::save_download: {
        const Bytes* body = needs_binary();
        if (!body) return;
        Bytes contents(*body);
        // The two commands share the reading of the body and differ from here on in the header
        // they use and the rule for its value.
        const bool project = command_ == Command::write_project;
        // A path is taken exactly as sent: one that is not UTF-8 is refused, never replaced by
        // another path that happens to be valid.
        auto header = project ? request_header_bytes(request_, "x-path") : request_header(request_, "x-name");
        if (!header) return reply(ErrorReply{project ? "missing path" : "missing file name"});
        if (project) {
          // Percent-decoding can yield any bytes, so "%FF" in x-path is refused here, while in
          // x-name it has already become U+FFFD.
          if (!is_utf8(*header)) return reply(ErrorReply{"the project path is not valid UTF-8 text"});
          auto path = check_project_path(std::move(*header));
          if (!path.ok()) return reply(ErrorReply{path.error().reply_text()});
          return await_job<Json>([job = jobs.write_project, app, p = std::move(path.value()), c = std::move(contents)]() mutable {
            return job(app, std::move(p), std::move(c));
          });
        }
        // Directories in the sent name are dropped: "..\x.txt" becomes "x.txt", while a name that
        // ends in ".." is refused.
        auto name = download_file_name(*header);
        if (!name) return reply(ErrorReply{"bad file name"});
        return await_job<Json>([job = jobs.save_download, app, n = std::move(*name), c = std::move(contents)]() mutable {
          return job(app, std::move(n), std::move(c));
        });
      }
      case Command::opened_files:
      case Command::cancel_separate:
        // No reply is sent on this path, so a CommandFuture must not be made for these two
        // commands; invoke_handler returns before it would.
        return;  // answered by the handler itself
    }
  } catch (const ArgumentError& error) {
    reply(ErrorReply{error.text});
  } catch (const std::exception& failure) {
    // Out of memory while copying a body and the like: the call fails, the application goes on.
    reply(ErrorReply{std::string("the command failed before its job started: ") + failure.what()});
  }
}

}  // namespace mlq
