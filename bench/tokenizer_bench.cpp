// Load time and per-word search time of the tokenizer on a generated transducer of 100,000
// states and about 2,000,000 transitions shaped like a grapheme-to-phoneme n-gram model, for
// 10-character words at nbest 1 and 8.
// Targets: load <= 1 s, nbest 1 <= 5 ms, nbest 8 <= 20 ms per word.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "tovrin/model.hpp"
#include "tovrin/tokenizer.hpp"

namespace {

using mlq::tok::StdArc;
using mlq::tok::StdVectorFst;
using Clock = std::chrono::steady_clock;

// The model is shaped like a grapheme-to-phoneme n-gram transducer: a state is a history of up to
// three joint tokens (a grapheme with one of its readings); a token leads to the state of the
// longest known history it extends to; every state but the start backs off to its history less
// the oldest token through an epsilon transition.
constexpr int kLetters = 26;  // single-letter graphemes a..z, two readings each
constexpr int kPairs = 8;     // two-letter graphemes such as a|b, one reading each
constexpr int kTokens = 2 * kLetters + kPairs;
constexpr int kStates = 100000;
constexpr int kTokensPerState = 20;  // tokens leaving a state other than the start
constexpr int kWords = 200;
constexpr int kWordLength = 10;

using History = std::vector<int>;

std::uint64_t key(const History& h) {
  std::uint64_t k = h.size();
  for (int t : h) k = k * (kTokens + 1) + static_cast<std::uint64_t>(t + 1);
  return k;
}

std::vector<std::uint8_t> generate_model(std::mt19937& rng, std::size_t* num_arcs) {
  fst::SymbolTable in;
  in.AddSymbol("<eps>", 0);
  in.AddSymbol("|", 1);
  in.AddSymbol("<unk>", 2);
  std::vector<int> grapheme(kTokens);
  for (int i = 0; i < kLetters; ++i) {
    const auto label = static_cast<int>(in.AddSymbol(std::string(1, static_cast<char>('a' + i))));
    grapheme[2 * i] = grapheme[2 * i + 1] = label;
  }
  std::uniform_int_distribution<int> letter(0, kLetters - 1);
  for (int i = 0; i < kPairs;) {
    const std::string pair = std::string(1, static_cast<char>('a' + letter(rng))) + "|" +
                             std::string(1, static_cast<char>('a' + letter(rng)));
    if (in.Find(pair) != fst::kNoSymbol) continue;
    grapheme[2 * kLetters + i++] = static_cast<int>(in.AddSymbol(pair));
  }
  fst::SymbolTable out;
  out.AddSymbol("<eps>", 0);
  out.AddSymbol("|", 1);
  out.AddSymbol("<unk>", 2);
  for (int t = 0; t < kTokens; ++t) out.AddSymbol("p" + std::to_string(t));

  // Histories: the empty one, every token, every pair of tokens, then random triples.
  std::vector<History> histories{{}};
  for (int a = 0; a < kTokens; ++a) histories.push_back({a});
  for (int a = 0; a < kTokens; ++a) {
    for (int b = 0; b < kTokens; ++b) histories.push_back({a, b});
  }
  std::unordered_map<std::uint64_t, int> state_of;
  for (std::size_t i = 0; i < histories.size(); ++i)
    state_of[key(histories[i])] = static_cast<int>(i);
  std::uniform_int_distribution<int> token(0, kTokens - 1);
  while (static_cast<int>(histories.size()) < kStates) {
    History h{token(rng), token(rng), token(rng)};
    if (state_of.emplace(key(h), static_cast<int>(histories.size())).second) histories.push_back(h);
  }

  StdVectorFst model;
  model.SetInputSymbols(&in);
  model.SetOutputSymbols(&out);
  model.ReserveStates(kStates);
  for (int s = 0; s < kStates; ++s) model.AddState();
  model.SetStart(0);
  std::uniform_real_distribution<float> cost(0.1f, 4.0f);
  std::vector<int> tokens(kTokens);
  for (int s = 0; s < kStates; ++s) {
    const History& h = histories[static_cast<std::size_t>(s)];
    for (int t = 0; t < kTokens; ++t) tokens[static_cast<std::size_t>(t)] = t;
    std::shuffle(tokens.begin(), tokens.end(), rng);
    const int count = s == 0 ? kTokens : kTokensPerState;
    model.ReserveArcs(s, static_cast<std::size_t>(count) + 1);
    for (int i = 0; i < count; ++i) {
      const int t = tokens[static_cast<std::size_t>(i)];
      History next = h;
      next.push_back(t);
      if (next.size() > 3) next.erase(next.begin());
      auto found = state_of.find(key(next));
      while (found == state_of.end()) {
        next.erase(next.begin());
        found = state_of.find(key(next));
      }
      model.AddArc(s,
                   StdArc(grapheme[static_cast<std::size_t>(t)], 3 + t, cost(rng), found->second));
    }
    if (s != 0) {
      const History shorter(h.begin() + 1, h.end());
      model.AddArc(s, StdArc(0, 0, 0.5f + cost(rng) / 2, state_of.at(key(shorter))));
    }
    model.SetFinal(s, cost(rng));
  }
  *num_arcs = 0;
  for (int s = 0; s < kStates; ++s) *num_arcs += model.NumArcs(s);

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
  std::size_t num_arcs = 0;
  const std::vector<std::uint8_t> bytes = generate_model(rng, &num_arcs);
  std::printf("generated model: %d states, %zu transitions, %.1f MB in %.0f ms\n", kStates,
              num_arcs, static_cast<double>(bytes.size()) / 1e6, ms_since(start));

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
