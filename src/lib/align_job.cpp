/*
 * Runs the align command: it takes samples and a transcript and returns the timed words as JSON.
 * The first request builds the pipeline from the acoustic model, segmenter, lexicon and tokenizer
 * and stores it in the Engine; later requests reuse it. One mutex covers both the build and the
 * alignment, so requests on the same Engine run one after another. Expected failures come back as
 * a JobError, while other model store faults are thrown on.
 */
#include "lib/align_job.hpp"

#include <cmath>

#include "lib/engine.hpp"
#include "models/store.hpp"
#include "text/segment.hpp"

namespace mlq {

// Only stores functions, so no model is opened until a build calls them. Leaving processors unset
// is what selects the shared thread pools.
AlignerModels AlignerModels::stored() {
  AlignerModels m;
  m.acoustic = [] { return models::open_acoustic_model(); };
  m.segmenter = [] { return models::open_segmenter_model(); };
  m.lexicon = [] { return models::open_lexicon(); };
  m.tokenizer_fsa = [] { return models::open_tokenizer_fsa(); };
  return m;
}

unsigned acoustic_threads(unsigned processors) { return processors == 0 ? 4 : processors; }

// Takes the words by value so that their texts can be moved out instead of copied.
std::vector<AlignedSegment> to_aligned_segments(std::vector<align::AlignedWord> words) {
  std::vector<AlignedSegment> segments;
  segments.reserve(words.size());
  for (auto& word : words) segments.push_back({std::move(word.text), word.actual_start, word.actual_end});
  return segments;
}

Json segments_to_json(const std::vector<AlignedSegment>& segments) {
  Json list = Json::array();
  for (const auto& segment : segments) {
    Json item = Json::object();
    item["text"] = segment.text;
    // JSON has no notation for NaN or infinity, so a time that is not finite is sent as null and
    // the word itself is kept.
    item["start"] = std::isfinite(segment.start) ? Json(segment.start) : Json(nullptr);
    item["end"] = std::isfinite(segment.end) ? Json(segment.end) : Json(nullptr);
    list.push_back(std::move(item));
  }
  return list;
}

namespace {

// A model missing from this build is the job's error; any other fault of the model store ends
// the job abnormally.
template <class F>
auto open_model(F&& open) -> JobResult<decltype(open())> {
  try {
    return open();
  } catch (const models::ModelError& error) {
    if (error.kind() == models::ModelErrorKind::Missing) return JobError(error.what());
    throw;
  }
}

// Loads the parts in turn and returns at the first failure, so nothing half-built reaches the
// Engine.
JobResult<std::shared_ptr<align::Pipeline>> build_pipeline(Engine& engine, const AlignerModels& models) {
  auto acoustic_bytes = open_model(models.acoustic);
  if (!acoustic_bytes) return acoustic_bytes.error();
  // Tests whether the function is set, not what it returns: a set function that returns 0 still
  // gets its own pool, with 4 threads.
  auto acoustic = models.processors
                      ? align::AcousticModel::from_bytes(acoustic_bytes.value(), acoustic_threads(models.processors()))
                      : align::AcousticModel::on_shared_threads(acoustic_bytes.value());
  acoustic_bytes.value() = {};
  if (!acoustic.ok()) return JobError(acoustic.error().message);

  auto segmenter_bytes = open_model(models.segmenter);
  if (!segmenter_bytes) return segmenter_bytes.error();
  auto segmenter = text::Segmenter::from_bytes(std::move(segmenter_bytes.value()));
  if (!segmenter.ok()) return JobError(segmenter.error().message());

  auto lexicon = open_model(models.lexicon);
  if (!lexicon) return lexicon.error();

  // Starts out as an error because it is declared before the try block and needs some state until
  // the call below assigns it.
  JobResult<std::shared_ptr<const tok::Tokenizer>> tokenizer = JobError();
  try {
    tokenizer = shared_tokenizer(engine, models.tokenizer_fsa);
  } catch (const models::ModelError& error) {
    // The same split as in open_model, repeated because shared_tokenizer is given the opener
    // itself and its result is already a JobResult.
    if (error.kind() != models::ModelErrorKind::Missing) throw;
    tokenizer = JobError(error.what());
  }
  if (!tokenizer) return tokenizer.error();

  align::G2pConverter g2p(lexicon.value(), std::move(tokenizer.value()));
  return std::make_shared<align::Pipeline>(std::move(acoustic.value()), std::move(segmenter.value()), std::move(g2p));
}

}  // namespace

// The models argument matters only while the Engine has no aligner; once one is stored, a later
// call with other models still uses the first.
JobResult<Json> align_job_with(AppHandle app, std::vector<float> samples, std::string transcript,
                               const AlignerModels& models) {
  Engine& engine = app->engine();
  std::lock_guard lock(engine.aligner_mutex);
  if (!engine.aligner) {
    auto built = build_pipeline(engine, models);
    if (!built) return built.error();
    // Reached only after a successful build. A failed one leaves the aligner empty, so the next
    // request tries again.
    engine.aligner = std::move(built.value());
  }
  auto words = align::align_transcript(*engine.aligner, samples, transcript);
  if (!words.ok()) return JobError(words.error().message(), words.error().causes());
  return segments_to_json(to_aligned_segments(std::move(words.value())));
}

JobResult<Json> align_job(AppHandle app, std::vector<float> samples, std::string transcript) {
  // Initialized once, even if two first calls arrive together, and then shared by later requests.
  static const AlignerModels stored = AlignerModels::stored();
  return align_job_with(std::move(app), std::move(samples), std::move(transcript), stored);
}

}  // namespace mlq
