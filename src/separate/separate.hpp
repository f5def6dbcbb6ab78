#pragma once
// Vocal separation: decoding a media file to 44,100 Hz stereo, the separation network over the
// short-time Fourier transform, chunked separation into accompaniment and vocal stems, and the
// WAV files of the separate command's reply.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/app_handle.hpp"
#include "lib/job.hpp"

namespace mlq {

struct Engine;

// Two channels of 32-bit float samples at 44,100 Hz, of equal length; full scale is 1.0 and
// samples are not clamped. A mono source has `right` equal to `left`.
struct StereoAudio {
  std::vector<float> left;
  std::vector<float> right;
};

inline constexpr std::uint32_t kStemSampleRate = 44'100;

// The longest song decoded, in seconds: one hour.
inline constexpr std::int64_t kLongestSong = 3'600;

// Decodes a media file held in memory (the bytes are taken over and released once read). The
// format is found from the content alone; the result is resampled to 44,100 Hz when needed.
// Fails for a sample rate no song has, for audio longer than `longest_seconds` (declared or
// found while decoding) and for a track without a single decodable sample.
JobResult<StereoAudio> decode_audio(Bytes bytes);
JobResult<StereoAudio> decode_audio(Bytes bytes, std::int64_t longest_seconds);

// The resampler's input chunk at `position`: channel 0 then channel 1, each exactly
// `chunk_length` floats, the frames [position, position + chunk_length) followed by zeros.
std::array<std::vector<float>, 2> fill_resampler_chunk(const StereoAudio& audio, std::size_t position,
                                                       std::size_t chunk_length = 4'096);

// The result of the network for one input segment: channel 0 and channel 1.
struct SegmentResult {
  std::vector<float> left;
  std::vector<float> right;
};

// The separation network with the transform settings it was made for. Immutable once built.
class Separator {
 public:
  static constexpr std::size_t n_fft = 5'120;
  static constexpr std::size_t n_bins = 2'048;
  static constexpr std::size_t n_frames = 256;
  static constexpr std::size_t hop_length = 1'024;
  static constexpr std::size_t segment_length = 261'120;
  static constexpr float gain = 1.025f;

  // How segments run: several at once (half as many as the cores the process may run on), on
  // the separator's workers, each segment's transforms on its worker and its network on a
  // session of the worker's own with two threads (the separate job's choice); or one at a time,
  // the network on threads of ONNX Runtime's default count (the earlier way, kept for
  // comparison in benchmarks).
  enum class Threads { Segments, RuntimeDefault };

  // Builds the separator from the network's bytes in memory; the bytes are not kept.
  static JobResult<std::shared_ptr<Separator>> create(std::span<const std::uint8_t> model,
                                                      Threads threads = Threads::Segments);

  Separator(const Separator&) = delete;
  Separator& operator=(const Separator&) = delete;
  ~Separator();

  // The periodic Hann window of n_fft samples.
  const std::vector<float>& hann_window() const { return window_; }

  // Seconds spent in the stages of run_segment, added to by each call that is given them.
  struct StageTimes {
    double transform = 0;  // the windowed forward transforms into the network's input
    double network = 0;
    double inverse = 0;  // the inverse transforms and the normalised overlap-add
  };

  // Runs `batch` segments through the network: `left` and `right` each hold batch ×
  // segment_length samples, segment b at [b × segment_length, (b + 1) × segment_length).
  // Returns, per segment, the network's accompaniment estimate for the same instants. Safe to
  // call from several threads at once.
  JobResult<std::vector<SegmentResult>> run_segment(std::span<const float> left, std::span<const float> right,
                                                    std::size_t batch, StageTimes* times = nullptr) const;

  // How many segments run at once: the workers' count.
  std::size_t workers() const;

  // Gives back the memory that the network's sessions not running a segment now keep for the
  // next one (the next segment takes it again); sessions busy with another job are left alone.
  void release_memory() const;

  // Runs task(i) for every i in [0, count) on the workers, started in increasing order. Each time
  // tasks end, `ended(n)` is called on the calling thread with n, the number of leading tasks that
  // have all ended (it grows with each call). Once it returns false, no further task starts, and
  // the call returns when the started ones have ended. Tasks report their own failures; an
  // exception thrown by a task stops the others the same way and is thrown here. One call at a
  // time: a second caller waits for the first.
  void for_each_task(std::size_t count, const std::function<void(std::size_t)>& task,
                     const std::function<bool(std::size_t)>& ended) const;

  // The network input for the given segments, laid out [batch, 4, n_bins, n_frames] (frame
  // fastest; planes: left real, left imaginary, right real, right imaginary).
  std::vector<float> input_tensor(std::span<const float> left, std::span<const float> right,
                                  std::size_t batch) const;

 private:
  struct Impl;
  explicit Separator(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::vector<float> window_;
};

// sum[start + i] / max(weight[start + i], 1e-11) for i in [0, end - start).
std::vector<float> normalize_overlap_add(std::span<const float> sum, std::span<const float> weight,
                                         std::size_t start, std::size_t end);

// One chunk of the separation: input samples [input_begin, input_end) are separated, and of
// the chunk's result the samples [keep_begin, keep_end) (relative to input_begin) are kept.
struct ChunkPlan {
  std::size_t start;
  std::size_t input_begin;
  std::size_t input_end;
  std::size_t keep_begin;
  std::size_t keep_end;
};

inline constexpr std::size_t kChunkLength = 661'500;
inline constexpr std::size_t kChunkContext = 44'100;

// The chunks that cover `frames` samples, in order; none for 0 frames.
std::vector<ChunkPlan> plan_chunks(std::size_t frames);

// The payload of the "separate-progress" event: the stage ("model", "decode", "separate" or
// "encode") and its progress (0 for "model" and "decode", chunks done / chunks for "separate",
// 1 for "encode"). Written as a JSON object with "stage" first, then "progress".
struct SeparateProgress {
  std::string stage;
  float progress = 0.0f;

  nlohmann::ordered_json to_json() const;
};

struct Stems {
  StereoAudio instrumental;  // the accompaniment: gain × the network's result
  StereoAudio vocals;        // the mix minus the accompaniment
};

// Separates the audio in chunks, emitting "separate-progress" after each chunk and, before each
// one, stopping when separation `job` has been cancelled. The mix is taken over: its storage
// becomes the vocals.
JobResult<Stems> separate_audio(const Separator& separator, StereoAudio audio, Engine& engine, AppContext& app,
                                std::uint64_t job = 0);

// One complete 16-bit PCM stereo WAV file at 44,100 Hz. Fails when the stem is too long for the
// format's 32-bit size fields.
JobResult<Bytes> encode_wav(const StereoAudio& stereo);

// Where the separate job gets the separation network's bytes.
using NetworkSource = std::function<JobResult<Bytes>()>;

// The separation network stored in the application.
JobResult<Bytes> open_separation_network();

// The separate job with the network taken from `network` when the engine has no separator yet.
JobResult<Bytes> run_separate_job(AppHandle app, Bytes media, const NetworkSource& network);

}  // namespace mlq
