#include "lib/runtime.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace mlq {

Runtime::Runtime(std::size_t workers) {
  if (workers == 0) workers = 1;
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { worker_loop(); });
}

Runtime::~Runtime() {
  wait_idle();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
  std::lock_guard lock(mutex_);
  for (auto& job : jobs_) {
    if (job.joinable()) job.join();
  }
}

void Runtime::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

bool Runtime::spawn_blocking(std::function<void(std::uint64_t)> job) {
  std::unique_lock lock(mutex_);
  reap_finished_jobs();
  const std::uint64_t id = ++last_task_id_;
  ++running_jobs_;
  try {
    jobs_.emplace_back([this, id, job = std::move(job)]() mutable {
      job(id);
      job = nullptr;  // release what the job owns before it counts as finished
      std::lock_guard done(mutex_);
      finished_jobs_.push_back(std::this_thread::get_id());
      if (--running_jobs_ == 0 && queue_.empty() && busy_workers_ == 0) idle_.notify_all();
    });
  } catch (const std::system_error&) {
    --running_jobs_;
    return false;
  }
  return true;
}

void Runtime::reap_finished_jobs() {
  // Joins job threads that have finished, so a long-running process does not collect them.
  for (auto id : finished_jobs_) {
    auto it = std::find_if(jobs_.begin(), jobs_.end(), [id](const std::thread& t) { return t.get_id() == id; });
    if (it != jobs_.end()) {
      it->join();
      jobs_.erase(it);
    }
  }
  finished_jobs_.clear();
}

void Runtime::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && busy_workers_ == 0 && running_jobs_ == 0; });
}

void Runtime::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping with nothing left
    auto task = std::move(queue_.front());
    queue_.pop_front();
    ++busy_workers_;
    lock.unlock();
    try {
      task();
    } catch (...) {
      // A task never lets an exception out; a stray one must not take the worker down.
    }
    task = nullptr;
    lock.lock();
    if (--busy_workers_ == 0 && queue_.empty() && running_jobs_ == 0) idle_.notify_all();
  }
}

}  // namespace mlq
