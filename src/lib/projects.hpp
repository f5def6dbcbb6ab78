#pragma once
// Project files and downloads: the jobs behind read_project, write_project and save_download.
// Project contents are opaque bytes here.

#include <filesystem>
#include <optional>
#include <string>

#include "lib/job.hpp"

namespace mlq {

// The sibling a project is first written to: the target's name up to and including its last
// ".", then "mlq.part" (Song.MLQ -> Song.mlq.part). `path` has passed check_project_path.
std::string project_part_path(const std::string& path);

// Reads the whole file.
JobResult<Bytes> read_project_file(const std::string& path);

// Writes `contents` to the part file, flushes it to disk, then renames it over `path`. On any
// failure the target is left as it was.
JobResult<bool> write_project_file(const std::string& path, const Bytes& contents);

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
// name is taken. The file is created exclusively, so a file that appears meanwhile is never
// overwritten: the next number is tried instead. Returns the full path written.
JobResult<std::string> save_into_folder(const std::filesystem::path& folder, const std::string& name,
                                        const Bytes& contents);

}  // namespace mlq
