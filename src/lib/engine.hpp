#pragma once
// The managed application state: exactly one, created at start-up, alive until the process ends.
// Cached parts are built by the first command that needs them and kept; a failed build is not
// cached. Types of the cached parts live in their own modules; the slots hold them by pointer so
// this header needs only their names (shared_ptr keeps the deleter of the complete type).

#include <atomic>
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

struct Engine {
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Set by cancel_separate, cleared and read by the separate job.
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);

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
