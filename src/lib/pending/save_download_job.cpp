// Stand-in until the downloads module provides this job; that module deletes this file.
#include "lib/jobs.hpp"

namespace mlq {

JobResult<Json> save_download_job(AppHandle, std::string, Bytes) { return JobError("downloads is not available in this build"); }

}  // namespace mlq
