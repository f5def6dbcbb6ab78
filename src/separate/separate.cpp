// Chunked separation into stems, the WAV writer and the separate job.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "lib/engine.hpp"
#include "lib/jobs.hpp"
#include "models/error.hpp"
#include "models/store.hpp"
#include "separate/separate.hpp"

namespace mlq {
namespace {

constexpr std::size_t kChunkSpan = kChunkLength + kChunkContext;  // 705,600
constexpr float kPeakLimit = 0.99f;
constexpr std::size_t kWavHeader = 44;
constexpr std::uint64_t kMaxWavFrames = (std::uint64_t{0xFFFFFFFF} - 36) / 4;  // 1,073,741,814

void emit_progress(AppContext& app, const char* stage, float progress) {
  app.emit("separate-progress", SeparateProgress{stage, progress}.to_json());  // a failure to emit is ignored
}

void put_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The sample clamped to full scale, times 32,767, rounded half away from zero; 0 for NaN. The
// rounding adds ±0.5 in double precision, where the sum is exact for every scaled float, and
// truncates: the same as std::round, without its library call per sample (the stems' conversion
// took 0.55–0.74 s of a 5-minute song's separate job, now 0.42–0.56 s).
std::int16_t to_pcm16(float sample) {
  if (std::isnan(sample)) return 0;
  const double scaled = static_cast<double>(std::clamp(sample, -1.0f, 1.0f) * 32767.0f);
  return static_cast<std::int16_t>(static_cast<std::int32_t>(scaled + (scaled < 0.0 ? -0.5 : 0.5)));
}

JobError wav_too_long(std::size_t frames) {
  return JobError("the separated audio is too long for a WAV file: " + std::to_string(frames) +
                  " frames, at most " + std::to_string(kMaxWavFrames));
}

// Writes frames [begin, end) of the samples of a WAV file whose samples start at `data`.
void write_samples(const StereoAudio& stereo, std::uint8_t* data, std::size_t begin, std::size_t end) {
  std::uint8_t* p = data + 4 * begin;
  for (std::size_t j = begin; j < end; ++j, p += 4) {
    put_u16(p, static_cast<std::uint16_t>(to_pcm16(stereo.left[j])));
    put_u16(p + 2, static_cast<std::uint16_t>(to_pcm16(stereo.right[j])));
  }
}

// A long pass over a song (the stems from the network's result, the WAV writer) runs on the
// separator's workers in this many parts, part p holding frames [p × frames / kParts,
// (p + 1) × frames / kParts).
constexpr std::size_t kParts = 16;
std::pair<std::size_t, std::size_t> part_of(std::size_t frames, std::size_t part) {
  return {frames * part / kParts, frames * (part + 1) / kParts};
}

// Writes one WAV file at `out`, which has room for kWavHeader + 4 × frames bytes; the samples
// on the separator's workers when one is given.
void write_wav(const StereoAudio& stereo, std::uint8_t* out, const Separator* separator = nullptr) {
  const auto frames = static_cast<std::uint32_t>(stereo.left.size());
  const std::uint32_t data_size = frames * 4;
  std::memcpy(out, "RIFF", 4);
  put_u32(out + 4, 36 + data_size);
  std::memcpy(out + 8, "WAVEfmt ", 8);
  put_u32(out + 16, 16);
  put_u16(out + 20, 1);
  put_u16(out + 22, 2);
  put_u32(out + 24, kStemSampleRate);
  put_u32(out + 28, kStemSampleRate * 4);
  put_u16(out + 32, 4);
  put_u16(out + 34, 16);
  std::memcpy(out + 36, "data", 4);
  put_u32(out + 40, data_size);
  if (!separator) {
    write_samples(stereo, out + kWavHeader, 0, frames);
    return;
  }
  separator->for_each_task(
      kParts,
      [&](std::size_t part) {
        const auto [begin, end] = part_of(frames, part);
        write_samples(stereo, out + kWavHeader, begin, end);
      },
      [](std::size_t) { return true; });
}

}  // namespace

nlohmann::ordered_json SeparateProgress::to_json() const {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["stage"] = stage;
  payload["progress"] = progress;
  return payload;
}

std::vector<ChunkPlan> plan_chunks(std::size_t frames) {
  std::vector<ChunkPlan> plan;
  if (frames == 0) return plan;
  for (std::size_t start = 0;; start += kChunkLength) {
    const bool first = plan.empty();
    const std::size_t begin = first ? 0 : start - kChunkContext;
    const std::size_t end = std::min(start + kChunkSpan, frames);
    const std::size_t length = end - begin;
    const bool last_end = !(start + kChunkSpan < frames);
    plan.push_back({start, begin, end, first ? 0 : kChunkContext, last_end ? length : length - kChunkContext});
    if (!(start + kChunkLength + kChunkContext < frames)) break;
  }
  return plan;
}

JobResult<Stems> separate_audio(const Separator& separator, StereoAudio audio, Engine& engine, AppContext& app,
                                std::uint64_t job) {
  constexpr std::size_t pad = Separator::n_fft / 2;
  constexpr std::size_t stride = Separator::segment_length - 2 * pad;
  const std::size_t frames = audio.left.size();
  const std::vector<ChunkPlan> plan = plan_chunks(frames);

  // The segments of every chunk, in order. A chunk's input is its samples with pad zeros before
  // them and zeros after them up to a whole number of strides; segment s reads its
  // segment_length samples from s × stride on. Of a segment's result, chunk samples [lo, hi)
  // are kept; they are the song's samples input_begin + lo onwards.
  struct Segment {
    const ChunkPlan* chunk;
    std::size_t from;
    std::size_t lo;
    std::size_t hi;
  };
  std::vector<Segment> segments;
  std::vector<std::size_t> chunk_end;  // chunk i's segments end at segments[chunk_end[i]]
  for (const ChunkPlan& chunk : plan) {
    const std::size_t length = chunk.input_end - chunk.input_begin;
    const std::size_t padded = length + (stride - length % stride);
    for (std::size_t s = 0; s < padded / stride; ++s) {
      const std::size_t from = s * stride;
      const std::size_t lo = std::max(from, chunk.keep_begin);
      const std::size_t hi = std::min(from + stride, chunk.keep_end);
      if (lo < hi) segments.push_back({&chunk, from, lo, hi});  // else nothing of it would be kept
    }
    chunk_end.push_back(segments.size());
  }

  StereoAudio result;
  result.left.assign(frames, 0.0f);
  result.right.assign(frames, 0.0f);
  std::mutex failure_mutex;
  std::optional<JobError> failure;
  std::atomic<bool> failed{false};
  auto separate_segment = [&](std::size_t i) {
    const Segment& seg = segments[i];
    const ChunkPlan& chunk = *seg.chunk;
    // Segment sample j is chunk sample from + j - pad, that is song sample input_begin + from + j - pad.
    // A segment within the chunk's samples is read where it lies; one that reaches over an end of
    // them is copied with zeros beyond that end.
    const std::size_t j_begin = seg.from >= pad ? 0 : pad - seg.from;
    const std::size_t t_begin = chunk.input_begin + seg.from + j_begin - pad;
    const std::size_t count = std::min(Separator::segment_length - j_begin, chunk.input_end - t_begin);
    std::vector<float> left, right;
    std::span<const float> left_in, right_in;
    if (j_begin == 0 && count == Separator::segment_length) {
      left_in = std::span(audio.left).subspan(t_begin, count);
      right_in = std::span(audio.right).subspan(t_begin, count);
    } else {
      left.assign(Separator::segment_length, 0.0f);
      right.assign(Separator::segment_length, 0.0f);
      std::copy_n(audio.left.begin() + static_cast<std::ptrdiff_t>(t_begin), count,
                  left.begin() + static_cast<std::ptrdiff_t>(j_begin));
      std::copy_n(audio.right.begin() + static_cast<std::ptrdiff_t>(t_begin), count,
                  right.begin() + static_cast<std::ptrdiff_t>(j_begin));
      left_in = left;
      right_in = right;
    }
    auto out = separator.run_segment(left_in, right_in, 1);
    if (!out) {
      std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::move(out.error());
      failed = true;
      return;
    }
    const SegmentResult& r = out.value()[0];
    const auto first = static_cast<std::ptrdiff_t>(pad + seg.lo - seg.from);
    const auto last = static_cast<std::ptrdiff_t>(pad + seg.hi - seg.from);
    const auto to = static_cast<std::ptrdiff_t>(chunk.input_begin + seg.lo);
    std::copy(r.left.begin() + first, r.left.begin() + last, result.left.begin() + to);
    std::copy(r.right.begin() + first, r.right.begin() + last, result.right.begin() + to);
  };

  // Progress follows the chunks in order; a cancel is looked at before every chunk, and once it
  // is seen (or a segment failed) no further segment starts.
  if (!plan.empty() && engine.separations.cancelled(job)) return JobError("Separation cancelled");
  bool cancelled = false;
  std::size_t reported = 0;
  separator.for_each_task(segments.size(), separate_segment, [&](std::size_t ended) {
    if (failed) return false;
    while (reported < plan.size() && chunk_end[reported] <= ended) {
      if (reported > 0 && engine.separations.cancelled(job)) {
        cancelled = true;
        return false;
      }
      ++reported;
      emit_progress(app, "separate", static_cast<float>(reported) / static_cast<float>(plan.size()));
    }
    return true;
  });
  if (failure) return std::move(*failure);
  if (cancelled) return JobError("Separation cancelled");
  if (frames == 0) return Stems{};

  // The instrumental is the scaled result, in place; the vocals overwrite the mix. Both passes
  // run on the workers, a part of the song each.
  std::vector<float> part_peaks(kParts, 0.0f);
  auto derive = [&](std::vector<float>& instrumental, std::vector<float>& mix, std::size_t begin, std::size_t end,
                    float& peak) {
    for (std::size_t t = begin; t < end; ++t) {
      const float inst = Separator::gain * instrumental[t];
      const float voc = mix[t] - inst;
      instrumental[t] = inst;
      mix[t] = voc;
      if (std::abs(inst) > peak) peak = std::abs(inst);  // NaN never compares greater
      if (std::abs(voc) > peak) peak = std::abs(voc);
    }
  };
  auto always = [](std::size_t) { return true; };
  separator.for_each_task(
      kParts,
      [&](std::size_t part) {
        const auto [begin, end] = part_of(frames, part);
        derive(result.left, audio.left, begin, end, part_peaks[part]);
        derive(result.right, audio.right, begin, end, part_peaks[part]);
      },
      always);
  const float peak = *std::max_element(part_peaks.begin(), part_peaks.end());
  if (peak > kPeakLimit) {
    const float factor = kPeakLimit / peak;
    separator.for_each_task(
        kParts,
        [&](std::size_t part) {
          const auto [begin, end] = part_of(frames, part);
          for (auto* channel : {&result.left, &result.right, &audio.left, &audio.right}) {
            for (std::size_t t = begin; t < end; ++t) (*channel)[t] *= factor;
          }
        },
        always);
  }
  return Stems{std::move(result), std::move(audio)};
}

JobResult<Bytes> encode_wav(const StereoAudio& stereo) {
  if (stereo.left.size() > kMaxWavFrames) return wav_too_long(stereo.left.size());
  Bytes out(kWavHeader + 4 * stereo.left.size());
  write_wav(stereo, out.data());
  return out;
}

JobResult<Bytes> open_separation_network() {
  // A network missing from this build is the job's error; a corrupt store ends the job.
  try {
    return models::open_separation_model();
  } catch (const models::ModelError& e) {
    if (e.kind() == models::ModelErrorKind::Missing) return JobError(e.what());
    throw;
  }
}

JobResult<Bytes> run_separate_job(AppHandle app, Bytes media, const NetworkSource& network) {
  Engine& engine = app->engine();
  // This job's number: a cancel names the job running when it comes, never one that waits.
  const std::uint64_t job = engine.separations.arrive();
  std::lock_guard lock(engine.separator_mutex);
  engine.separations.start(job);
  struct Finish {
    SeparationCancel& separations;
    std::uint64_t job;
    ~Finish() { separations.finish(job); }
  } finish{engine.separations, job};

  if (!engine.separator) {
    emit_progress(*app, "model", 0.0f);
    JobResult<Bytes> bytes = network();
    if (!bytes) return std::move(bytes.error());
    auto built = Separator::create(bytes.value());
    bytes = Bytes{};
    if (!built) return std::move(built.error());
    engine.separator = std::move(built.value());
  }

  emit_progress(*app, "decode", 0.0f);
  JobResult<StereoAudio> audio = decode_audio(std::move(media));
  if (!audio) return std::move(audio.error());
  const std::size_t frames = audio.value().left.size();
  if (frames > kMaxWavFrames) return wav_too_long(frames);

  JobResult<Stems> stems = separate_audio(*engine.separator, std::move(audio.value()), engine, *app, job);
  engine.separator->release_memory();  // before the reply is written, and while the application idles
  if (!stems) return std::move(stems.error());

  emit_progress(*app, "encode", 1.0f);
  // Both files are written straight into the reply, the second only once the first stem has been
  // released, so that the two stems and the whole reply are never held at once.
  // The room of both is reserved at once, which touches none of it, so that the second file is
  // not preceded by a copy of the first.
  const std::size_t file_size = kWavHeader + 4 * frames;
  Bytes reply;
  reply.reserve(4 + 2 * file_size);
  reply.resize(4 + file_size);
  put_u32(reply.data(), static_cast<std::uint32_t>(file_size));
  write_wav(stems.value().instrumental, reply.data() + 4, engine.separator.get());
  stems.value().instrumental = {};
  reply.resize(4 + 2 * file_size);
  write_wav(stems.value().vocals, reply.data() + 4 + file_size, engine.separator.get());
  return reply;
}

JobResult<Bytes> separate_job(AppHandle app, Bytes media) {
  return run_separate_job(std::move(app), std::move(media), open_separation_network);
}

}  // namespace mlq
