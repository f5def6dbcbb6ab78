/*
 * Runs the single-instance guard against real sockets and folders under /tmp. The first test keeps
 * a primary and a second launch in one process, so it turns the main context by hand while the
 * second waits for its acknowledgement. The other two plant a dead socket file, and folders of
 * different modes plus a symlink, and check what acquire() and instance_folder() make of them. The
 * folder test changes XDG_RUNTIME_DIR for the whole process and puts it back at its end.
 */
#include "shell/instance.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>

#include <glib.h>
#include <gtest/gtest.h>

namespace mlq::shell {
namespace {

// A scratch folder removed with its contents when the test ends.
struct TempFolder {
  std::string path;
  TempFolder() {
    char tmpl[] = "/tmp/mlq-instance-XXXXXX";
    // mkdtemp() fills in the X's in place and creates the folder with mode 0700, the privacy the
    // guard asks for.
    char* dir = ::mkdtemp(tmpl);
    EXPECT_NE(dir, nullptr);
    path = dir ? dir : "";
  }
  ~TempFolder() {
    // With an error_code, a file that cannot be removed does not throw out of the destructor.
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  operator const std::string&() const { return path; }
};

TEST(InstanceGuard, SecondLaunchForwardsArgvAndCwdAndWaitsForTheHook) {
  TempFolder folder_dir;
  const std::string& folder = folder_dir;
  InstanceGuard first;
  std::string error;
  ASSERT_EQ(first.acquire(folder, {{"melodara"}, "/"}, &error), InstanceRole::primary) << error;
  std::vector<InstanceMessage> got;
  first.attach([&](InstanceMessage m) { got.push_back(std::move(m)); });

  // acquire() blocks until the hook has run, and the hook runs on this thread's main context, so
  // the second launch needs a thread of its own.
  auto second = std::async(std::launch::async, [&] {
    InstanceGuard g;
    std::string e;
    return g.acquire(folder, {{"/usr/bin/melodara", "a.mlq", "b.mlq"}, "/home/me/songs"}, &e);
  });
  // Neither the wait nor the iteration blocks: a blocking iteration could sleep on after the last
  // event and miss that the future is ready.
  while (second.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
    g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(second.get(), InstanceRole::forwarded);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].argv, (std::vector<std::string>{"/usr/bin/melodara", "a.mlq", "b.mlq"}));
  EXPECT_EQ(got[0].cwd, "/home/me/songs");
  struct stat st {};
  ASSERT_EQ(::lstat((folder + "/instance.sock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
}

TEST(InstanceGuard, StaleSocketIsReplaced) {
  TempFolder folder_dir;
  const std::string& folder = folder_dir;
  std::string path = folder + "/instance.sock";
  {
    // A socket file nobody listens on, as a crashed instance leaves it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    // bind() creates the file and close() does not remove it, which leaves the dead socket.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  InstanceGuard g;
  std::string error;
  EXPECT_EQ(g.acquire(folder, {{"melodara"}, "/"}, &error), InstanceRole::primary) << error;
  EXPECT_GE(g.listen_fd(), 0);
}

TEST(InstanceGuard, RefusesAnythingButAPrivateFolderOfOurs) {
  TempFolder base_dir;
  const std::string& base = base_dir;
  ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((base + "/real").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((base + "/real").c_str(), (base + "/link").c_str()), 0);
  // mkdir() cuts the mode by the umask; the chmod() that follows makes 0755 certain, as a umask of
  // 077 would leave a private folder.
  ASSERT_EQ(::mkdir((base + "/open").c_str(), 0755), 0);
  ::chmod((base + "/open").c_str(), 0755);

  std::string saved = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {{"fresh", true}, {"real", true}, {"link", false}, {"open", false}};
  ::setenv("XDG_RUNTIME_DIR", base.c_str(), 1);
  // The base itself is not private, so the guard falls back to the temporary folder.
  std::string folder, error;
  ASSERT_TRUE(instance_folder("mlq-test", &folder, &error)) << error;
  EXPECT_EQ(folder.rfind("/tmp/mlq-test-", 0), 0u) << folder;
  ASSERT_EQ(::chmod(base.c_str(), 0700), 0);
  for (const auto& c : cases) {
    folder.clear();
    EXPECT_EQ(instance_folder(c.name, &folder, &error), c.ok) << c.name << ": " << error;
    if (c.ok) {
      EXPECT_EQ(folder, base + "/" + c.name);
      struct stat st {};
      ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
  }
  if (saved.empty())
    ::unsetenv("XDG_RUNTIME_DIR");
  else
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

}  // namespace
}  // namespace mlq::shell
