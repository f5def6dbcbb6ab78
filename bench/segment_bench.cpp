// Segmenter figures: time to open a 20 MB model (a synthetic model in the CRFsuite layout) and time to segment one lyric line with the committed fixture model and with the
// large model.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "text/crf.hpp"
#include "text/crf_test_util.hpp"
#include "text/segment.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Two labels, `num_attrs` attributes with two state features each, four transitions.
std::vector<std::uint8_t> synthetic_model(std::uint32_t num_attrs) {
  // Builds the model in memory from a fixed formula, so its size depends on num_attrs alone.
  mlq::text::fixtures::ModelSpec layout;
  layout.labels = {"0", "1"};
  for (std::uint32_t a = 0; a < num_attrs; ++a) layout.attrs.push_back("kcc[-1:0]:attribute" + std::to_string(a));
  layout.attrs.push_back("BOS");
  layout.attrs.push_back("EOS");
  layout.trans = {{0, 0, -0.2}, {0, 1, 0.3}, {1, 0, -0.2}, {1, 1, -0.2}};
  // Gives each attribute a weight for both labels, from -0.5 to 0.5 in steps of 0.1: attribute 1
  // has 7 % 11, so 0.2, for label 0 and 10 % 11, so 0.5, for label 1.
  for (std::uint32_t a = 0; a < layout.attrs.size(); ++a) {
    for (std::uint32_t l = 0; l < 2; ++l) layout.states.push_back({a, l, ((a * 7 + l * 3) % 11) / 10.0 - 0.5});
  }
  return mlq::text::fixtures::write_model(layout);
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Returns the mean of 2000 runs, as one run is too short to time well. `words` receives the count
// of the last run, or 0 if segmenting failed.
double line_time_ms(const mlq::text::Segmenter& seg, const std::string& line, std::size_t* words) {
  const int runs = 2000;
  auto t0 = Clock::now();
  for (int i = 0; i < runs; ++i) {
    auto w = mlq::text::segment_words(seg, line);
    *words = w ? w.value().size() : 0;
  }
  return ms_since(t0) / runs;
}

}  // namespace

int main() {
  const std::string line = "ខ្ញុំស្រឡាញ់អ្នកណាស់ ថ្ងៃនេះយើងទៅផ្ទះម្តងទៀត សូមកុំភ្លេចខ្ញុំ";

  std::vector<std::uint8_t> big = synthetic_model(190000);
  const double mb = static_cast<double>(big.size()) / (1024.0 * 1024.0);
  std::vector<double> opens;
  std::vector<std::uint8_t> keep;
  for (int r = 0; r < 7; ++r) {
    // Copied before the clock starts, so that the figure holds the opening alone; `big` itself is
    // still needed for the next rounds.
    std::vector<std::uint8_t> copy = big;
    auto t0 = Clock::now();
    auto seg = mlq::text::Segmenter::from_bytes(std::move(copy));
    opens.push_back(ms_since(t0));
    if (!seg) {
      std::printf("synthetic model failed to open: %s\n", seg.error().message().c_str());
      return 1;
    }
  }
  std::sort(opens.begin(), opens.end());
  // Seven rounds, sorted, put the median at index 3, where one slow first opening can't shift it
  // much.
  std::printf("model open (%.1f MB synthetic model): median %.3f ms (target <= 50 ms)\n", mb, opens[opens.size() / 2]);

  // `big` is given away here, so its size was taken earlier. The result is used unchecked because
  // the same bytes have just opened seven times.
  auto big_seg = mlq::text::Segmenter::from_bytes(std::move(big));
  std::size_t words = 0;
  // The word count is printed by a second call on purpose: the order in which arguments are
  // evaluated is unspecified, so a single printf could read `words` before line_time_ms has set
  // it.
  std::printf("segment one lyric line (%.1f MB model): %.4f ms", mb, line_time_ms(big_seg.value(), line, &words));
  std::printf(", %zu words (target <= 1 ms)\n", words);

  std::ifstream in(std::string(MLQ_SOURCE_DIR) + "/qalun/testdata/segment/segment.crfsuite", std::ios::binary);
  std::vector<std::uint8_t> fixture{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto seg = mlq::text::Segmenter::from_bytes(std::move(fixture));
  if (!seg) {
    std::printf("fixture model failed to open: %s\n", seg.error().message().c_str());
    return 1;
  }
  std::printf("segment one lyric line (fixture model): %.4f ms", line_time_ms(seg.value(), line, &words));
  std::printf(", %zu words (target <= 1 ms)\n", words);
  return 0;
}
