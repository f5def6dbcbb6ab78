// Stand-in until the project files module provides this job; that module deletes this file.
#include "lib/jobs.hpp"

namespace mlq {

JobResult<Json> write_project_job(AppHandle, std::string, Bytes) { return JobError("project files is not available in this build"); }

}  // namespace mlq
