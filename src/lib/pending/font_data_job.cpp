// Stand-in until the system fonts module provides this job; that module deletes this file.
#include "lib/jobs.hpp"

namespace mlq {

JobResult<Bytes> font_data_job(AppHandle, std::uint64_t) { return JobError("system fonts is not available in this build"); }

}  // namespace mlq
