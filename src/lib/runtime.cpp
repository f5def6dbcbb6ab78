#include "lib/runtime.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace mlq {

// The state the workers, the job threads and the spawners share. Job threads hold it too, so a
// job that outlives the Runtime still finds it when it ends.
struct Runtime::Spawner::Core {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<std::function<void()>> queue;
  std::size_t busy_workers = 0;
  std::size_t running_jobs = 0;
  bool stopping = false;
  bool stopped = false;  // the workers are gone: queued tasks would never run
  std::uint64_t last_task_id = 0;
  std::vector<std::thread> workers;
  std::vector<std::thread> jobs;
  std::vector<std::thread::id> finished_jobs;

  bool is_idle() const { return queue.empty() && busy_workers == 0 && running_jobs == 0; }

  void push(std::function<void()> task) {
    {
      std::lock_guard lock(mutex);
      if (stopped) return;  // the task goes with this scope, unrun
      queue.push_back(std::move(task));
    }
    wake.notify_one();
  }

  // Joins job threads that have finished, so a long-running process does not collect them.
  void reap_finished_jobs() {
    for (auto id : finished_jobs) {
      auto it = std::find_if(jobs.begin(), jobs.end(), [id](const std::thread& t) { return t.get_id() == id; });
      if (it != jobs.end()) {
        it->join();
        jobs.erase(it);
      }
    }
    finished_jobs.clear();
  }

  void worker_loop() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return stopping || !queue.empty(); });
      if (queue.empty()) return;  // stopping with nothing left
      auto task = std::move(queue.front());
      queue.pop_front();
      ++busy_workers;
      lock.unlock();
      try {
        task();
      } catch (...) {
        // A task never lets an exception out; a stray one must not take the worker down.
      }
      task = nullptr;
      lock.lock();
      if (--busy_workers == 0 && is_idle()) idle.notify_all();
    }
  }
};

Runtime::Runtime(std::size_t workers, std::chrono::milliseconds shutdown_grace)
    : core_(std::make_shared<Core>()), shutdown_grace_(shutdown_grace) {
  if (workers == 0) workers = 1;
  for (std::size_t i = 0; i < workers; ++i) core_->workers.emplace_back([core = core_.get()] { core->worker_loop(); });
}

Runtime::~Runtime() {
  {
    std::unique_lock lock(core_->mutex);
    core_->idle.wait_for(lock, shutdown_grace_, [this] { return core_->is_idle(); });
    core_->stopping = true;
  }
  core_->wake.notify_all();
  for (auto& worker : core_->workers) worker.join();
  std::deque<std::function<void()>> unrun;  // posted after the workers had drained the queue
  {
    std::lock_guard lock(core_->mutex);
    core_->stopped = true;
    unrun.swap(core_->queue);
    core_->reap_finished_jobs();
    // A job still running holds the shared state itself and ends with the process at the latest.
    for (auto& job : core_->jobs) job.detach();
    core_->jobs.clear();
  }
}

void Runtime::spawn(std::function<void()> task) { core_->push(std::move(task)); }

void Runtime::Spawner::operator()(std::function<void()> task) const { core_->push(std::move(task)); }

Runtime::Spawner Runtime::spawner() const { return Spawner(core_); }

bool Runtime::spawn_blocking(std::function<void(std::uint64_t)> job) {
  std::unique_lock lock(core_->mutex);
  core_->reap_finished_jobs();
  const std::uint64_t id = ++core_->last_task_id;
  ++core_->running_jobs;
  try {
    core_->jobs.emplace_back([core = core_, id, job = std::move(job)]() mutable {
      job(id);
      job = nullptr;  // release what the job owns before it counts as finished
      std::lock_guard done(core->mutex);
      core->finished_jobs.push_back(std::this_thread::get_id());
      if (--core->running_jobs == 0 && core->is_idle()) core->idle.notify_all();
    });
  } catch (const std::system_error&) {
    --core_->running_jobs;
    return false;
  }
  return true;
}

void Runtime::wait_idle() {
  std::unique_lock lock(core_->mutex);
  core_->idle.wait(lock, [this] { return core_->is_idle(); });
}

}  // namespace mlq
