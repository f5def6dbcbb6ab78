// Stand-in until the romanization module provides this job; that module deletes this file.
#include "lib/jobs.hpp"

namespace mlq {

JobResult<Json> romanize_job(AppHandle, std::vector<std::string>) { return JobError("romanization is not available in this build"); }

}  // namespace mlq
