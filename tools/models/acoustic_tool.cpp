// The aligner's text front end and the aligner itself, for the acoustic model's training script
// (tools/models/train_acoustic.py). Never linked into the application.
//
//   acoustic_tool words SEGMENTER G2P LEXICON
//       Each line of standard input is one transcript line. Writes one line per input line: the
//       pronunciations of its words as the aligner builds them (normalization, segmentation,
//       repetition signs, verbalization, lexicon or transducer), separated by spaces; a word
//       without a pronunciation joins the word before it, and leads are dropped. An empty output
//       line means the line has no pronounceable word.
//   acoustic_tool align MODEL SEGMENTER G2P LEXICON [THREADS]
//       Each line of standard input is "WAV<TAB>TRANSCRIPT" (a 16 kHz mono 16-bit WAV file and a
//       UTF-8 text file). Writes "WAV<TAB>" followed by "actual_start,actual_end" of every aligned
//       word, separated by spaces, or "WAV<TAB>ERROR <text>".
//   acoustic_tool scores MODEL [THREADS]
//       Each line of standard input is one audio file. Writes "FILE<TAB>FRAMES<TAB>ROWS" where
//       ROWS counts the score rows holding a value that is not finite.
// An audio file is a 16 kHz mono 16-bit WAV file, or raw little-endian 32-bit floats at 16 kHz
// when its name ends in ".f32" (the samples exactly as the interface sends them).

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "align/g2p.hpp"
#include "align/model.hpp"
#include "align/pipeline.hpp"
#include "text/khnormal.hpp"
#include "text/segment.hpp"
#include "text/verbalize/repeater.hpp"
#include "text/verbalize/text_ops.hpp"

namespace {

std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string read_text(const std::string& path) {
  const auto bytes = read_bytes(path);
  return {bytes.begin(), bytes.end()};
}

std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The samples of a 16-bit PCM mono WAV file at 16 kHz, scaled to [-1, 1), or of a raw file of
// floats (".f32").
std::vector<float> read_wav(const std::string& path) {
  const auto bytes = read_bytes(path);
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".f32") == 0) {
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return samples;
  }
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    throw std::runtime_error(path + " is not a WAV file");
  bool format_ok = false;
  for (std::size_t p = 12; p + 8 <= bytes.size();) {
    const std::uint32_t size = le32(bytes.data() + p + 4);
    const std::size_t body = p + 8;
    if (body + size > bytes.size()) break;
    if (std::memcmp(bytes.data() + p, "fmt ", 4) == 0 && size >= 16) {
      const auto* f = bytes.data() + body;
      const unsigned format = f[0] | f[1] << 8, channels = f[2] | f[3] << 8, bits = f[14] | f[15] << 8;
      format_ok = format == 1 && channels == 1 && bits == 16 && le32(f + 4) == 16000;
    } else if (std::memcmp(bytes.data() + p, "data", 4) == 0) {
      if (!format_ok) throw std::runtime_error(path + " is not 16 kHz mono 16-bit PCM");
      std::vector<float> samples(size / 2);
      for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto v = static_cast<std::int16_t>(bytes[body + 2 * i] | bytes[body + 2 * i + 1] << 8);
        samples[i] = static_cast<float>(v) / 32768.0f;
      }
      return samples;
    }
    p = body + size + (size & 1);
  }
  throw std::runtime_error(path + " has no audio data");
}

struct FrontEnd {
  mlq::text::Segmenter segmenter;
  mlq::align::G2pConverter g2p;
};

std::optional<FrontEnd> load_front_end(const std::string& segmenter_path, const std::string& g2p_path,
                                       const std::string& lexicon_path) {
  auto segmenter = mlq::text::Segmenter::from_bytes(read_bytes(segmenter_path));
  if (!segmenter.ok()) {
    std::cerr << "segmenter: " << segmenter.error().message() << "\n";
    return std::nullopt;
  }
  auto tokenizer = mlq::align::load_g2p_model(read_bytes(g2p_path));
  if (!tokenizer.ok()) {
    std::cerr << tokenizer.error().message() << "\n";
    return std::nullopt;
  }
  auto shared = std::make_shared<const mlq::tok::Tokenizer>(std::move(tokenizer.value()));
  return FrontEnd{std::move(segmenter.value()), mlq::align::G2pConverter(read_text(lexicon_path), std::move(shared))};
}

// The pronunciations of the words of one line, as align_transcript forms its words.
std::vector<std::string> line_pronunciations(const FrontEnd& front, const std::string& line) {
  std::vector<std::string> out;
  auto words = mlq::text::segment_words(front.segmenter, mlq::text::khmer_normalize(line));
  if (!words.ok()) return out;
  mlq::text::expand_repeats(words.value());
  for (const std::string& w : words.value()) {
    auto pronunciation = front.g2p.g2p_word(mlq::text::verbalize_text(w));
    if (pronunciation && !mlq::align::phonemes_to_ids(*pronunciation).empty()) out.push_back(*pronunciation);
  }
  return out;
}

int run_words(char** argv) {
  auto front = load_front_end(argv[2], argv[3], argv[4]);
  if (!front) return 1;
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto prons = line_pronunciations(*front, line);
    for (std::size_t i = 0; i < prons.size(); ++i) std::cout << (i ? " " : "") << prons[i];
    std::cout << "\n";
  }
  return 0;
}

int run_align(int argc, char** argv) {
  const unsigned threads = argc > 6 ? static_cast<unsigned>(std::stoul(argv[6])) : 1;
  const auto model_bytes = read_bytes(argv[2]);
  auto model = mlq::align::AcousticModel::from_bytes(model_bytes, threads);
  if (!model.ok()) {
    std::cerr << "acoustic model: " << model.error().message << "\n";
    return 1;
  }
  auto front = load_front_end(argv[3], argv[4], argv[5]);
  if (!front) return 1;
  const mlq::align::Pipeline pipeline(std::move(model.value()), std::move(front->segmenter), std::move(front->g2p));
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string wav = line.substr(0, tab);
    std::cout << wav << "\t";
    try {
      const auto samples = read_wav(wav);
      const auto words = mlq::align::align_transcript(pipeline, samples, read_text(line.substr(tab + 1)));
      if (!words.ok()) {
        std::cout << "ERROR " << words.error().message() << "\n";
        continue;
      }
      for (std::size_t i = 0; i < words.value().size(); ++i) {
        const auto& w = words.value()[i];
        std::cout << (i ? " " : "") << w.actual_start << "," << w.actual_end;
      }
      std::cout << "\n";
    } catch (const std::exception& error) {
      std::cout << "ERROR " << error.what() << "\n";
    }
  }
  return 0;
}

int run_scores(int argc, char** argv) {
  const unsigned threads = argc > 3 ? static_cast<unsigned>(std::stoul(argv[3])) : 1;
  auto model = mlq::align::AcousticModel::from_bytes(read_bytes(argv[2]), threads);
  if (!model.ok()) {
    std::cerr << "acoustic model: " << model.error().message << "\n";
    return 1;
  }
  std::string path;
  while (std::getline(std::cin, path)) {
    if (path.empty()) continue;
    std::cout << path << "\t";
    try {
      const auto samples = read_wav(path);
      const auto scores = mlq::align::run_acoustic_model(model.value(), samples);
      if (!scores.ok()) {
        std::cout << "ERROR " << scores.error().message() << "\n";
        continue;
      }
      const auto& e = scores.value();
      std::size_t bad = 0;
      for (std::size_t t = 0; t < e.frames; ++t) {
        for (std::size_t v = 0; v < mlq::align::VOCAB_SIZE; ++v) {
          if (!std::isfinite(e.data[t * mlq::align::VOCAB_SIZE + v])) {
            ++bad;
            break;
          }
        }
      }
      std::cout << e.frames << "\t" << bad << "\n";
    } catch (const std::exception& error) {
      std::cout << "ERROR " << error.what() << "\n";
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc >= 5 && std::strcmp(argv[1], "words") == 0) return run_words(argv);
    if (argc >= 6 && std::strcmp(argv[1], "align") == 0) return run_align(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "scores") == 0) return run_scores(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
  std::cerr << "usage: acoustic_tool words SEGMENTER G2P LEXICON\n"
               "       acoustic_tool align MODEL SEGMENTER G2P LEXICON [THREADS]\n"
               "       acoustic_tool scores MODEL [THREADS]\n";
  return 2;
}
