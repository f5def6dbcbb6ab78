// Stand-in until the project files module provides this job; that module deletes this file.
#include "lib/jobs.hpp"

namespace mlq {

JobResult<Bytes> read_project_job(AppHandle, std::string) { return JobError("project files is not available in this build"); }

}  // namespace mlq
