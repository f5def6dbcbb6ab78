#pragma once
// Project files and downloads: the jobs behind read_project, write_project and save_download.
// Project contents are opaque bytes here.

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "lib/job.hpp"

namespace mlq {

// Failures of the file jobs that are not the system's own errors.
enum class FileError {
  NotRegularFile,  // a pipe, a device or a socket where a project file was expected
  NoFreeTemporaryName,
};
std::string_view display_text(FileError error);

// One save at a time per project: a save waits while another save of the same target runs. The
// Engine holds the one instance of the application.
class SaveLocks {
 public:
  class Held {
   public:
    Held(SaveLocks& locks, std::string key) : locks_(&locks), key_(std::move(key)) {}
    Held(Held&& other) noexcept : locks_(std::exchange(other.locks_, nullptr)), key_(std::move(other.key_)) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Held& operator=(Held&&) = delete;
    ~Held();

   private:
    SaveLocks* locks_;
    std::string key_;
  };

  // Waits until no other save holds `key`, then holds it until the returned value goes.
  Held hold(const std::string& key);

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::set<std::string> busy_;
};

// The start of the names of a project's temporary files: the target's path up to and including
// its last ".", then "mlq." (Song.MLQ -> Song.mlq.). Each write adds a unique part and ".part"
// (Song.mlq.k3x9q2ab.part). `path` has passed check_project_path.
std::string project_temporary_prefix(const std::string& path);

// Whether `name` (a file name without folder) is a temporary file of the project whose temporary
// names start with the file name `prefix`: one with a unique part, or the single "….mlq.part" of
// earlier versions.
bool is_project_temporary(std::string_view name, std::string_view prefix);

// Reads the whole file. Anything but a regular file is refused before it is opened for reading,
// so a pipe or a device never blocks the job.
JobResult<Bytes> read_project_file(const std::string& path);

// Holds the target's save lock, removes temporary files that earlier writes of the target left,
// writes `contents` to a temporary file of a unique name in the target's folder, flushes it to
// disk and renames it over `path`. On any failure the target is left as it was and the temporary
// file is removed.
JobResult<bool> write_project_file(SaveLocks& saves, const std::string& path, const Bytes& contents);

// A download name split into its stem and suffix: "archive.tar.gz" -> "archive.tar" + ".gz",
// "README" -> "README" + "", ".env" -> ".env" + "", "notes." -> "notes" + ".".
struct DownloadName {
  std::string stem;
  std::string suffix;
};
DownloadName split_download_name(const std::string& name);

// The user's Downloads folder: the XDG download directory of the user-dirs setting, else
// ~/Downloads. Absent when neither can be formed (no home directory).
std::optional<std::filesystem::path> downloads_folder();

// Saves `contents` under `name` in `folder`, or under "stem (n)suffix" for n = 2, 3, ... when the
// name is taken. The contents go to a temporary file of a unique name in `folder` first, which
// then takes the free name without replacing anything: a file that appears meanwhile is never
// overwritten, the next number is tried instead. A failed write leaves nothing under the name and
// removes the temporary file. Returns the full path written.
JobResult<std::string> save_into_folder(const std::filesystem::path& folder, const std::string& name,
                                        const Bytes& contents);

}  // namespace mlq
