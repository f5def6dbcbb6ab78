// Figures for the shipped separation network: the whole separate job on a 5-minute song (the
// committed test mixture repeated), as a real-time factor and as times faster than real time
// (target: at least 20 times on 8 cores), with the job's peak resident memory above what the
// process held before it.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "lib/engine.hpp"
#include "quiet_app.hpp"
#include "lib/jobs.hpp"
#include "separate/separate.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kSongFrames = 300 * 44'100;

mlq::Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return mlq::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A field of /proc/self/status in MB ("VmRSS", "VmHWM").
double status_mb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1e3;
  }
  return 0;
}

// Starts a new peak: the kernel sets the resident high-water mark back to the current size.
void reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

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
  song = {};
  const double seconds = double(kSongFrames) / 44'100;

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
