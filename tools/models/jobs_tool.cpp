// The separate and align jobs of the application, run on files, for the acoustic model's
// evaluation script (tools/models/evaluate_acoustic.py). One engine serves every request of a
// run, as in the application. Never linked into the application.
//
//   jobs_tool separate
//       Each line of standard input is "MEDIA<TAB>VOCALS.wav": runs the separate job (the packed
//       separation network) on the media file and writes the vocal stem of its reply. Writes
//       "MEDIA<TAB>OK" or "MEDIA<TAB>ERROR <text>".
//   jobs_tool align [MODEL.onnx]
//       Each line of standard input is "SAMPLES.f32<TAB>LYRICS.txt": runs the align job on raw
//       little-endian 32-bit floats at 16 kHz (the body the interface sends) and the lyrics.
//       Writes "SAMPLES<TAB>" and the job's JSON, or "SAMPLES<TAB>ERROR <text>". With MODEL, the
//       job's acoustic model is read from that file instead of the packed one.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/align_job.hpp"
#include "lib/app_handle.hpp"
#include "lib/engine.hpp"
#include "lib/jobs.hpp"

namespace {

class QuietApp final : public mlq::AppContext {
 public:
  mlq::Engine& engine() override { return engine_; }
  bool emit(std::string_view, const nlohmann::ordered_json&) override { return true; }

 private:
  mlq::Engine engine_;
};

mlq::Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Calls `each(first, second)` for every "FIRST<TAB>SECOND" line of standard input.
template <typename F>
void for_each_request(F&& each) {
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string first = line.substr(0, tab);
    std::cout << first << "\t";
    try {
      std::cout << each(first, line.substr(tab + 1)) << "\n";
    } catch (const std::exception& error) {
      std::cout << "ERROR " << error.what() << "\n";
    }
    std::cout.flush();
  }
}

int run_separate() {
  auto app = std::make_shared<QuietApp>();
  for_each_request([&](const std::string& media, const std::string& vocals) -> std::string {
    auto reply = mlq::separate_job(app, read_bytes(media));
    if (!reply) return "ERROR " + reply.error().reply_text();
    // The reply: the first file's size (32 bits), the instrumental, the vocals.
    const auto& bytes = reply.value();
    const std::size_t first = bytes.size() >= 4 ? le32(bytes.data()) : bytes.size();
    if (4 + first > bytes.size()) return "ERROR the reply is not two WAV files";
    std::ofstream out(vocals, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data() + 4 + first),
              static_cast<std::streamsize>(bytes.size() - 4 - first));
    return out ? "OK" : "ERROR cannot write " + vocals;
  });
  return 0;
}

int run_align(const char* model_path) {
  auto app = std::make_shared<QuietApp>();
  mlq::AlignerModels models = mlq::AlignerModels::stored();
  if (model_path) {
    const std::string path = model_path;
    models.acoustic = [path] {
      const auto bytes = read_bytes(path);
      return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    };
  }
  for_each_request([&](const std::string& samples_path, const std::string& lyrics_path) -> std::string {
    const auto raw = read_bytes(samples_path);
    std::vector<float> samples(raw.size() / 4);
    std::memcpy(samples.data(), raw.data(), samples.size() * 4);
    const auto text = read_bytes(lyrics_path);
    auto reply = mlq::align_job_with(app, std::move(samples), std::string(text.begin(), text.end()), models);
    if (!reply) return "ERROR " + reply.error().reply_text();
    return reply.value().dump();
  });
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 2 && std::strcmp(argv[1], "separate") == 0) return run_separate();
    if ((argc == 2 || argc == 3) && std::strcmp(argv[1], "align") == 0) return run_align(argc == 3 ? argv[2] : nullptr);
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
  std::cerr << "usage: jobs_tool separate\n"
               "       jobs_tool align [MODEL.onnx]\n";
  return 2;
}
