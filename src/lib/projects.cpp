#include "lib/projects.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include "lib/engine.hpp"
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
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&&) = delete;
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

// The folder a path names its file in; "." for a bare name.
std::filesystem::path folder_of(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

void sync_parent_folder(const std::string& path) {
  const std::filesystem::path parent = folder_of(path);
  int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

constexpr std::string_view kPartSuffix = ".part";
constexpr std::size_t kUniqueLength = 8;
// Room in a file name (at most 255 bytes) for the unique part and ".part" after the base.
constexpr std::size_t kMaxTemporaryBase = 200;

bool is_unique_char(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }

// `base` cut to kMaxTemporaryBase bytes, not inside a UTF-8 sequence.
std::string temporary_base(std::string base) {
  if (base.size() <= kMaxTemporaryBase) return base;
  std::size_t cut = kMaxTemporaryBase;
  while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
  base.resize(cut);
  return base;
}

// Creates a new, empty file named `base`, a unique part and ".part", in `folder`, for writing.
JobResult<std::pair<Fd, std::filesystem::path>> create_temporary(const std::filesystem::path& folder, const std::string& base) {
  std::random_device random;
  std::uniform_int_distribution<int> pick(0, 35);
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string name = base;
    for (std::size_t i = 0; i < kUniqueLength; ++i) {
      const int v = pick(random);
      name += static_cast<char>(v < 10 ? '0' + v : 'a' + (v - 10));
    }
    name += kPartSuffix;
    std::filesystem::path path = folder / name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return std::pair<Fd, std::filesystem::path>(Fd(fd), std::move(path));
    if (errno != EEXIST) return io_error(errno);
  }
  return JobError(std::string(display_text(FileError::NoFreeTemporaryName)));
}

// Writes all of `contents` to the new temporary file and flushes it to disk; removes the file
// when that fails.
JobResult<std::filesystem::path> write_temporary(const std::filesystem::path& folder, const std::string& base,
                                                 const Bytes& contents) {
  auto created = create_temporary(folder, base);
  if (!created) return std::move(created.error());
  auto& [fd, path] = created.value();
  int err = write_all(fd.get(), contents);
  // The file must be on disk before it takes the target's name, or a crash right after the
  // rename could leave neither version.
  if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
  if (int closed = fd.close(); err == 0) err = closed;
  if (err != 0) {
    ::unlink(path.c_str());
    return io_error(err);
  }
  return std::move(path);
}

// Gives `from` the name `to` unless something exists under `to`: 0, EEXIST when the name is
// taken, or another errno.
int rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  // A file system without that kind of rename: a hard link fails on an existing name too.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != EXDEV) return errno;
  // Neither: a name seen free a moment ago is taken by a plain rename.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Removes the temporary files that earlier writes of a project left behind (a write cut short by
// a crash or a kill). Only regular files of the project's own temporary names are touched.
void remove_stale_temporaries(const std::string& prefix) {
  const std::filesystem::path p(prefix);
  const std::filesystem::path folder = folder_of(p);
  const std::string name_prefix = p.filename().string();
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_project_temporary(name, name_prefix)) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(it->path().c_str());
  }
}

// Where the save lock of a target is kept: its temporary prefix in the folder's canonical form,
// so every spelling of one folder, and Song.mlq beside Song.MLQ (which share temporary names),
// take the same lock.
std::string save_key(const std::string& prefix) {
  const std::filesystem::path p(prefix);
  const std::filesystem::path folder = folder_of(p);
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(folder, ec);
  if (ec) canonical = std::filesystem::absolute(folder, ec).lexically_normal();
  return (canonical / p.filename()).string();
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

std::string_view display_text(FileError error) {
  switch (error) {
    case FileError::NotRegularFile: return "not a project file: the path names a pipe, a device or a socket";
    case FileError::NoFreeTemporaryName: return "no free name for a temporary file in the folder";
  }
  return "file error";
}

SaveLocks::Held::~Held() {
  if (!locks_) return;
  {
    std::lock_guard lock(locks_->mutex_);
    locks_->busy_.erase(key_);
  }
  locks_->released_.notify_all();
}

SaveLocks::Held SaveLocks::hold(const std::string& key) {
  std::unique_lock lock(mutex_);
  released_.wait(lock, [&] { return !busy_.contains(key); });
  busy_.insert(key);
  return Held(*this, key);
}

std::string project_temporary_prefix(const std::string& path) {
  // The extension is exactly three letters, "mlq" in any case.
  const std::filesystem::path target(path.substr(0, path.size() - 3) + "mlq.");
  return (target.parent_path() / temporary_base(target.filename().string())).string();
}

bool is_project_temporary(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return false;
  const std::string_view rest = name.substr(prefix.size());
  if (rest == kPartSuffix.substr(1)) return true;  // "Song.mlq.part", the one name of earlier versions
  if (!rest.ends_with(kPartSuffix)) return false;
  const std::string_view unique = rest.substr(0, rest.size() - kPartSuffix.size());
  return unique.size() == kUniqueLength && std::all_of(unique.begin(), unique.end(), is_unique_char);
}

JobResult<Bytes> read_project_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return io_error(errno);
  if (S_ISDIR(st.st_mode)) return io_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return JobError(std::string(display_text(FileError::NotRegularFile)));
  // Opened without waiting, and checked again: the path may name something else by now.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return io_error(errno);
  if (::fstat(fd.get(), &st) != 0) return io_error(errno);
  if (S_ISDIR(st.st_mode)) return io_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return JobError(std::string(display_text(FileError::NotRegularFile)));
  Bytes out;
  out.reserve(static_cast<std::size_t>(st.st_size));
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

JobResult<bool> write_project_file(SaveLocks& saves, const std::string& path, const Bytes& contents) {
  const std::string prefix = project_temporary_prefix(path);
  const SaveLocks::Held held = saves.hold(save_key(prefix));
  remove_stale_temporaries(prefix);
  const std::filesystem::path p(prefix);
  auto written = write_temporary(folder_of(p), p.filename().string(), contents);
  if (!written) return std::move(written.error());
  if (::rename(written.value().c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(written.value().c_str());
    return io_error(err);
  }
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
  auto written = write_temporary(folder, temporary_base(name + "."), contents);
  if (!written) return std::move(written.error());
  const std::filesystem::path& temporary = written.value();
  const DownloadName parts = split_download_name(name);
  std::filesystem::path candidate = folder / name;
  for (unsigned long long n = 2;; ++n) {
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) != 0) {
      const int err = rename_without_replacing(temporary, candidate);
      if (err == 0) {
        sync_parent_folder(candidate.string());
        return candidate.string();
      }
      if (err != EEXIST) {
        ::unlink(temporary.c_str());
        return io_error(err);
      }
    }
    candidate = folder / (parts.stem + " (" + std::to_string(n) + ")" + parts.suffix);
  }
}

JobResult<Bytes> read_project_job(AppHandle app, std::string path) {
  (void)app->engine();
  return read_project_file(path);
}

JobResult<Json> write_project_job(AppHandle app, std::string path, Bytes contents) {
  auto written = write_project_file(*app->engine().project_saves, path, contents);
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
