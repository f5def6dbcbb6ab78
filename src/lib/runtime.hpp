#pragma once
// The asynchronous runtime of the command layer: a few worker threads that run command tasks,
// and a blocking pool on which every job gets a thread of its own for its whole run. A task that
// waits for its job does not hold a worker: the job's completion is posted back to the workers
// as a continuation.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mlq {

class Runtime {
 public:
  explicit Runtime(std::size_t workers = 2);
  // Waits for every job still running and every task still queued, then stops the workers.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Queues `task` for a worker thread.
  void spawn(std::function<void()> task);

  // Runs `job` on a thread of the blocking pool; `job` receives the task id that names it in
  // failure texts. Returns false when no thread could be started (the job then never runs).
  bool spawn_blocking(std::function<void(std::uint64_t task_id)> job);

  // Blocks until no task is queued or running and no job is running.
  void wait_idle();

 private:
  void worker_loop();
  void reap_finished_jobs();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::size_t busy_workers_ = 0;
  std::size_t running_jobs_ = 0;
  bool stopping_ = false;
  std::uint64_t last_task_id_ = 0;
  std::vector<std::thread> workers_;
  std::vector<std::thread> jobs_;
  std::vector<std::thread::id> finished_jobs_;
};

}  // namespace mlq
