#pragma once
// The benchmarks' reading of their own memory: resident size and its high-water mark.

#include <fstream>
#include <string>

namespace mlq::bench {

// A field of /proc/self/status in MB ("VmRSS", "VmHWM").
inline double status_mb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1e3;
  }
  return 0;
}

// Starts a new peak: the kernel sets the resident high-water mark back to the current size.
inline void reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

}  // namespace mlq::bench
