// Stand-in until the alignment module provides this job; that module deletes this file.
#include "lib/jobs.hpp"

namespace mlq {

JobResult<Json> align_job(AppHandle, std::vector<float>, std::string) { return JobError("alignment is not available in this build"); }

}  // namespace mlq
