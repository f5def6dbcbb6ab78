/*
 * Exercises the command layer from the caller's side: name lookup, header decoding, argument
 * checks, file-name extraction, and the way from a request to its one reply. Most command tests go
 * through Harness, which sends a request with invoke_handler, turns the reply callback into a
 * future and flattens the reply into a prefixed string. Jobs are mostly swapped for lambdas that
 * echo their arguments, so an expected string shows either which check refused the request or what
 * the job was given. Tests that need several requests open at once, or a look at a command's
 * state, build their own promises instead.
 */
#include "lib/command.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include "lib/engine.hpp"

namespace mlq {
namespace {

// The smallest context a command can run in: it owns a fresh Engine, so each test starts with
// empty caches and no opened paths. Events are dropped and reported as delivered, so nothing in
// these tests can depend on them.
class TestApp final : public AppContext {
 public:
  Engine& engine() override { return engine_; }
  bool emit(std::string_view, const nlohmann::ordered_json&) override { return true; }

 private:
  Engine engine_;
};

// The prefix keeps replies with the same text apart: JSON [] becomes "json:[]", while the two raw
// bytes "[]" become "bytes:[]". Bytes is taken without a check, so a further alternative in Reply
// would show up here as a thrown std::bad_variant_access.
std::string reply_kind(const Reply& reply) {
  if (std::holds_alternative<JsonReply>(reply)) return "json:" + std::get<JsonReply>(reply).text;
  if (std::holds_alternative<ErrorReply>(reply)) return "error:" + std::get<ErrorReply>(reply).text;
  const auto& bytes = std::get<Bytes>(reply);
  return "bytes:" + std::string(bytes.begin(), bytes.end());
}

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Everything one command needs, rebuilt for each test. The runtime is handed out as a plain
// pointer, so the harness must outlive the commands it has started. Tests replace entries of
// `jobs` after construction; that works because context() shares the same CommandJobs object.
struct Harness {
  std::shared_ptr<TestApp> app = std::make_shared<TestApp>();
  Runtime runtime{2};
  std::shared_ptr<CommandJobs> jobs = std::make_shared<CommandJobs>();

  CommandContext context() { return CommandContext{app, &runtime, jobs}; }

  // Sends one request; gives the handler's flag and, when it is true, the reply.
  std::pair<bool, std::optional<Reply>> call(std::string name, RequestBody body, std::vector<Header> headers = {}) {
    // Shared, not local: after a timeout call() returns while the callback may still be pending,
    // and the callback's copy keeps the promise alive for a late reply.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    CommandRequest request{std::move(name), std::move(body), std::move(headers),
                           ReplyChannel([promise](Reply r) { promise->set_value(std::move(r)); })};
    const bool flag = invoke_handler(context(), std::move(request));
    // No reply is due for an unknown name. The local promise is still alive here, so waiting on it
    // would just use up the full ten seconds.
    if (!flag) return {false, std::nullopt};
    // A command that never answers ends as {true, nullopt} after ten seconds, so the test fails
    // with a clear value and does not hang.
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return {true, std::nullopt};
    return {true, future.get()};
  }

  // Folds the outcomes into one string, so a table row can expect a reply, and a refused name or a
  // missing reply shows in the failure message as its own text.
  std::string text(std::string name, RequestBody body, std::vector<Header> headers = {}) {
    auto [flag, reply] = call(std::move(name), std::move(body), std::move(headers));
    if (!flag) return "not a command";
    if (!reply) return "no reply";
    return reply_kind(*reply);
  }
};

// Names must match byte for byte. The wrong names differ in letter case, carry a space or an extra
// letter, or have the right length with one changed letter, such as "font_facez"; a lookup by
// length, by prefix or without regard to case would let some of them through.
TEST(Dispatch, OnlyExactNamesAreCommands) {
  struct Case {
    const char* name;
    bool command;
  };
  const Case cases[] = {
      {"align", true},           {"Align", false},          {"align ", false},         {" align", false},
      {"alignx", false},         {"romanize", true},        {"romanise", false},       {"separate", true},
      {"separatE", false},       {"font_data", true},       {"font-data", false},      {"font_faces", true},
      {"font_facez", false},     {"system_fonts", true},    {"read_project", true},    {"read_projecT", false},
      {"opened_files", true},    {"opened_filez", false},   {"write_project", true},   {"save_download", true},
      {"save_downloaD", false},  {"cancel_separate", true}, {"cancel_separatE", false}, {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(command_by_name(c.name).has_value(), c.command) << c.name;
  }
  // The explicit length of 6 keeps the NUL in the view. A lookup that treated the name as a C
  // string would stop after "align" and accept it.
  EXPECT_FALSE(command_by_name(std::string_view("align\0", 6)).has_value());
}

TEST(Dispatch, UnknownNameSendsNoReplyAndReturnsFalse) {
  Harness h;
  bool replied = false;
  for (const char* name : {"Align", "align ", "opened_Files", "nope"}) {
    CommandRequest request{name, Json::object(), {}, ReplyChannel([&](Reply) { replied = true; })};
    EXPECT_FALSE(invoke_handler(h.context(), std::move(request))) << name;
  }
  // A stray reply could come from a worker thread, so the runtime is drained before the flag is
  // read; otherwise the check could pass merely by being early. It also ends any use of `replied`,
  // which the callbacks hold by reference.
  h.runtime.wait_idle();
  EXPECT_FALSE(replied);
}

// Decoding has two stages: escapes become bytes, then the bytes are read as UTF-8 and broken
// sequences become U+FFFD. Neither stage fails, so a caller that must refuse broken text cannot
// tell from this result alone.
TEST(HeaderDecoding, PercentEscapesAndUtf8Replacement) {
  struct Case {
    std::string in;
    std::string out;
  };
  // An escape needs two hex digits, else the percent sign stays. In "%%41" the first sign is
  // followed by "%4", so it is kept, and "%41" then gives "A": the result is "%A". "%+5" catches
  // number parsers that accept a sign, and "+" is not a space here. In "%C3%28" the byte C3 wants
  // a continuation byte but meets "(", so only C3 is replaced and "(" survives.
  const Case cases[] = {
      {"%E1%9E%80", "\xE1\x9E\x80"},   // U+1780
      {"%e1%9e%80", "\xE1\x9E\x80"},
      {"100%", "100%"},
      {"ab%4", "ab%4"},
      {"%G1", "%G1"},
      {"%%41", "%A"},
      {"%+5", "%+5"},
      {"a+b", "a+b"},
      {"%C3%28", "\xEF\xBF\xBD("},
      {"", ""},
      {"%20x%2F", " x/"},
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"%F0%9F%98", "\xEF\xBF\xBD"},                           // truncated sequence: one replacement
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},   // surrogate: each byte replaced
      {"%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"%E1%9Ex", "\xEF\xBF\xBDx"},
      {"%FF", "\xEF\xBF\xBD"},
      {"%00", std::string("\0", 1)},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_header_value(c.in), c.out) << c.in;
}

// Visibility is judged on the raw value, before the escapes are decoded: the bare bytes C3 A9 are
// refused, while "%E1%9E%80" is plain ASCII on the wire and decodes to a Khmer letter. Tab passes;
// line feed and DEL do not. A refused value looks the same to the caller as an absent header, but
// an empty value counts as present. With duplicates the first one wins.
TEST(RequestHeader, LookupIgnoresCaseAndRefusesNonVisibleBytes) {
  struct Case {
    std::vector<Header> headers;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {{{"x-text", "hello"}}, "hello"},
      {{{"X-Text", "hello"}}, "hello"},
      {{{"x-text", "first"}, {"X-TEXT", "second"}}, "first"},
      {{{"x-text", ""}}, ""},
      {{{"x-text", "a\tb"}}, "a\tb"},
      {{{"x-text", "a\nb"}}, std::nullopt},
      {{{"x-text", "caf\xC3\xA9"}}, std::nullopt},
      {{{"x-text", "a\x7F"}}, std::nullopt},
      {{{"x-other", "a"}}, std::nullopt},
      {{}, std::nullopt},
      {{{"x-text", "%E1%9E%80"}}, "\xE1\x9E\x80"},
  };
  for (const auto& c : cases) {
    // The reply channel stays empty because the request is only read for its headers and never
    // dispatched.
    CommandRequest request{"align", Bytes{}, c.headers, {}};
    EXPECT_EQ(request_header(request, "x-text"), c.expected);
  }
}

TEST(BytesToSamples, LittleEndianFloatsWithTailIgnored) {
  const float values[] = {1.0f, -2.5f};
  // Ten bytes hold two whole floats and two spare bytes. The copy below overwrites the first
  // eight, so the 0xAB filler left at the end is the tail that must be ignored: 10 / 4 gives 2
  // samples.
  Bytes body(10, 0xAB);
  std::memcpy(body.data(), values, 8);  // this machine is little-endian
  auto samples = bytes_to_samples(body);
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0], 1.0f);
  EXPECT_EQ(samples[1], -2.5f);
  EXPECT_TRUE(bytes_to_samples({}).empty());
  EXPECT_TRUE(bytes_to_samples({1, 2, 3}).empty());
  // Bit patterns pass unchanged, NaN and infinity included.
  auto special = bytes_to_samples({0x00, 0x00, 0x80, 0x7F, 0x00, 0x00, 0xC0, 0x7F, 0x00, 0x00, 0x80, 0x3F});
  // Read as little-endian words, the bytes are 0x7F800000 (infinity), 0x7FC00000 (a NaN) and
  // 0x3F800000 (1.0). NaN is unequal to itself, so it is tested with isnan and not by comparison.
  ASSERT_EQ(special.size(), 3u);
  EXPECT_TRUE(std::isinf(special[0]));
  EXPECT_TRUE(std::isnan(special[1]));
  EXPECT_EQ(special[2], 1.0f);
}

TEST(DownloadFileName, LastComponentOfAWindowsPath) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // Both slashes separate on every platform, and trailing separators and a final "." are dropped,
  // so "dir/." gives "dir". A final ".." gives no name. Drive, share and device prefixes are not
  // names either: "C:" and "\\server\share" yield nothing, while "C:name.txt" loses only its
  // drive. The last row passes its length, 7, so that the NUL stays inside the string, and it is
  // refused.
  const Case cases[] = {
      {"song.wav", "song.wav"},
      {"a/b/c.txt", "c.txt"},
      {"a\\b\\c.txt", "c.txt"},
      {"..\\..\\evil.exe", "evil.exe"},
      {"dir/", "dir"},
      {"dir/.", "dir"},
      {"./x.mp4", "x.mp4"},
      {"..", std::nullopt},
      {"a/..", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
      {"C:", std::nullopt},
      {"C:\\", std::nullopt},
      {"C:/", std::nullopt},
      {"\\", std::nullopt},
      {"///", std::nullopt},
      {"C:name.txt", "name.txt"},
      {"C:\\Users\\me\\x.wav", "x.wav"},
      {"\\\\server\\share", std::nullopt},
      {"\\\\server\\share\\f.txt", "f.txt"},
      {"\\\\?\\C:\\", std::nullopt},
      {"\\\\?\\C:\\dir\\f.txt", "f.txt"},
      {"\\\\?\\UNC\\server\\share\\f.txt", "f.txt"},
      {"\\\\.\\COM1", std::nullopt},
      {"a\\ b", " b"},
      {std::string("a\0b.txt", 7), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(download_file_name(c.in), c.out) << c.in;
}

TEST(SyncCommands, OpenedFilesEmptiesTheListAndCancelNamesTheRunningSeparation) {
  Harness h;
  {
    // The block releases the lock before any command runs. std::mutex is not recursive, so a
    // handler that takes it would block if the test still held it.
    std::lock_guard lock(h.app->engine().opened_paths_mutex);
    h.app->engine().opened_paths = {"a.mlq", "b.MLQ"};
  }
  EXPECT_EQ(h.text("opened_files", Json::object()), R"(json:["a.mlq","b.MLQ"])");
  // The first call took the paths out, so the second finds an empty list: each path is handed over
  // once.
  EXPECT_EQ(h.text("opened_files", Json::object()), "json:[]");
  // The cancel names the separation running when it comes: not one that arrives after it.
  SeparationCancel& separations = h.app->engine().separations;
  // The numbers are 1 for `running` and 2 for `queued`. The cancel copies the running number, 1,
  // so cancelled(1) turns true and cancelled(2) stays false.
  const std::uint64_t running = separations.arrive();
  separations.start(running);
  const std::uint64_t queued = separations.arrive();
  EXPECT_FALSE(separations.cancelled(running));
  EXPECT_EQ(h.text("cancel_separate", Json::object()), "json:null");
  EXPECT_TRUE(separations.cancelled(running));
  EXPECT_FALSE(separations.cancelled(queued));
  // The old request stays recorded as 1 after separation 1 ends. Starting 2 must not inherit it,
  // and it does not, because the number is compared and not a plain flag.
  separations.finish(running);
  separations.start(queued);
  EXPECT_FALSE(separations.cancelled(queued));
}

// Each row breaks one rule or none, and the expected text names the first check that fails. The
// stubs return what they were given, so the passing rows also prove that arguments arrive decoded
// and trimmed: "a%2Fb%2Fc.wav" reaches the job as "c.wav".
TEST(AsyncCommands, ChecksInTableOrder) {
  Harness h;
  // Returns the sample count instead of the samples, which is enough to show that a body of 10
  // bytes arrived as 2 floats.
  h.jobs->align = [](AppHandle, std::vector<float> s, std::string t) -> JobResult<Json> {
    return Json{{"samples", s.size()}, {"text", t}};
  };
  h.jobs->write_project = [](AppHandle, std::string p, Bytes c) -> JobResult<Json> {
    return Json{{"path", p}, {"size", c.size()}};
  };
  h.jobs->save_download = [](AppHandle, std::string n, Bytes c) -> JobResult<Json> {
    return Json(n + ":" + std::string(c.begin(), c.end()));
  };
  h.jobs->read_project = [](AppHandle, std::string p) -> JobResult<Bytes> { return bytes_of("read " + p); };
  h.jobs->separate = [](AppHandle, Bytes media) -> JobResult<Bytes> { return media; };
  h.jobs->romanize = [](AppHandle, std::vector<std::string> w) -> JobResult<Json> { return Json(w); };
  h.jobs->font_data = [](AppHandle, std::uint64_t id) -> JobResult<Bytes> { return bytes_of(std::to_string(id)); };
  h.jobs->font_faces = [](AppHandle, std::string f) -> JobResult<Json> { return Json::array({f}); };
  h.jobs->system_fonts = [](AppHandle) -> JobResult<Json> { return Json::array({"A", "B"}); };

  // Used with a valid x-text header, so the body kind is the sole reason left for a refusal.
  const Json with_text = Json{{"x", 1}};
  struct Case {
    const char* name;
    RequestBody body;
    std::vector<Header> headers;
    std::string expected;
  };
  // An empty header is present, so align runs with empty text, while a missing or refused one
  // stops it. "%FF.mlq" would decode to a name that still ends in .mlq, so the ending check alone
  // would not stop it. The ids are parsed from text to get the number types a real request has:
  // 18446744073709551615 is the largest unsigned 64-bit value, and one more no longer fits, so the
  // parser yields a floating-point number and the error quotes 1.8446744073709552e+19. 3.0 is
  // refused for its type, though its value is whole.
  const Case cases[] = {
      // Body kind comes before anything else.
      {"align", with_text, {{"x-text", "hi"}}, "error:expected a binary body"},
      {"write_project", Json::object(), {}, "error:expected a binary body"},
      {"save_download", Json::object(), {{"x-name", "a.txt"}}, "error:expected a binary body"},
      {"separate", Json::object(), {}, "error:expected a binary body"},
      // align: ten bytes are two samples; the header then decides.
      {"align", Bytes(10, 0), {{"x-text", "hi%20there"}}, R"(json:{"samples":2,"text":"hi there"})"},
      {"align", Bytes{}, {{"x-text", ""}}, R"(json:{"samples":0,"text":""})"},
      {"align", Bytes(8, 0), {}, "error:missing transcript"},
      {"align", Bytes(8, 0), {{"x-text", "caf\xC3\xA9"}}, "error:missing transcript"},
      {"align", Bytes(8, 0), {{"x-text", "a\rb"}}, "error:missing transcript"},
      // write_project: header, then the project path check.
      {"write_project", bytes_of("abc"), {}, "error:missing path"},
      {"write_project", bytes_of("abc"), {{"x-path", ""}}, "error:Melodara projects end in .mlq"},
      {"write_project", bytes_of("abc"), {{"x-path", "song.txt"}}, "error:Melodara projects end in .mlq"},
      {"write_project", bytes_of("abc"), {{"x-path", "song%00.mlq"}}, "error:Melodara projects end in .mlq"},
      {"write_project", bytes_of("abc"), {{"x-path", "C%3A%5Cx%5CSong.MLQ"}}, R"(json:{"path":"C:\\x\\Song.MLQ","size":3})"},
      {"write_project", bytes_of("abc"), {{"x-path", "%E1%9E%80.mlq"}}, R"(json:{"path":"ក.mlq","size":3})"},
      // A path that is not UTF-8 is refused, never written under a repaired name.
      {"write_project", bytes_of("abc"), {{"x-path", "%FF.mlq"}}, "error:the project path is not valid UTF-8 text"},
      {"write_project", bytes_of("abc"), {{"x-path", "a%C3%28b.mlq"}}, "error:the project path is not valid UTF-8 text"},
      {"write_project", bytes_of("abc"), {{"x-path", "%ED%A0%80.mlq"}}, "error:the project path is not valid UTF-8 text"},
      // save_download: header, then the file name.
      {"save_download", bytes_of("abc"), {}, "error:missing file name"},
      {"save_download", bytes_of("abc"), {{"x-name", ".."}}, "error:bad file name"},
      {"save_download", bytes_of("abc"), {{"x-name", ""}}, "error:bad file name"},
      {"save_download", bytes_of("abc"), {{"x-name", "C%3A%5C"}}, "error:bad file name"},
      {"save_download", bytes_of("abc"), {{"x-name", "a%2Fb%2Fc.wav"}}, R"(json:"c.wav:abc")"},
      // read_project: JSON path, then the project path check.
      {"read_project", Json{{"path", "x.mlq"}}, {}, "bytes:read x.mlq"},
      {"read_project", Json{{"path", "x.txt"}}, {}, "error:Melodara projects end in .mlq"},
      {"read_project", Json{{"path", 5}}, {}, "error:invalid args `path` for command `read_project`: expected a string, got the integer 5"},
      {"read_project", Json::object(), {}, "error:invalid args `path` for command `read_project`: missing required key `path`"},
      {"read_project", bytes_of("x"), {}, "error:invalid args `path` for command `read_project`: expected JSON arguments, got a raw body"},
      {"separate", bytes_of("media"), {}, "bytes:media"},
      // romanize: an array of strings.
      {"romanize", Json{{"words", {"a", "b"}}}, {}, R"(json:["a","b"])"},
      {"romanize", Json{{"words", Json::array()}}, {}, "json:[]"},
      {"romanize", Json{{"words", {"a", 1}}}, {}, "error:invalid args `words` for command `romanize`: expected a string at index 1, got the integer 1"},
      {"romanize", Json{{"words", "a"}}, {}, "error:invalid args `words` for command `romanize`: expected an array of strings, got a string"},
      // font_data: an integer from 0 to 2^64-1.
      {"font_data", Json::parse(R"({"id":3})"), {}, "bytes:3"},
      {"font_data", Json::parse(R"({"id":0})"), {}, "bytes:0"},
      {"font_data", Json::parse(R"({"id":18446744073709551615})"), {}, "bytes:18446744073709551615"},
      {"font_data", Json::parse(R"({"id":3.0})"), {}, "error:invalid args `id` for command `font_data`: expected an integer from 0 to 18446744073709551615, got the number 3.0"},
      {"font_data", Json::parse(R"({"id":-1})"), {}, "error:invalid args `id` for command `font_data`: expected an integer from 0 to 18446744073709551615, got the integer -1"},
      {"font_data", Json::parse(R"({"id":"3"})"), {}, "error:invalid args `id` for command `font_data`: expected an integer from 0 to 18446744073709551615, got a string"},
      {"font_data", Json::parse(R"({"id":18446744073709551616})"), {}, "error:invalid args `id` for command `font_data`: expected an integer from 0 to 18446744073709551615, got the number 1.8446744073709552e+19"},
      {"font_faces", Json{{"family", "Noto"}}, {}, R"(json:["Noto"])"},
      {"font_faces", Json{{"family", nullptr}}, {}, "error:invalid args `family` for command `font_faces`: expected a string, got null"},
      {"system_fonts", Json::object(), {}, R"(json:["A","B"])"},
  };
  // One harness serves all rows in turn, so a refused request must also leave the next one
  // unaffected.
  for (const auto& c : cases) {
    EXPECT_EQ(h.text(c.name, c.body, c.headers), c.expected) << c.name;
  }
}

// No job is replaced here, so a default CommandJobs must already be wired to the real ones. The
// installed fonts differ between machines, so only the start of the list is compared. The id 1u <<
// 30 is 1073741824, far beyond any real number of faces, so the job refuses it by range before it
// opens a file.
TEST(AsyncCommands, TheApplicationsOwnJobsAnswerThroughTheCommands) {
  Harness h;  // the application's own jobs
  const std::string reply = h.text("system_fonts", Json::object());
  EXPECT_EQ(reply.rfind("json:[", 0), 0u) << reply;
  EXPECT_EQ(h.text("font_data", Json{{"id", 1u << 30}}), "error:unknown font");
}

// The message comes first, then each cause in order, joined with ": ". A JobError that is thrown
// must give the same kind of answer as one that is returned, without the text used for other
// exceptions.
TEST(AsyncCommands, JobErrorTextJoinsItsCauses) {
  Harness h;
  h.jobs->read_project = [](AppHandle, std::string) -> JobResult<Bytes> {
    return JobError("cannot read project", {"No such file or directory (os error 2)", "deeper"});
  };
  h.jobs->font_faces = [](AppHandle, std::string) -> JobResult<Json> { throw JobError("thrown error"); };
  EXPECT_EQ(h.text("read_project", Json{{"path", "a.mlq"}}),
            "error:cannot read project: No such file or directory (os error 2): deeper");
  EXPECT_EQ(h.text("font_faces", Json{{"family", "x"}}), "error:thrown error");
}

TEST(AsyncCommands, AFailingJobIsAnsweredAndTheApplicationGoesOn) {
  Harness h;
  // Three ways out of one job: an exception that carries a message, a thrown value that has none,
  // and a normal result.
  h.jobs->romanize = [](AppHandle, std::vector<std::string> words) -> JobResult<Json> {
    if (words.at(0) == "boom") throw std::runtime_error("index out of bounds");
    if (words.at(0) == "odd") throw 42;
    return Json(words);
  };
  // The text between "error:task " and " panicked" is not fixed, so only the two ends are
  // compared. The message is quoted for a std::exception; the thrown 42 has no text to quote, so
  // that reply ends at "panicked".
  const std::string failed = h.text("romanize", Json{{"words", {"boom"}}});
  EXPECT_TRUE(failed.starts_with("error:task ")) << failed;
  EXPECT_TRUE(failed.ends_with(" panicked with message \"index out of bounds\"")) << failed;
  const std::string odd = h.text("romanize", Json{{"words", {"odd"}}});
  EXPECT_TRUE(odd.starts_with("error:task ") && odd.ends_with(" panicked")) << odd;
  // After both failures the same job and an unrelated command must still answer, which shows that
  // the workers survived the exceptions.
  EXPECT_EQ(h.text("romanize", Json{{"words", {"fine"}}}), R"(json:["fine"])");
  EXPECT_EQ(h.text("opened_files", Json::object()), "json:[]");
}

TEST(AsyncCommands, JobsRunOffTheReceivingThreadAndConcurrentAlignsAreBothAnswered) {
  Harness h;
  const auto receiving = std::this_thread::get_id();
  std::mutex mutex;
  std::condition_variable cv;
  int started = 0;
  bool off_thread = true;
  // Runs on two threads at once, so the counter and the flag change only under `mutex`. The inner
  // block gives that lock up before the aligner lock is taken, so a job waiting for its turn does
  // not keep the other from being counted.
  h.jobs->align = [&](AppHandle app, std::vector<float>, std::string text) -> JobResult<Json> {
    {
      std::unique_lock lock(mutex);
      off_thread = off_thread && std::this_thread::get_id() != receiving;
      ++started;
      cv.notify_all();
    }
    // One alignment at a time, as the aligner's lock makes it.
    std::lock_guard aligner(app->engine().aligner_mutex);
    return Json(text);
  };
  // Both requests go out before either reply is awaited. Harness::call would wait for the first
  // and never have two alignments open together.
  std::vector<std::future<Reply>> replies;
  for (const char* text : {"one", "two"}) {
    auto promise = std::make_shared<std::promise<Reply>>();
    replies.push_back(promise->get_future());
    CommandRequest request{"align", Bytes(8, 0), {{"x-text", text}}, ReplyChannel([promise](Reply r) { promise->set_value(std::move(r)); })};
    ASSERT_TRUE(invoke_handler(h.context(), std::move(request)));
  }
  std::vector<std::string> texts;
  for (auto& f : replies) {
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    texts.push_back(reply_kind(f.get()));
  }
  // Either job may get the aligner lock first, so the replies are sorted before they are compared.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{R"(json:"one")", R"(json:"two")"}));
  // Both replies have been received by now, so both jobs are past their counting block and the
  // values can be read without the lock.
  EXPECT_EQ(started, 2);
  EXPECT_TRUE(off_thread);
}

TEST(AsyncCommands, AWaitingCommandHoldsNoWorker) {
  // One worker only: a command whose job blocks must not stop another command from finishing.
  auto app = std::make_shared<TestApp>();
  Runtime runtime(1);
  auto jobs = std::make_shared<CommandJobs>();
  // Holds the separate job in place until the test lets go. The future is shared because the job
  // keeps its own copy of it.
  std::promise<void> release;
  auto released = release.get_future().share();
  jobs->separate = [released](AppHandle, Bytes media) -> JobResult<Bytes> {
    released.wait();
    return media;
  };
  jobs->system_fonts = [](AppHandle) -> JobResult<Json> { return Json::array(); };
  CommandContext context{app, &runtime, jobs};

  std::promise<Reply> slow_reply, quick_reply;
  auto slow = slow_reply.get_future();
  auto quick = quick_reply.get_future();
  // Built by hand and not through invoke_handler, so that the test keeps a handle whose state it
  // can read. Creating it starts nothing: the state is `spawned` until the first poll.
  auto future = std::make_shared<CommandFuture>(
      Command::separate, CommandRequest{"separate", Bytes{1, 2}, {}, ReplyChannel([&](Reply r) { slow_reply.set_value(std::move(r)); })},
      context);
  EXPECT_EQ(future->state(), CommandState::spawned);
  runtime.spawn([future] { future->poll(); });
  // This command needs the same single worker. If poll() sat there until the separation ended, the
  // quick reply would not arrive and the wait below would time out.
  ASSERT_TRUE(invoke_handler(context, CommandRequest{"system_fonts", Json::object(), {}, ReplyChannel([&](Reply r) {
                                                       quick_reply.set_value(std::move(r));
                                                     })}));
  ASSERT_EQ(quick.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(reply_kind(quick.get()), "json:[]");
  // Must be read before the release: the job is still blocked, so the command has been polled and
  // is parked. Once released, it could reach its final state at any moment.
  EXPECT_EQ(future->state(), CommandState::awaiting);
  release.set_value();
  ASSERT_EQ(slow.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(std::get<Bytes>(slow.get()), (Bytes{1, 2}));
  // `slow` becomes ready inside the reply callback, when the command may still be finishing its
  // poll, so the runtime is drained before the final state is read.
  runtime.wait_idle();
  EXPECT_EQ(future->state(), CommandState::replied);
}

TEST(ReplyChannel, TakesExactlyOneReply) {
  int count = 0;
  std::string last;
  // Runs inside json() itself, so the counter can be read straight after the calls. The later
  // error() is dropped: the count stays 1 and `last` keeps the JSON text.
  ReplyChannel channel([&](Reply r) {
    ++count;
    last = reply_kind(r);
  });
  EXPECT_FALSE(channel.sent());
  channel.json(Json{{"a", 1}, {"b", {true, nullptr}}});
  channel.error("second");
  EXPECT_TRUE(channel.sent());
  EXPECT_EQ(count, 1);
  EXPECT_EQ(last, R"(json:{"a":1,"b":[true,null]})");
}

}  // namespace
}  // namespace mlq
