#pragma once
// The blocking jobs behind the nine asynchronous commands. Each runs on the blocking pool, owns
// its inputs, and returns its reply value or a JobError. JSON replies are written compactly in
// key insertion order.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/app_handle.hpp"
#include "lib/job.hpp"

namespace mlq {

using Json = nlohmann::ordered_json;

JobResult<Json> align_job(AppHandle app, std::vector<float> samples, std::string transcript);
JobResult<Json> romanize_job(AppHandle app, std::vector<std::string> words);
JobResult<Bytes> separate_job(AppHandle app, Bytes media);
JobResult<Bytes> font_data_job(AppHandle app, std::uint64_t id);
JobResult<Json> font_faces_job(AppHandle app, std::string family);
JobResult<Json> system_fonts_job(AppHandle app);
JobResult<Bytes> read_project_job(AppHandle app, std::string path);
JobResult<Json> write_project_job(AppHandle app, std::string path, Bytes contents);
JobResult<Json> save_download_job(AppHandle app, std::string name, Bytes contents);

}  // namespace mlq
