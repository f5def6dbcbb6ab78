// Prints the time and the memory of romanizing one word made of a run of the same consonant,
// with the stored models as the application uses them, beside lyric-like words as the baseline
// (time per character, and its ratio). Usage: romanize_long_word_bench [run length ...] (default 2000 8000). Every run
// length is romanized in a process of its own, so each peak is its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "lib/jobs.hpp"
#include "lib/shared_tokenizer.hpp"
#include "models/store.hpp"
#include "quiet_app.hpp"
#include "romanize/mod.hpp"
#include "text/segment.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::size_t chars_of(const std::string& s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

struct Figure {
  double seconds;
  std::size_t chars;
};

// Romanizes `words` once and prints what it took; `baseline` gives the time per character that
// the ratio is against.
Figure measure(mlq::AppHandle app, const std::string& label, const std::vector<std::string>& words, const Figure* baseline) {
  const long before = peak_kib();
  const auto t0 = clock_type::now();
  auto reply = mlq::romanize_job(app, words);
  const double seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
  const long after = peak_kib();
  std::size_t chars = 0;
  for (const auto& w : words) chars += chars_of(w);
  std::string answer = reply.ok() ? reply.value().back().get<std::string>() : "error: " + reply.error().reply_text();
  if (answer.size() > 40) answer = answer.substr(0, 40) + "...";
  std::printf("%-24s %9.3f s  %8.2f us/char", label.c_str(), seconds, 1e6 * seconds / static_cast<double>(chars));
  if (baseline) std::printf(" (%6.1f x the lyric words)", (seconds / static_cast<double>(chars)) / (baseline->seconds / static_cast<double>(baseline->chars)));
  std::printf("  peak %7.1f MB (+%.1f MB)  %s\n", after / 1024.0, (after - before) / 1024.0, answer.c_str());
  std::fflush(stdout);
  return {seconds, chars};
}

int run_one(std::size_t length) {
  auto app = std::make_shared<mlq::bench::QuietApp>();
  measure(app, "first word (builds)", {"សួស្តី"}, nullptr);
  // The baseline: a few hundred distinct lyric-like words, none of them cached.
  const char* consonants[] = {"ក", "ខ", "គ", "ង", "ច", "ញ", "ដ", "ត", "ន", "ប", "ម", "យ", "រ", "ល", "ស", "ហ"};
  const char* vowels[] = {"ា", "ិ", "ី", "ុ", "ូ", "េ", "ែ", "ោ"};
  std::vector<std::string> lyric;
  for (const char* a : consonants)
    for (const char* v : vowels) lyric.push_back(std::string(a) + v + consonants[(lyric.size() * 7) % 16] + "្" + consonants[(lyric.size() * 5) % 16] + v);
  const Figure baseline = measure(app, std::to_string(lyric.size()) + " lyric words", lyric, nullptr);
  std::string run;
  for (std::size_t i = 0; i < length; ++i) run += "ក";
  measure(app, std::to_string(length) + " x U+1780", {run}, &baseline);

  // The same run through a romanizer of the stored models whose length limit is lifted: the work
  // of the split itself.
  auto segmenter = mlq::text::Segmenter::from_bytes(mlq::models::open_segmenter_model());
  auto tokenizer = mlq::shared_tokenizer(app->engine());
  if (!segmenter.ok() || !tokenizer.ok()) return 1;
  mlq::Romanizer lifted(mlq::models::open_lexicon(), tokenizer.value(), std::move(segmenter.value()),
                        mlq::RomanizerLimits{.word_chars = length});
  const long before = peak_kib();
  const auto t0 = clock_type::now();
  const std::string answer = lifted.romanize_word(run);
  const double seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
  std::printf("%-24s %9.3f s  %8.2f us/char (%6.1f x the lyric words)  peak %7.1f MB (+%.1f MB)  %zu bytes\n",
              (std::to_string(length) + " x U+1780, no limit").c_str(), seconds, 1e6 * seconds / static_cast<double>(length),
              (seconds / static_cast<double>(length)) / (baseline.seconds / static_cast<double>(baseline.chars)),
              peak_kib() / 1024.0, (peak_kib() - before) / 1024.0, answer.size());
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> lengths;
  for (int i = 1; i < argc; ++i) lengths.push_back(std::strtoul(argv[i], nullptr, 10));
  if (lengths.empty()) lengths = {2000, 8000};
  for (std::size_t length : lengths) {
    const pid_t child = fork();
    if (child == 0) std::_Exit(run_one(length));
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("%zu x U+1780: the run ended abnormally\n", length);
  }
}
