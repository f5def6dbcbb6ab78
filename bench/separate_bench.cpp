// Figures for separating a 5-minute song: decoding time, the native part of the separation
// (framing, transforms, overlap-add) as a real-time factor, peak memory above the request body,
// and the whole separation with the shipped network when this build has one.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "lib/engine.hpp"
#include "quiet_app.hpp"
#include "lib/jobs.hpp"
#include "separate/separate.hpp"

namespace {

using Clock = std::chrono::steady_clock;
// Has to equal the d=300 in the ffmpeg command below, as each real-time factor is divided by it.
constexpr double kSongSeconds = 300.0;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

mlq::Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return mlq::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The second number in statm is the resident size in pages, so 25,000 pages of 4096 bytes give
// 102.4 MB. If the file can't be read or parsed, the result is 0.
double resident_mb() {
  long pages = 0, resident = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1e6;
}

// Linux gives ru_maxrss in KiB, converted here to the same decimal MB as resident_mb so that the
// two can be subtracted. It is the high mark of the whole process life and never falls, so the
// order of the measurements matters.
double peak_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) * 1024 / 1e6;
}

}  // namespace

int main() {
  // A 5-minute stereo song at 48 kHz (so resampling is measured too), encoded as MP3.
  const auto song = std::filesystem::temp_directory_path() / ("mlq-separate-bench-" + std::to_string(getpid()) + ".mp3");
  const std::string command =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
      "'aevalsrc=0.3*sin(2*PI*220*t)*sin(2*PI*0.5*t)+0.1*random(0)|0.3*sin(2*PI*330*t)+0.1*random(1):s=48000:d=300' "
      "-c:a libmp3lame -b:a 192k '" + song.string() + "'";
  // ffmpeg runs in a child process, which RUSAGE_SELF leaves out, so its memory doesn't reach
  // peak_mb.
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "ffmpeg could not make the test song\n");
    return 1;
  }
  mlq::Bytes body = read_file(song);
  // The song stays in memory from here on, about 7.2 MB at 192 kbit/s for 300 s, so the file can
  // go before any step that may return early.
  std::filesystem::remove(song);
  const double body_mb = double(body.size()) / 1e6;

  const auto identity = read_file(std::filesystem::path(MLQ_SOURCE_DIR) / "src/separate/testdata/identity.onnx");
  auto app = std::make_shared<mlq::bench::QuietApp>();

  // Peak memory of a whole job (identity network) above the resident size with the body loaded.
  const double baseline = resident_mb();
  auto start = Clock::now();
  // Runs before the separate decode and separation, so that the peak read after it belongs to the
  // job. The lambda hands over the identity network in place of a stored one.
  auto reply = mlq::run_separate_job(app, body, [&]() -> mlq::JobResult<mlq::Bytes> { return identity; });
  const double job_seconds = seconds_since(start);
  if (!reply.ok()) {
    std::fprintf(stderr, "separation failed: %s\n", reply.error().reply_text().c_str());
    return 1;
  }
  const double job_peak = peak_mb() - baseline;
  // Drops the finished stems, which would otherwise stay in memory through the steps below.
  reply = mlq::Bytes{};

  start = Clock::now();
  auto audio = mlq::decode_audio(body);
  const double decode_seconds = seconds_since(start);
  if (!audio.ok()) return 1;

  start = Clock::now();
  // Uses the engine's separator directly. Nothing else in main sets it up, so this call depends on
  // the job above having run on the same app.
  auto stems = mlq::separate_audio(*app->engine().separator, audio.value(), app->engine(), *app);
  const double native_seconds = seconds_since(start);
  if (!stems.ok()) return 1;

  std::printf("song: %.0f s, MP3 48 kHz, body %.1f MB\n", kSongSeconds, body_mb);
  // The factor is working time over song time: 3 s for the 300-s song would be 0.01.
  std::printf("decode + resample: %.3f s (real-time factor %.5f)\n", decode_seconds, decode_seconds / kSongSeconds);
  std::printf("native separation part (identity network: framing, transforms, overlap-add, stems): %.3f s, "
              "real-time factor %.5f (target <= 0.01)\n",
              native_seconds, native_seconds / kSongSeconds);
  std::printf("whole job with the identity network: %.3f s; peak memory above the body: %.0f MB (target <= 450 MB "
              "with the shipped network)\n",
              job_seconds, job_peak);

  // Opened here to learn whether the build has the network; separate_job below gets only the app
  // and the song. Its absence ends the program with 0, since the figures above are complete
  // without it.
  auto shipped = mlq::open_separation_network();
  if (!shipped.ok()) {
    std::printf("shipped network: not available in this build (%s)\n", shipped.error().reply_text().c_str());
    return 0;
  }
  // A new app brings an engine of its own, so the separator made with the identity network can't
  // be reused for this run.
  auto real_app = std::make_shared<mlq::bench::QuietApp>();
  const double real_baseline = resident_mb();
  start = Clock::now();
  auto real = mlq::separate_job(real_app, body);
  const double real_seconds = seconds_since(start);
  if (!real.ok()) {
    std::fprintf(stderr, "separation with the shipped network failed: %s\n", real.error().reply_text().c_str());
    return 1;
  }
  std::printf("whole separation with the shipped network: %.1f s, real-time factor %.3f; peak memory above the "
              "body: %.0f MB\n",
              real_seconds, real_seconds / kSongSeconds, peak_mb() - real_baseline);
  return 0;
}
