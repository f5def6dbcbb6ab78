#pragma once
// Helpers shared by the aligner's tests: fixture files and synthetic audio for the frame model
// of qalun/testdata/acoustic (frame f of its output favours the channel held by sample 320 f + 319).

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace mlq::align::testing {

inline std::string source_dir() {
#ifdef MLQ_SOURCE_DIR
  return MLQ_SOURCE_DIR;
#else
  return ".";
#endif
}

inline std::vector<std::uint8_t> read_fixture(const std::string& relative) {
  std::ifstream in(source_dir() + "/qalun/testdata/" + relative, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + relative);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Audio for the frame model: frame f favours channels[f] (frames past the list favour `rest`).
inline std::vector<float> frame_audio(const std::vector<std::size_t>& channels, std::size_t samples, std::size_t rest = 33) {
  std::vector<float> audio(samples, 0.0f);
  for (std::size_t f = 0; 320 * f + 319 < samples; ++f) {
    audio[320 * f + 319] = static_cast<float>(f < channels.size() ? channels[f] : rest);
  }
  return audio;
}

}  // namespace mlq::align::testing
