// Figures for the shipped separation network: the network's runs on the shared pools (one thread
// per core the process may run on) beside the same runs on ONNX Runtime's default threads, as
// the network ran before, with the ratio of their real-time factors (target: at least 2 times on
// 8 cores); then the whole separate job on a 5-minute song (the committed test mixture
// repeated), as a real-time factor and as times faster than real time (target: at least 20
// times on 8 cores), with the job's peak resident memory above what the process held before it.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "lib/engine.hpp"
#include "peak_memory.hpp"
#include "quiet_app.hpp"
#include "lib/jobs.hpp"
#include "ort/ort.hpp"
#include "separate/separate.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kSongFrames = 300 * 44'100;

mlq::Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return mlq::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using mlq::bench::reset_peak;
using mlq::bench::status_mb;

}  // namespace

int main() {
  if (!mlq::open_separation_network().ok()) {
    std::printf("shipped network: not available in this build\n");
    return 0;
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

  {
    // The same segments of the song through both sessions, the best of three runs each.
    auto bytes = mlq::open_separation_network();
    auto shared = mlq::Separator::create(bytes.value(), mlq::Separator::Threads::Shared);
    auto before = mlq::Separator::create(bytes.value(), mlq::Separator::Threads::RuntimeDefault);
    if (!shared.ok() || !before.ok()) {
      std::fprintf(stderr, "cannot build the separator\n");
      return 1;
    }
    constexpr std::size_t kSegments = 4;
    const std::size_t length = mlq::Separator::segment_length;
    auto time_runs = [&](const mlq::Separator& separator) {
      double best = 1e9;
      for (int round = 0; round < 3; ++round) {
        const auto start = Clock::now();
        for (std::size_t s = 0; s < kSegments; ++s) {
          const std::size_t from = s * length;
          auto out = separator.run_segment(std::span(song.left).subspan(from, length),
                                           std::span(song.right).subspan(from, length), 1);
          if (!out.ok()) std::fprintf(stderr, "run failed: %s\n", out.error().reply_text().c_str());
        }
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
      }
      return best;
    };
    const double audio = double(kSegments * length) / 44'100;
    const double old_time = time_runs(*before.value());
    const double new_time = time_runs(*shared.value());
    std::printf("network, %zu segments (%.1f s of audio), %d cores available: before (runtime's default threads) "
                "%.2f s, real-time factor %.4f | now (shared pools) %.2f s, real-time factor %.4f | %.2f times faster "
                "(target >= 2)\n",
                kSegments, audio, mlq::ort::available_cores(), old_time, old_time / audio, new_time, new_time / audio,
                old_time / new_time);
    std::fflush(stdout);
  }

  song = {};

  auto app = std::make_shared<mlq::bench::QuietApp>();
  std::printf("song: %.0f s of 16-bit stereo WAV at 44,100 Hz; %u hardware threads\n", seconds,
              std::thread::hardware_concurrency());
  for (const char* run : {"first job (opens the network)", "second job (network cached)"}) {
    const double before = status_mb("VmRSS");
    reset_peak();
    const auto start = Clock::now();
    auto reply = mlq::separate_job(app, body.value());
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (!reply.ok()) {
      std::fprintf(stderr, "separation failed: %s\n", reply.error().reply_text().c_str());
      return 1;
    }
    const double peak = status_mb("VmHWM") - before;
    std::printf("%s: %.2f s, real-time factor %.4f, %.1f times faster than real time (target >= 20); "
                "peak memory above the start: %.0f MB\n",
                run, elapsed, elapsed / seconds, seconds / elapsed, peak);
  }
  return 0;
}
