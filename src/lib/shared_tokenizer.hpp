#pragma once
// The grapheme-to-phoneme transducer shared by the aligner and the romanizer: built once from
// the stored transducer and kept in the Engine's tokenizer cell.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "lib/engine.hpp"
#include "lib/job.hpp"

namespace mlq {

namespace tok {
class Tokenizer;
}

using TransducerOpener = std::function<std::vector<std::uint8_t>()>;

// The stored Tokenizer, building it first when the cell is unset (no lock is held while it
// builds; when two callers build at once, the first one stored wins). A build failure leaves the
// cell unset. `open` gives the transducer file's bytes: the stored model by default. A transducer
// this build does not carry is answered as the job's error, naming the missing model.
JobResult<std::shared_ptr<const tok::Tokenizer>> shared_tokenizer(Engine& engine);
JobResult<std::shared_ptr<const tok::Tokenizer>> shared_tokenizer(Engine& engine, const TransducerOpener& open);

}  // namespace mlq
