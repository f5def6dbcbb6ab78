#include "lib/projects.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "lib/jobs.hpp"

namespace mlq {
namespace {

JobError io_error(int err) { return JobError(std::strerror(err)); }

// Writes all of `contents` to `fd`; returns 0 or the errno of the failure.
int write_all(int fd, const Bytes& contents) {
  const std::uint8_t* p = contents.data();
  std::size_t left = contents.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the close's errno (0 when it succeeded).
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

void sync_parent_folder(const std::string& path) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (parent.empty()) parent = ".";
  int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Expands the value of one user-dirs line: "$HOME/..." or an absolute path, in double quotes.
std::optional<std::filesystem::path> parse_user_dir(std::string value, const std::string& home) {
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
  value = value.substr(1, value.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      out += value[++i];
    } else {
      out += value[i];
    }
  }
  if (out.rfind("$HOME", 0) == 0) {
    out = home + out.substr(5);
  } else if (out.empty() || out.front() != '/') {
    return std::nullopt;
  }
  // A setting that points at the home folder itself means the folder is disabled.
  if (std::filesystem::path(out).lexically_normal() == std::filesystem::path(home).lexically_normal())
    return std::nullopt;
  return std::filesystem::path(out);
}

}  // namespace

std::string project_part_path(const std::string& path) {
  // The extension is exactly three letters, "mlq" in any case.
  return path.substr(0, path.size() - 3) + "mlq.part";
}

JobResult<Bytes> read_project_file(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return io_error(errno);
  Bytes out;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error(errno);
    }
    if (n == 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

JobResult<bool> write_project_file(const std::string& path, const Bytes& contents) {
  const std::string part = project_part_path(path);
  {
    Fd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return io_error(errno);
    if (int err = write_all(fd.get(), contents)) return io_error(err);
    // The part file must be on disk before it replaces the old project, or a crash right after
    // the rename could leave neither version.
    if (::fsync(fd.get()) != 0) return io_error(errno);
    if (int err = fd.close()) return io_error(err);
  }
  if (::rename(part.c_str(), path.c_str()) != 0) return io_error(errno);
  sync_parent_folder(path);
  return true;
}

DownloadName split_download_name(const std::string& name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

std::optional<std::filesystem::path> downloads_folder() {
  const char* home_env = std::getenv("HOME");
  if (home_env == nullptr || home_env[0] != '/') return std::nullopt;
  const std::string home = home_env;
  std::filesystem::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    config = xdg;
  } else {
    config = std::filesystem::path(home) / ".config";
  }
  std::ifstream dirs(config / "user-dirs.dirs");
  std::optional<std::filesystem::path> found;
  for (std::string line; std::getline(dirs, line);) {
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    line = line.substr(start);
    static constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.pop_back();
    found = parse_user_dir(value, home);
  }
  return found ? found : std::filesystem::path(home) / "Downloads";
}

JobResult<std::string> save_into_folder(const std::filesystem::path& folder, const std::string& name,
                                        const Bytes& contents) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);  // a fresh account may have no Downloads yet
  const DownloadName parts = split_download_name(name);
  std::filesystem::path candidate = folder / name;
  for (unsigned long long n = 2;; ++n) {
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) != 0) {
      // Looks free: claim it exclusively, so a file created meanwhile is never replaced.
      int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        Fd file(fd);
        if (int err = write_all(file.get(), contents)) return io_error(err);
        if (int err = file.close()) return io_error(err);
        return candidate.string();
      }
      if (errno != EEXIST) return io_error(errno);
    }
    candidate = folder / (parts.stem + " (" + std::to_string(n) + ")" + parts.suffix);
  }
}

JobResult<Bytes> read_project_job(AppHandle app, std::string path) {
  (void)app->engine();
  return read_project_file(path);
}

JobResult<Json> write_project_job(AppHandle app, std::string path, Bytes contents) {
  (void)app->engine();
  auto written = write_project_file(path, contents);
  if (!written) return std::move(written.error());
  return Json(nullptr);
}

JobResult<Json> save_download_job(AppHandle app, std::string name, Bytes contents) {
  (void)app->engine();
  auto folder = downloads_folder();
  if (!folder) return JobError("unknown path");
  auto saved = save_into_folder(*folder, name, contents);
  if (!saved) return std::move(saved.error());
  return Json(std::move(saved.value()));
}

}  // namespace mlq
