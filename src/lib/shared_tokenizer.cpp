/*
 * Both overloads take one path: a tokenizer already in the Engine's cell is returned at once;
 * otherwise the opener's bytes are parsed, wrapped in a Tokenizer and offered to the cell, whose
 * answer is what the caller gets.
 */
#include "lib/shared_tokenizer.hpp"

#include "align/g2p.hpp"
#include "models/error.hpp"
#include "models/store.hpp"
#include "tovrin/tokenizer.hpp"

namespace mlq {

JobResult<std::shared_ptr<const tok::Tokenizer>> shared_tokenizer(Engine& engine) {
  return shared_tokenizer(engine, [] { return models::open_tokenizer_fsa(); });
}

JobResult<std::shared_ptr<const tok::Tokenizer>> shared_tokenizer(Engine& engine, const TransducerOpener& open) {
  if (const auto* stored = engine.tokenizer.get()) return *stored;
  std::shared_ptr<const tok::Tokenizer> built;
  {
    // The inner block frees the raw bytes and the load result before the tokenizer is offered to
    // the cell.
    std::vector<std::uint8_t> bytes;
    try {
      bytes = open();
    } catch (const models::ModelError& error) {
      // A transducer this build does not carry is the job's error; other store faults end it.
      if (error.kind() != models::ModelErrorKind::Missing) throw;
      return JobError(error.what());
    }
    auto loaded = align::load_g2p_model(bytes);
    if (!loaded.ok()) return JobError(loaded.error().message());
    built = std::make_shared<const tok::Tokenizer>(std::move(loaded.value()));
  }
  return engine.tokenizer.set_if_unset(std::move(built));
}

}  // namespace mlq
