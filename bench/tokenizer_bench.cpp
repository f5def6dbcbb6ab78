// Load time and per-word search time of the tokenizer on a generated transducer of 100,000
// states and 2,000,000 transitions, for 10-character words at nbest 1 and 8.
// Targets: load <= 1 s, nbest 1 <= 5 ms, nbest 8 <= 20 ms per word.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tovrin/model.hpp"
#include "tovrin/tokenizer.hpp"

namespace {

using mlq::tok::StdArc;
using mlq::tok::StdVectorFst;
using Clock = std::chrono::steady_clock;

constexpr int kStates = 100000;
constexpr int kArcsPerState = 20;
constexpr int kLetters = 8;   // single-letter input symbols a..h
constexpr int kPairs = 8;     // two-letter input symbols such as a|b
constexpr int kOutputs = 60;  // output symbols p0..p59
constexpr int kWords = 200;
constexpr int kWordLength = 10;

std::vector<std::uint8_t> generate_model(std::mt19937& rng) {
  fst::SymbolTable in;
  in.AddSymbol("<eps>", 0);
  in.AddSymbol("|", 1);
  in.AddSymbol("<unk>", 2);
  for (int i = 0; i < kLetters; ++i) in.AddSymbol(std::string(1, static_cast<char>('a' + i)));
  std::uniform_int_distribution<int> letter(0, kLetters - 1);
  std::vector<int> pairs;
  while (static_cast<int>(pairs.size()) < kPairs) {
    const std::string pair = std::string(1, static_cast<char>('a' + letter(rng))) + "|" +
                             std::string(1, static_cast<char>('a' + letter(rng)));
    if (in.Find(pair) == fst::kNoSymbol) pairs.push_back(static_cast<int>(in.AddSymbol(pair)));
  }
  fst::SymbolTable out;
  out.AddSymbol("<eps>", 0);
  out.AddSymbol("|", 1);
  out.AddSymbol("<unk>", 2);
  for (int i = 0; i < kOutputs; ++i) out.AddSymbol("p" + std::to_string(i));
  out.AddSymbol("p0|p1");

  StdVectorFst model;
  model.SetInputSymbols(&in);
  model.SetOutputSymbols(&out);
  model.ReserveStates(kStates);
  for (int s = 0; s < kStates; ++s) model.AddState();
  model.SetStart(0);
  std::uniform_int_distribution<int> state(0, kStates - 1);
  std::uniform_int_distribution<int> output(3, static_cast<int>(out.NumSymbols()) - 1);
  std::uniform_real_distribution<float> cost(0.1f, 3.0f);
  std::uniform_int_distribution<int> pair(0, kPairs - 1);
  for (int s = 0; s < kStates; ++s) {
    model.ReserveArcs(s, kArcsPerState);
    // Two transitions per letter and four on letter pairs, in no particular order.
    std::vector<int> ilabels;
    for (int i = 0; i < kLetters; ++i) ilabels.insert(ilabels.end(), 2, 3 + i);
    for (int i = 0; i < kArcsPerState - 2 * kLetters; ++i) ilabels.push_back(pairs[pair(rng)]);
    std::shuffle(ilabels.begin(), ilabels.end(), rng);
    for (int ilabel : ilabels) model.AddArc(s, StdArc(ilabel, output(rng), cost(rng), state(rng)));
    if (s % 10 == 0) model.SetFinal(s, cost(rng));
  }
  std::ostringstream stream;
  model.Write(stream, fst::FstWriteOptions("bench"));
  const std::string bytes = stream.str();
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void report_search(const mlq::tok::Tokenizer& tokenizer, const std::vector<std::string>& words,
                   std::size_t nbest, double target_ms) {
  mlq::tok::TokenizeOptions options;
  options.nbest = nbest;
  std::vector<double> times;
  std::size_t found = 0;
  for (const std::string& word : words) {
    const auto start = Clock::now();
    found += tokenizer.tokenize(word, options).size();
    times.push_back(ms_since(start));
  }
  std::sort(times.begin(), times.end());
  double total = 0;
  for (double t : times) total += t;
  const double mean = total / static_cast<double>(times.size());
  const double p95 = times[times.size() * 95 / 100];
  std::printf(
      "search nbest %zu: mean %.3f ms, median %.3f ms, p95 %.3f ms, max %.3f ms "
      "(%.2f hypotheses per word; target %.0f ms: %s)\n",
      nbest, mean, times[times.size() / 2], p95, times.back(),
      static_cast<double>(found) / static_cast<double>(words.size()), target_ms,
      mean <= target_ms ? "met" : "MISSED");
}

}  // namespace

int main() {
  std::mt19937 rng(20261216);
  auto start = Clock::now();
  const std::vector<std::uint8_t> bytes = generate_model(rng);
  std::printf("generated model: %d states, %d transitions, %.1f MB in %.0f ms\n", kStates,
              kStates * kArcsPerState, static_cast<double>(bytes.size()) / 1e6, ms_since(start));

  double best_load = 1e9;
  for (int round = 0; round < 3; ++round) {
    start = Clock::now();
    auto loaded = mlq::tok::Tokenizer::from_bytes(bytes, "");
    const double took = ms_since(start);
    if (!loaded.ok()) {
      std::printf("load failed: %s\n", loaded.error().display().c_str());
      return 1;
    }
    best_load = std::min(best_load, took);
  }
  std::printf("load: best of 3 %.1f ms (target 1000 ms: %s)\n", best_load,
              best_load <= 1000.0 ? "met" : "MISSED");

  auto tokenizer = mlq::tok::Tokenizer::from_bytes(bytes, "");
  std::uniform_int_distribution<int> letter(0, kLetters - 1);
  std::vector<std::string> words;
  for (int w = 0; w < kWords; ++w) {
    std::string word;
    for (int c = 0; c < kWordLength; ++c) word.push_back(static_cast<char>('a' + letter(rng)));
    words.push_back(word);
  }
  report_search(tokenizer.value(), words, 1, 5.0);
  report_search(tokenizer.value(), words, 8, 20.0);
  return 0;
}
