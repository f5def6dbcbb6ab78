// Figures for the shipped separation network: the separate job on a 5-minute song (the committed
// test mixture repeated) the earlier way and the way it runs now, side by side in one run, with
// the ratio of their real-time factors (target: at least 2 times on 8 cores) and the job's peak
// resident memory above what the process held before it (limit: 450 MB).
//
// The way it runs now: half as many segments at once as cores, each worker with a session of its
// own on two threads, and the stems and their WAV files written a part at a time on the workers.
// The earlier way: one segment at a time, the network on ONNX Runtime's default threads and the
// transforms on the calling thread; and the earlier graph of the network when its file is given:
//
//   git show <earlier commit>:models/data/separator.onnx > /tmp/separator-before.onnx
//   build/bench/separator_network_bench /tmp/separator-before.onnx
//
// Without it both ways run the stored network. Before the jobs, the stages of one segment on the
// calling thread (transforms, network, inverse transforms) are timed for both ways.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "lib/engine.hpp"
#include "lib/jobs.hpp"
#include "ort/ort.hpp"
#include "peak_memory.hpp"
#include "quiet_app.hpp"
#include "separate/separate.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kSongFrames = 300 * 44'100;

mlq::Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return mlq::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

using mlq::bench::reset_peak;
using mlq::bench::status_mb;

struct Way {
  const char* name;
  std::shared_ptr<mlq::Separator> separator;
  std::vector<double> jobs;  // seconds of each whole separate job
  double peak = 0;           // the largest of the jobs' peaks
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  auto stored = mlq::open_separation_network();
  if (!stored.ok()) {
    std::printf("shipped network: not available in this build\n");
    return 0;
  }
  mlq::Bytes earlier_graph = argc > 1 ? read_file(argv[1]) : stored.value();
  if (earlier_graph.empty()) {
    std::fprintf(stderr, "cannot read the earlier network %s\n", argv[1]);
    return 1;
  }
  auto clip = mlq::decode_audio(read_file(std::filesystem::path(MLQ_SOURCE_DIR) / "src/separate/testdata/mixture.flac"));
  if (!clip.ok() || clip.value().left.empty()) {
    std::fprintf(stderr, "cannot read the test mixture\n");
    return 1;
  }
  mlq::StereoAudio song;
  for (std::size_t t = 0; t < kSongFrames; ++t) {
    song.left.push_back(clip.value().left[t % clip.value().left.size()]);
    song.right.push_back(clip.value().right[t % clip.value().right.size()]);
  }
  auto body = mlq::encode_wav(song);
  if (!body.ok()) return 1;
  const double seconds = double(kSongFrames) / 44'100;

  auto before = mlq::Separator::create(earlier_graph, mlq::Separator::Threads::RuntimeDefault);
  auto now = mlq::Separator::create(stored.value(), mlq::Separator::Threads::Segments);
  earlier_graph = {};
  if (!before.ok() || !now.ok()) {
    std::fprintf(stderr, "cannot build the separator\n");
    return 1;
  }
  Way ways[2] = {{argc > 1 ? "before (earlier graph, one segment at a time, runtime's default threads)"
                           : "before (stored graph, one segment at a time, runtime's default threads)",
                  before.value()},
                 {"now (stored graph, segments at once on the workers, each on a session of two threads)", now.value()}};
  std::printf("song: %.0f s of 16-bit stereo WAV at 44,100 Hz; %d cores available, %zu workers now\n", seconds,
              mlq::ort::available_cores(), now.value()->workers());

  // The stages of a segment on the calling thread, the best of three runs of four segments.
  for (const Way& way : ways) {
    constexpr std::size_t kSegments = 4;
    const std::size_t length = mlq::Separator::segment_length;
    mlq::Separator::StageTimes best{1e9, 1e9, 1e9};
    for (int round = 0; round < 3; ++round) {
      mlq::Separator::StageTimes times;
      for (std::size_t s = 0; s < kSegments; ++s) {
        auto out = way.separator->run_segment(std::span(song.left).subspan(s * length, length),
                                              std::span(song.right).subspan(s * length, length), 1, &times);
        if (!out.ok()) std::fprintf(stderr, "run failed: %s\n", out.error().reply_text().c_str());
      }
      best.transform = std::min(best.transform, times.transform / kSegments);
      best.network = std::min(best.network, times.network / kSegments);
      best.inverse = std::min(best.inverse, times.inverse / kSegments);
    }
    std::printf("one segment (%.1f s of audio) on the calling thread, %s: transforms %.1f ms, network %.1f ms, "
                "inverse transforms %.1f ms\n",
                double(length) / 44'100, way.name, 1e3 * best.transform, 1e3 * best.network, 1e3 * best.inverse);
  }
  song = {};

  // The whole job, its separator already built (as for every job after the first), then its
  // stages one after the other; the two ways take turns, kRounds times each, and the figures are
  // the medians (the machine's speed drifts between runs of a few seconds).
  constexpr int kRounds = 3;
  std::vector<double> ratios;
  for (int round = 0; round < kRounds; ++round) {
    for (Way& way : ways) {
      auto app = std::make_shared<mlq::bench::QuietApp>();
      app->engine().separator = way.separator;
      const double start_mb = status_mb("VmRSS");
      reset_peak();
      auto start = Clock::now();
      auto reply = mlq::separate_job(app, body.value());
      way.jobs.push_back(since(start));
      if (!reply.ok()) {
        std::fprintf(stderr, "separation failed: %s\n", reply.error().reply_text().c_str());
        return 1;
      }
      way.peak = std::max(way.peak, status_mb("VmHWM") - start_mb);
      reply = mlq::Bytes{};
      if (round > 0) continue;

      start = Clock::now();
      auto audio = mlq::decode_audio(body.value());
      const double decode = since(start);
      if (!audio.ok()) return 1;
      start = Clock::now();
      auto stems = mlq::separate_audio(*way.separator, std::move(audio.value()), app->engine(), *app);
      const double separate = since(start);
      if (!stems.ok()) return 1;
      start = Clock::now();
      const bool encoded =
          mlq::encode_wav(stems.value().instrumental).ok() && mlq::encode_wav(stems.value().vocals).ok();
      const double encode = since(start);
      if (!encoded) return 1;
      std::printf("%s: stages of a job: decode %.2f s, transforms + network + inverse %.2f s, WAV encode (one "
                  "thread) %.2f s\n",
                  way.name, decode, separate, encode);
      std::fflush(stdout);
    }
    ratios.push_back(ways[0].jobs.back() / ways[1].jobs.back());
    std::printf("round %d: before %.2f s, now %.2f s, %.2f times faster\n", round + 1, ways[0].jobs.back(),
                ways[1].jobs.back(), ratios.back());
    std::fflush(stdout);
  }
  for (const Way& way : ways) {
    const double job = median(way.jobs);
    std::printf("%s: job %.2f s (median of %d), real-time factor %.4f (%.1f times faster than real time), peak "
                "memory above the start %.0f MB (limit 450)\n",
                way.name, job, kRounds, job / seconds, seconds / job, way.peak);
  }
  std::printf("now against before: real-time factor %.4f against %.4f, %.2f times faster (median of the rounds' "
              "ratios; target >= 2)\n",
              median(ways[1].jobs) / seconds, median(ways[0].jobs) / seconds, median(ratios));
  return 0;
}
