#pragma once
// The asynchronous runtime of the command layer: a few worker threads that run command tasks,
// and a blocking pool on which every job gets a thread of its own for its whole run. A task that
// waits for its job does not hold a worker: the job's completion is posted back to the workers
// as a continuation, through a Spawner, which stays safe to call when the runtime is gone.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace mlq {

class Runtime {
 public:
  // How long the runtime's end waits for jobs still running: long enough for a save or a
  // download to finish, short enough that a job which cannot end never keeps the process alive.
  static constexpr std::chrono::milliseconds kShutdownGrace{10000};

  explicit Runtime(std::size_t workers = 2, std::chrono::milliseconds shutdown_grace = kShutdownGrace);
  // Waits, for at most the shutdown grace, until no task is queued or running and no job is
  // running, then stops the workers. Jobs still running are left to end with the process; what
  // they post afterwards is dropped.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Queues `task` for a worker thread.
  void spawn(std::function<void()> task);

  // Queues tasks on the runtime while it runs; once the runtime has ended, drops them.
  class Spawner {
   public:
    void operator()(std::function<void()> task) const;

   private:
    friend class Runtime;
    struct Core;
    explicit Spawner(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    std::shared_ptr<Core> core_;
  };
  Spawner spawner() const;

  // Runs `job` on a thread of the blocking pool; `job` receives the task id that names it in
  // failure texts. Returns false when no thread could be started (the job then never runs).
  bool spawn_blocking(std::function<void(std::uint64_t task_id)> job);

  // Blocks until no task is queued or running and no job is running.
  void wait_idle();

 private:
  using Core = Spawner::Core;
  std::shared_ptr<Core> core_;
  std::chrono::milliseconds shutdown_grace_;
};

}  // namespace mlq
