/*
 * Checks the browser's command line, launcher detection, profile folder, icons, DevTools message
 * handling and dialog patterns without starting a browser or showing a dialog. The tests build
 * their own inputs: temporary folders for file checks and plain pipes in place of the browser's
 * descriptors. The icon test instead reads the source tree through MLQ_SOURCE_DIR.
 */
#include "shell/chromium.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "shell/devtools.hpp"
#include "shell/dialogs.hpp"

namespace mlq::shell {
namespace {

// Matches a whole argument, not a prefix or substring, so a switch must be given with its value.
bool has(const std::vector<std::string>& args, const std::string& a) {
  return std::find(args.begin(), args.end(), a) != args.end();
}

// Covers both halves of skipping the launcher: choosing what to start, and passing the settings
// that the script would have given.
TEST(DirectBrowser, StartsTheBrowserPastALauncherScript) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("mlq-direct-browser-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Creates a file in the test folder, sets its rights explicitly so that the umask does not
  // matter, and returns its full path for the case table.
  auto write = [&](const char* name, const std::string& text, bool executable) {
    fs::path p = dir / name;
    std::FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    ::chmod(p.c_str(), executable ? 0755 : 0644);
    return p.string();
  };
  std::string script = write("launcher", "#!/bin/sh\nexec /usr/lib/chromium/chromium \"$@\"\n", true);
  // The literal is split after \x7f because the E that follows is a hex digit and would be read as
  // part of the escape. The length 6 covers the four signature bytes and two more.
  std::string program = write("program", std::string("\x7f" "ELF\x02\x01", 6), true);
  std::string binary = write("binary", std::string("\x7f" "ELF", 4), true);
  std::string not_runnable = write("plain", "data", false);
  struct Case {
    std::string executable;
    std::string binary;
    std::string started;
  } cases[] = {
      {script, binary, binary},             // the launcher is skipped
      {program, binary, program},           // a program is started as it is
      {script, (dir / "missing").string(), script},  // nothing to start instead: the launcher
      {script, not_runnable, script},
      {(dir / "absent").string(), binary, (dir / "absent").string()},
  };
  // The script is skipped only when the other file can be run; a missing or non-executable one
  // leaves the launcher in place. The process id in the folder name keeps parallel runs apart.
  for (const auto& c : cases) EXPECT_EQ(direct_browser(c.executable, c.binary), c.started) << c.executable;
  fs::remove_all(dir);

  // Past the launcher, its settings come with the arguments.
  ChromiumOptions o;
  o.small_shm = true;
  o.past_launcher = true;
  for (const char* flag : {"--disable-dev-shm-usage", "--enable-gpu-rasterization", "--disable-pings", "--media-router=0"})
    EXPECT_TRUE(has(chromium_arguments(o), flag)) << flag;
  // The same four flags must vanish when both options are off, which shows that they are not among
  // the fixed arguments.
  o.small_shm = false;
  o.past_launcher = false;
  for (const char* flag : {"--disable-dev-shm-usage", "--enable-gpu-rasterization", "--disable-pings", "--media-router=0"})
    EXPECT_FALSE(has(chromium_arguments(o), flag)) << flag;
  // statvfs fails on a missing folder, and failure has to count as small.
  EXPECT_TRUE(shm_is_small("/no/such/folder"));
}

// Checks the defaults first, then the optional switches, by changing the same options object and
// building the arguments again.
TEST(ChromiumArguments, AppWindowOnTheFixedHostWithoutBackgroundTraffic) {
  ChromiumOptions o;
  o.profile_dir = "/home/u/.local/share/melodara/browser";
  o.host = "melodara.localhost";
  o.port = 43210;
  auto args = chromium_arguments(o);
  EXPECT_EQ(args.front(), "/usr/bin/chromium");
  for (const char* a : {"--user-data-dir=/home/u/.local/share/melodara/browser",
                        "--host-resolver-rules=MAP melodara.localhost 127.0.0.1:43210", "--remote-debugging-pipe",
                        "--window-size=1440,900", "--no-first-run", "--disable-background-networking",
                        "--disable-component-update", "--disable-sync", "--disable-quic",
                        "--disable-features=OverscrollHistoryNavigation", "--app=about:blank"})
    EXPECT_TRUE(has(args, a)) << a;
  // Chromium reads only the last --disable-features switch: every feature goes into one.
  EXPECT_EQ(std::count_if(args.begin(), args.end(), [](const std::string& a) { return a.rfind("--disable-features=", 0) == 0; }), 1);
  // These are substring searches, so the switches are caught whatever value they carry. The pipe
  // switch does not match, since it ends in "pipe" rather than "port".
  for (const auto& a : args) {
    EXPECT_EQ(a.find("remote-debugging-port"), std::string::npos) << a;
    EXPECT_EQ(a.find("--headless"), std::string::npos) << a;
    EXPECT_EQ(a.find("--no-sandbox"), std::string::npos) << a;
  }

  o.headless = true;
  o.no_sandbox = true;
  o.debug_port = 9222;
  args = chromium_arguments(o);
  for (const char* a : {"--headless=new", "--no-sandbox", "--remote-debugging-port=9222", "about:blank"})
    EXPECT_TRUE(has(args, a)) << a;
  // Headless mode passes a bare about:blank; has compares whole arguments, so the two forms are
  // not confused.
  EXPECT_FALSE(has(args, "--app=about:blank"));
}

// Width and height of a PNG file, from its header; {0, 0} when it is no PNG.
std::pair<uint32_t, uint32_t> png_size(const std::filesystem::path& file) {
  // The first 24 bytes suffice: an 8-byte signature, a 4-byte chunk length, the type IHDR at
  // offset 12, then the width at 16 and the height at 20. A shorter or absent file fails the
  // stream and gives {0, 0}.
  std::ifstream in(file, std::ios::binary);
  unsigned char head[24] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  if (!in || std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0) return {0, 0};
  // Assembles a big-endian number: the bytes 0, 0, 1, 0 give 256.
  auto be32 = [&](int at) { return uint32_t(head[at]) << 24 | uint32_t(head[at + 1]) << 16 | uint32_t(head[at + 2]) << 8 | head[at + 3]; };
  return {be32(16), be32(20)};
}

// The desktop links a window to its entry by the window class, so StartupWMClass must equal the
// value passed with --class; a change to one needs the other.
TEST(WindowIcon, TheDesktopEntryMatchesTheWindowClassAndTheBundleIconsHaveTheirSizes) {
  const std::filesystem::path root = MLQ_SOURCE_DIR;
  std::ifstream entry(root / "src/shell/melodara.desktop");
  std::string line, wm_class, icon;
  while (std::getline(entry, line)) {
    // rfind with position 0 tests for a prefix. The prefix is 15 characters long, so substr(15)
    // leaves just the value; for "Icon=" it is 5.
    if (line.rfind("StartupWMClass=", 0) == 0) wm_class = line.substr(15);
    if (line.rfind("Icon=", 0) == 0) icon = line.substr(5);
  }
  ChromiumOptions o;
  // If the entry is absent or has no such line, wm_class stays empty and no argument equals
  // "--class=", so the test fails.
  EXPECT_TRUE(has(chromium_arguments(o), "--class=" + wm_class)) << "StartupWMClass=" << wm_class;
  EXPECT_EQ(icon, "melodara");
  // The @2x file holds twice the pixels of its nominal size, hence 256.
  for (auto [name, size] : std::vector<std::pair<const char*, uint32_t>>{{"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}})
    EXPECT_EQ(png_size(root / "icons" / name), std::make_pair(size, size)) << name;
  for (const char* name : {"icon.icns", "icon.ico"}) EXPECT_TRUE(std::filesystem::is_regular_file(root / "icons" / name)) << name;
}

TEST(ProfileFolder, IsPrivateUnderTheDataHome) {
  // mkdtemp replaces the X characters in place, so the template must be a writable array.
  char tmpl[] = "/tmp/mlq-profile-XXXXXX";
  std::string base = ::mkdtemp(tmpl);
  std::string data = base + "/share/deeper";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  // An existing folder with loose rights is made private.
  ASSERT_EQ(::system(("mkdir -p " + data + "/melodara/browser && chmod 755 " + data + "/melodara/browser").c_str()), 0);
  std::string folder, error;
  ASSERT_TRUE(profile_folder("melodara", &folder, &error)) << error;
  EXPECT_EQ(folder, data + "/melodara/browser");
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The folder above is checked as well, because profile_folder tightens both levels below the
  // data home.
  ASSERT_EQ(::lstat((data + "/melodara").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::unsetenv("XDG_DATA_HOME");
  std::error_code ignored;
  std::filesystem::remove_all(base, ignored);
}

// Feeds one stream in two chunks, with the second message cut in the middle, and checks what is
// delivered and what stays in the buffer.
TEST(DevToolsPipe, SplitsNulTerminatedMessagesAcrossChunks) {
  std::string buffer;
  std::vector<std::string> got;
  auto each = [&](std::string_view m) { got.emplace_back(m); };
  // The length is explicit because the text contains a NUL: 8 bytes of message, the NUL, and 5
  // bytes of the next message make 14.
  buffer += std::string("{\"id\":1}\0{\"id\"", 14);
  DevToolsPipe::split_messages(buffer, each);
  EXPECT_EQ(got, (std::vector<std::string>{"{\"id\":1}"}));
  EXPECT_EQ(buffer, "{\"id\"");
  // Three bytes finish the second message, and the first NUL ends it. The second NUL directly
  // after it yields an empty message, which is delivered too.
  buffer += std::string(":2}\0\0", 5);
  DevToolsPipe::split_messages(buffer, each);
  EXPECT_EQ(got, (std::vector<std::string>{"{\"id\":1}", "{\"id\":2}", ""}));
  EXPECT_EQ(buffer, "");
}

TEST(DevToolsPipe, MatchesRepliesToCallsAndPassesEvents) {
  int to[2], from[2];
  ASSERT_EQ(::pipe(to), 0);
  ASSERT_EQ(::pipe(from), 0);
  // The test plays the browser: it reads commands from to[0] and writes replies to from[1]. The
  // object owns the other two ends and closes them.
  DevToolsPipe pipe(to[1], from[0]);
  std::vector<std::string> events;
  bool closed = false;
  // attach registers a watch, but no main loop runs here, so the test calls read_some itself.
  pipe.attach([&](const nlohmann::json& e) { events.push_back(e["method"]); }, [&] { closed = true; });
  nlohmann::json first, second_error;
  pipe.call("Browser.getVersion", {}, [&](const nlohmann::json& r, const nlohmann::json&) { first = r; });
  pipe.call("Page.navigate", {{"url", "x"}}, [&](const nlohmann::json&, const nlohmann::json& e) { second_error = e; },
            "S1");
  char buf[512];
  // call writes before it returns, so both commands are already waiting and one read fetches them.
  ssize_t n = ::read(to[0], buf, sizeof buf);
  std::string sent(buf, static_cast<std::size_t>(n));
  EXPECT_NE(sent.find(R"({"id":1,"method":"Browser.getVersion","params":{}})"), std::string::npos);
  EXPECT_NE(sent.find(R"("sessionId":"S1")"), std::string::npos);
  // The replies come in reverse order with an event between them, so matching has to go by id and
  // not by order of arrival.
  std::string replies = std::string(R"({"id":2,"error":{"message":"no"}})") + '\0' +
                        R"({"method":"Target.targetCreated","params":{}})" + '\0' + R"({"id":1,"result":{"v":1}})" + '\0';
  ASSERT_EQ(::write(from[1], replies.data(), replies.size()), static_cast<ssize_t>(replies.size()));
  ::close(from[1]);
  // The writing end is closed by now, but the buffered bytes are still delivered first; the next
  // read finds end of file and reports the closing.
  EXPECT_TRUE(pipe.read_some());
  EXPECT_EQ(first, nlohmann::json({{"v", 1}}));
  EXPECT_EQ(second_error, nlohmann::json({{"message", "no"}}));
  EXPECT_EQ(events, (std::vector<std::string>{"Target.targetCreated"}));
  EXPECT_FALSE(pipe.read_some());
  EXPECT_TRUE(closed);
  ::close(to[0]);
}

TEST(FileDialogs, ExtensionFiltersIgnoreLetterCase) {
  EXPECT_EQ(extension_pattern("mlq"), "*.[mM][lL][qQ]");
  EXPECT_EQ(extension_pattern("MP3"), "*.[mM][pP]3");
  // A star in an extension must match itself, so it is wrapped in brackets instead of acting as a
  // wildcard.
  EXPECT_EQ(extension_pattern("a*"), "*.[aA][*]");
}

}  // namespace
}  // namespace mlq::shell
