#pragma once
// The native side of the align command: the aligner's Pipeline, built from the stored models on
// the first align and kept in the Engine, run on the samples and lyrics of every request.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "align/pipeline.hpp"
#include "lib/jobs.hpp"
#include "lib/shared_tokenizer.hpp"

namespace mlq {

// Where the aligner's build takes its models from: the stored models by default.
struct AlignerModels {
  std::function<std::vector<std::uint8_t>()> acoustic;
  std::function<std::vector<std::uint8_t>()> segmenter;
  std::function<std::string()> lexicon;
  TransducerOpener tokenizer_fsa;
  // Logical processors for the acoustic model's own thread pool; 0 when unknown. Unset (as in the
  // stored models): the model runs on the process-wide thread pools, which the separation
  // network shares, so that an alignment and a separation at once do not oversubscribe.
  std::function<unsigned()> processors;

  static AlignerModels stored();
};

// One aligned word as the align command returns it.
struct AlignedSegment {
  std::string text;
  double start = 0.0;  // the word's acoustic start, seconds
  double end = 0.0;    // the word's acoustic end, seconds
};

std::vector<AlignedSegment> to_aligned_segments(std::vector<align::AlignedWord> words);
Json segments_to_json(const std::vector<AlignedSegment>& segments);

// The intra-operation thread count of the acoustic model: the processor count, 4 when unknown.
unsigned acoustic_threads(unsigned processors);

// align_job with the models taken from `models`.
JobResult<Json> align_job_with(AppHandle app, std::vector<float> samples, std::string transcript,
                               const AlignerModels& models);

}  // namespace mlq
