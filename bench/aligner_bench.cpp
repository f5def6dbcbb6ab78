// Aligner figures: CTC alignment of 15,000 frames and 3,000 tokens; whole songs of 1, 4 and 8
// minutes (lyrics at the token rate of the one-minute text below), today's alignment beside the
// one it replaced, with time, peak memory above the start and the ratio; the text front end, the
// log-softmax and the Viterbi alignment for one minute of audio (with the committed fixture
// segmenter and transducer); and, when the acoustic model is packed into this build, the
// network time per minute of audio.
#include <malloc.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "align/align.hpp"
#include "align/align_reference.hpp"
#include "align/g2p.hpp"
#include "align/model.hpp"
#include "align/pipeline.hpp"
#include "lib/jobs.hpp"
#include "models/store.hpp"
#include "peak_memory.hpp"
#include "quiet_app.hpp"
#include "text/khnormal.hpp"
#include "text/segment.hpp"
#include "text/verbalize/repeater.hpp"
#include "text/verbalize/text_ops.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace mlq;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Reads the whole file through stream iterators. If it can't be opened, the two iterators are
// equal at once and the result is an empty vector rather than an error, so main has to test what
// the loaders make of it.
std::vector<std::uint8_t> fixture(const std::string& relative) {
  std::ifstream in(std::string(MLQ_SOURCE_DIR) + "/qalun/testdata/" + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Fills a matrix stored row by row, one row of VOCAB_SIZE scores per frame, and normalizes the
// rows in place. No path stands out from the noise, unlike in song_emissions.
std::vector<float> random_emissions(std::size_t frames, std::mt19937& rng) {
  std::normal_distribution<float> dist(0.0f, 2.0f);
  std::vector<float> data(frames * align::VOCAB_SIZE);
  for (float& x : data) x = dist(rng);
  align::log_softmax_rows(data, align::VOCAB_SIZE);
  return data;
}

// Every fifth token (index 4, 9, 14 and so on) is the word separator and the others are drawn from
// 1 to 30, so 3000 tokens hold 600 separators. Neighbours within a word can be equal.
std::vector<std::size_t> random_tokens(std::size_t count, std::mt19937& rng) {
  std::vector<std::size_t> tokens(count);
  for (std::size_t i = 0; i < count; ++i) tokens[i] = (i % 5 == 4) ? align::WORD_SEPARATOR_ID : 1 + rng() % 30;
  return tokens;
}

using bench::reset_peak;
using bench::status_mb;

// Scores as a confident model gives them for a sung song: the true path (tokens of 2 to 6
// frames, blanks between them, a pause after every 97 tokens) scores high, other channels are
// noise.
std::vector<float> song_emissions(const std::vector<std::size_t>& tokens, std::size_t frames, std::mt19937& rng) {
  std::vector<std::size_t> truth;
  // The + 1 keeps the division defined for an empty token list. For one minute, 3000 / 601 gives 4
  // frames per token, so a pause (at tokens 0, 97, 194 and so on) lasts 16 blank frames.
  const std::size_t per_token = frames / (tokens.size() + 1);
  for (std::size_t i = 0; i < tokens.size() && truth.size() < frames; ++i) {
    const std::size_t gap = (i % 97 == 0) ? 4 * per_token : rng() % std::max<std::size_t>(1, per_token - 3);
    truth.insert(truth.end(), gap, align::BLANK_ID);
    truth.insert(truth.end(), 2 + rng() % 3, tokens[i]);
  }
  // The loop checks the length only before it adds a token, so truth can end short of frames or
  // run past it. Padding or cutting here gives each frame exactly one true channel, which the
  // index truth[t] below relies on.
  truth.resize(frames, align::BLANK_ID);
  std::normal_distribution<float> dist(0.0f, 1.5f);
  std::vector<float> data(frames * align::VOCAB_SIZE);
  for (std::size_t t = 0; t < frames; ++t) {
    for (std::size_t c = 0; c < align::VOCAB_SIZE; ++c) data[t * align::VOCAB_SIZE + c] = dist(rng);
    // The lift is four times the noise's standard deviation of 1.5, so the true channel stands
    // well clear of the rest. It must come before the log-softmax, which turns these raw scores
    // into log-probabilities row by row.
    data[t * align::VOCAB_SIZE + truth[t]] += 6.0f;
  }
  align::log_softmax_rows(data, align::VOCAB_SIZE);
  return data;
}

// Keeps the shortest round, as the one least disturbed by other work on the machine. The rounds
// share whatever `run` captures, so a callable that fills an outer variable has to reset it itself
// at the start.
double best_of(int rounds, const auto& run) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    run();
    best = std::min(best, seconds_since(start));
  }
  return best;
}

}  // namespace

int main() {
  // Large blocks come from the system and go back to it, so that peaks measure each run alone.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // The fixed seed gives each run of the program the same inputs. All sections draw from this one
  // generator in turn, so an added or reordered draw changes the data of the sections after it.
  std::mt19937 rng(7);

  {
    const std::size_t frames = 15000;
    const auto emissions = random_emissions(frames, rng);
    const auto tokens = random_tokens(3000, rng);
    const double t = best_of(3, [&] {
      auto path = align::ctc_forced_align({emissions, frames, align::VOCAB_SIZE}, tokens, align::BLANK_ID);
      if (!path.ok()) std::printf("alignment failed: %s\n", path.error().message().c_str());
    });
    const double old = best_of(3, [&] {
      (void)align::reference::ctc_forced_align_reference({emissions, frames, align::VOCAB_SIZE}, tokens, align::BLANK_ID);
    });
    std::printf("ctc_forced_align, T = 15000 frames, 3000 tokens (random scores): %.3f s, before %.3f s, "
                "%.2f times faster (target <= 0.5 s)\n",
                t, old, old / t);
  }

  {
    // Songs: 50 frames a second; 600 tokens (some 150 words) a minute.
    std::printf("whole songs, alignment only (no network), scores of a confident model: now | before | ratio\n");
    for (int minutes : {1, 4, 8}) {
      const std::size_t frames = 3000 * static_cast<std::size_t>(minutes);
      const auto tokens = random_tokens(600 * static_cast<std::size_t>(minutes), rng);
      const auto emissions = song_emissions(tokens, frames, rng);
      const align::EmissionView view{emissions, frames, align::VOCAB_SIZE};
      // Both aligners go through this one lambda, so their figures cover the same steps. Its
      // parameter shares the name of the namespace, yet align::BLANK_ID still resolves, because a
      // name before :: is looked up only among namespaces and types.
      auto measure = [&](const auto& align) {
        double seconds = 1e9, peak = 0;
        for (int round = 0; round < 2; ++round) {
          // The order matters: freed heap pages go back to the system first, then the resident
          // size is read, then the peak is reset. Pages left over from an earlier round would
          // otherwise count in `before` and hide what this round uses.
          malloc_trim(0);
          const double before = status_mb("VmRSS");
          reset_peak();
          const auto start = Clock::now();
          auto path = align(view, tokens, align::BLANK_ID);
          if (path.ok()) {
            auto spans = align::path_to_spans(path.value(), align::ids_to_symbols(tokens), "[PAD]");
            (void)align::group_words(spans, "|", "[PAD]");
          }
          // Read after the grouping, so the time covers path, spans and words. Of the two rounds
          // the shorter time but the larger peak is kept.
          seconds = std::min(seconds, seconds_since(start));
          // The emissions and tokens are already resident in `before`, so the difference shows
          // only what the alignment adds on top of its input.
          peak = std::max(peak, status_mb("VmHWM") - before);
        }
        return std::pair{seconds, peak};
      };
      const auto now = measure([](auto&&... a) { return align::ctc_forced_align(a...); });
      const auto old = measure([](auto&&... a) { return align::reference::ctc_forced_align_reference(a...); });
      const char* target = minutes == 8 ? " (target <= 1.5 s, <= 120 MB)" : minutes == 4 ? " (target <= 0.7 s)" : "";
      // Both ratios are old over now, so a value above 1 favours today's alignment. The memory
      // divisor is held at 1 MB or more, since a run that adds next to nothing would otherwise
      // divide by about zero.
      std::printf("  %d min (%zu frames, %zu tokens): %.3f s %.0f MB | %.3f s %.0f MB | %.2f times faster, "
                  "%.2f times less memory%s\n",
                  minutes, frames, tokens.size(), now.first, now.second, old.first, old.second, old.first / now.first,
                  old.second / std::max(1.0, now.second), target);
    }
  }

  {
    // One minute: 3,000 frames; some 150 words of lyrics, about 600 tokens.
    const std::string line = "\u1793\u17C1\u17C7\u178F\u17C2\u17D4 \u1781\u17D2\u1789\u17BB\u17C6\u1794\u17B8 2024 "
                             "\u1798\u17D2\u178F\u1784\u1781\u17C2\u1797\u17D2\u179B\u17C1\u1785\u1793\u17C1\u17C7";
    std::string lyrics;
    // The newline after the last line is needed: the loop below finds the end of a line by its
    // '\n'. Without it, find would return npos, end + 1 would wrap to 0 and the loop would start
    // over.
    for (int i = 0; i < 25; ++i) lyrics += line + "\n";
    auto segmenter = text::Segmenter::from_bytes(fixture("segment/segment.crfsuite"));
    auto tokenizer = align::load_g2p_model(fixture("g2p/g2p.fst"));
    if (!segmenter.ok() || !tokenizer.ok()) {
      std::printf("fixture models missing\n");
      return 1;
    }
    const align::G2pConverter g2p("", std::make_shared<const tok::Tokenizer>(std::move(tokenizer.value())));
    std::size_t word_count = 0;
    std::vector<std::size_t> tokens;
    const double front = best_of(3, [&] {
      // best_of runs this body three times. Without the reset, the word count and the tokens would
      // add up to three times the lyrics, and the Viterbi step below would align that longer list.
      word_count = 0;
      tokens.clear();
      std::size_t start = 0;
      while (start < lyrics.size()) {
        const std::size_t end = lyrics.find('\n', start);
        const std::string normalized = text::khmer_normalize(lyrics.substr(start, end - start));
        start = end + 1;
        auto words = text::segment_words(segmenter.value(), normalized);
        if (!words.ok()) continue;
        // Comes before the loop over the words, so that the loop converts the list as it stands
        // after the expansion.
        text::expand_repeats(words.value());
        for (const auto& w : words.value()) {
          if (auto p = g2p.g2p_word(text::verbalize_text(w))) {
            // The separator goes in front of each converted word but the first, so words of 2 and
            // 3 ids give 2 + 1 + 3 = 6 tokens. A word without a pronunciation adds neither ids nor
            // a separator.
            if (!tokens.empty()) tokens.push_back(align::WORD_SEPARATOR_ID);
            for (std::size_t id : align::phonemes_to_ids(*p)) tokens.push_back(id);
            ++word_count;
          }
        }
      }
    });
    const std::size_t frames = 3000;
    auto raw = random_emissions(frames, rng);
    std::vector<float> work;
    const double softmax = best_of(5, [&] {
      // The log-softmax overwrites its input, so each round starts from a fresh copy, and the
      // copying is part of the figure. The rows of raw are normalized already; a second pass
      // leaves them the same up to rounding.
      work = raw;
      align::log_softmax_rows(work, align::VOCAB_SIZE);
    });
    // Uses the matrix the log-softmax rounds left in `work` and the tokens of the last front-end
    // round, so it has to follow both.
    const double viterbi = best_of(5, [&] {
      auto path = align::ctc_forced_align({work, frames, align::VOCAB_SIZE}, tokens, align::BLANK_ID);
      if (path.ok()) {
        auto spans = align::path_to_spans(path.value(), align::ids_to_symbols(tokens), "[PAD]");
        auto word_spans = align::group_words(spans, "|", "[PAD]");
        if (word_spans.empty()) std::printf("no words\n");
      }
    });
    std::printf("one minute of audio (%zu words, %zu tokens): front end %.4f s, log-softmax %.4f s, "
                "Viterbi and grouping %.4f s, total %.4f s (target <= 0.2 s)\n",
                word_count, tokens.size(), front, softmax, viterbi, front + softmax + viterbi);
  }

  if (models::model_present(models::ACOUSTIC_MODEL)) {
    const auto bytes = models::open_acoustic_model();
    // hardware_concurrency may return 0 when the count is unknown; max turns that into one thread.
    auto model = align::AcousticModel::from_bytes(bytes, std::max(1u, std::thread::hardware_concurrency()));
    if (!model.ok()) {
      std::printf("acoustic model: %s\n", model.error().message.c_str());
      return 1;
    }
    std::normal_distribution<float> dist(0.0f, 0.1f);
    // One minute at 16,000 samples a second, 960,000 in all. Faint noise will do, as only the time
    // is reported.
    std::vector<float> minute(60 * 16000);
    for (float& x : minute) x = dist(rng);
    const double t = best_of(2, [&] {
      auto e = align::run_acoustic_model(model.value(), minute);
      if (!e.ok()) std::printf("acoustic model: %s\n", e.error().message().c_str());
    });
    std::printf("acoustic network, one minute of audio: %.3f s\n", t);

    // The align command on a 4-minute song: the committed test clip and its lyrics, repeated.
    std::ifstream wav(std::string(MLQ_SOURCE_DIR) + "/src/lib/testdata/align/clip.wav", std::ios::binary);
    std::ifstream txt(std::string(MLQ_SOURCE_DIR) + "/src/lib/testdata/align/clip.txt", std::ios::binary);
    const std::string clip_bytes{std::istreambuf_iterator<char>(wav), std::istreambuf_iterator<char>()};
    const std::string clip_text{std::istreambuf_iterator<char>(txt), std::istreambuf_iterator<char>()};
    // Skips the 44-byte header of a plain WAV file; what follows is read as 16-bit samples. If the
    // clip is missing or no longer than that, the command's figure is left out and the program
    // still ends with 0.
    if (clip_bytes.size() > 44) {
      std::vector<float> clip((clip_bytes.size() - 44) / 2);
      for (std::size_t i = 0; i < clip.size(); ++i) {
        const auto lo = static_cast<unsigned char>(clip_bytes[44 + 2 * i]);
        const auto hi = static_cast<unsigned char>(clip_bytes[45 + 2 * i]);
        // Joins the two bytes, low one first, and lets the cast to int16_t restore the sign: 0x00
        // 0xC0 becomes 0xC000, which is -16384, and so -0.5. The bytes are unsigned above so that
        // a low byte of 0x80 or more doesn't spread ones into the high half.
        clip[i] = static_cast<float>(static_cast<std::int16_t>(lo | hi << 8)) / 32768.0f;
      }
      std::vector<float> song;
      std::string lyrics;
      // Whole clips are added, each with its own lyrics, so sound and text stay in step. The song
      // can thus exceed 240 s (a 50-s clip would give 250 s), which is why the real length is
      // printed.
      while (song.size() < 240 * 16000) {
        song.insert(song.end(), clip.begin(), clip.end());
        lyrics += clip_text;
      }
      auto app = std::make_shared<bench::QuietApp>();
      (void)align_job(app, clip, clip_text);  // builds the aligner once, as the first align does
      const double song_time = best_of(2, [&] {
        auto reply = align_job(app, song, lyrics);
        if (!reply) std::printf("align: %s\n", reply.error().reply_text().c_str());
      });
      std::printf("align command, a %.0f-s song: %.3f s (target <= 2 s on 8 cores)\n",
                  static_cast<double>(song.size()) / 16000.0, song_time);
    }
  } else {
    std::printf("acoustic network: the acoustic model is not packed into this build\n");
  }
  return 0;
}
