// Stand-in until the vocal separation module provides this job; that module deletes this file.
#include "lib/jobs.hpp"

namespace mlq {

JobResult<Bytes> separate_job(AppHandle, Bytes) { return JobError("vocal separation is not available in this build"); }

}  // namespace mlq
