// Stand-in until the system fonts module provides this job; that module deletes this file.
#include "lib/jobs.hpp"

namespace mlq {

JobResult<Json> font_faces_job(AppHandle, std::string) { return JobError("system fonts is not available in this build"); }

}  // namespace mlq
