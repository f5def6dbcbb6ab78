#pragma once
// Helpers for the separation tests: fixture files made with ffmpeg at test time, committed
// fixtures, and an application handle that records the events it is given.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "lib/job.hpp"
#include "lib/test_app.hpp"

namespace mlq::testing {

inline Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::filesystem::path testdata(const std::string& name) {
  const char* root = std::getenv("MLQ_SOURCE_DIR");
  return std::filesystem::path(root ? root : MLQ_SOURCE_DIR) / "src/separate/testdata" / name;
}

// One scratch folder per test process, removed with everything in it when the process ends.
inline const std::filesystem::path& scratch_dir() {
  struct Scratch {
    std::filesystem::path dir;
    Scratch() {
      std::string pattern = (std::filesystem::temp_directory_path() / "mlq-separate-XXXXXX").string();
      if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch folder");
      dir = pattern;
    }
    ~Scratch() {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  };
  static const Scratch scratch;
  return scratch.dir;
}

// Runs ffmpeg with `args` (inputs, codecs, format) and returns the file it wrote.
inline Bytes ffmpeg(const std::string& args, const std::string& extension) {
  static std::mutex mutex;
  static int counter = 0;
  std::filesystem::path out;
  {
    std::lock_guard lock(mutex);
    out = scratch_dir() / ("fixture" + std::to_string(counter++) + "." + extension);
  }
  const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " '" + out.string() + "'";
  const int status = std::system(command.c_str());
  if (status != 0) throw std::runtime_error("ffmpeg failed: " + command);
  Bytes bytes = read_file(out);
  std::filesystem::remove(out);
  return bytes;
}

// A 16-bit PCM WAV file of interleaved samples.
inline Bytes wav16(const std::vector<std::int16_t>& samples, int channels, int rate) {
  Bytes out;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto u16 = [&](std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto tag = [&](const char* t) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(t[i]));
  };
  const auto data = static_cast<std::uint32_t>(samples.size() * 2);
  tag("RIFF");
  u32(36 + data);
  tag("WAVE");
  tag("fmt ");
  u32(16);
  u16(1);
  u16(static_cast<std::uint16_t>(channels));
  u32(static_cast<std::uint32_t>(rate));
  u32(static_cast<std::uint32_t>(rate * channels * 2));
  u16(static_cast<std::uint16_t>(channels * 2));
  u16(16);
  tag("data");
  u32(data);
  for (std::int16_t s : samples) u16(static_cast<std::uint16_t>(s));
  return out;
}


}  // namespace mlq::testing
