#pragma once
// The managed application state: exactly one, created at start-up, alive until the process ends.
// Cached parts are built by the first command that needs them and kept; a failed build is not
// cached. Types of the cached parts live in their own modules; the slots hold them by pointer so
// this header needs only their names (shared_ptr keeps the deleter of the complete type).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/once_cell.hpp"

namespace mlq {

namespace align {
class Pipeline;
}
namespace tok {
class Tokenizer;
}
class Romanizer;
class Separator;
class FontDatabase;
class SaveLocks;

// Cancel requests of separations. Every separation takes a number when it arrives; a cancel
// names the separation running at that moment, if any. A cancel therefore never reaches a
// separation queued behind the running one, and no separation that arrives later can undo it.
class SeparationCancel {
 public:
  // A new separation's number (from 1 on).
  std::uint64_t arrive() { return arrived_.fetch_add(1, std::memory_order_relaxed) + 1; }
  // How many separations have arrived.
  std::uint64_t arrived() const { return arrived_.load(std::memory_order_relaxed); }
  // Separation `job` runs (it holds the separator lock) / has ended.
  void start(std::uint64_t job) { running_.store(job, std::memory_order_relaxed); }
  void finish(std::uint64_t job) {
    std::uint64_t expected = job;
    running_.compare_exchange_strong(expected, 0, std::memory_order_relaxed);
  }
  // cancel_separate: the separation now running stops before its next chunk; with none running,
  // nothing happens.
  void cancel_running() { cancelled_.store(running_.load(std::memory_order_relaxed), std::memory_order_relaxed); }
  bool cancelled(std::uint64_t job) const { return job != 0 && cancelled_.load(std::memory_order_relaxed) == job; }

 private:
  std::atomic<std::uint64_t> arrived_{0};
  std::atomic<std::uint64_t> running_{0};
  std::atomic<std::uint64_t> cancelled_{0};
};

struct Engine {
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Cancel requests of cancel_separate, read by the separate job between chunks.
  SeparationCancel separations;

  // Built on the first align and kept; the lock is held for the whole align job.
  std::mutex aligner_mutex;
  std::shared_ptr<align::Pipeline> aligner;

  // Shared by the aligner and the romanizer.
  OnceCell<std::shared_ptr<const tok::Tokenizer>> tokenizer;

  // Built on the first romanize.
  OnceCell<std::shared_ptr<Romanizer>> romanizer;

  // Built on the first separate and kept; the lock is held for the whole separate job.
  std::mutex separator_mutex;
  std::shared_ptr<Separator> separator;

  // Built on the first font command.
  OnceCell<std::shared_ptr<const FontDatabase>> fonts;

  // One save at a time per project file.
  std::unique_ptr<SaveLocks> project_saves;

  // Project paths received and not yet fetched, in arrival order.
  std::mutex opened_paths_mutex;
  std::vector<std::string> opened_paths;
};

}  // namespace mlq
