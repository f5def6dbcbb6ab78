#include "align/align.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>

namespace mlq::align {

std::string AlignError::message() const {
  switch (kind) {
    case Kind::TooShort:
      return "audio is too short for the transcript: " + std::to_string(frames) + " frames < " +
             std::to_string(needed) + " required CTC states";
    case Kind::EmptyTokens:
      return "empty token sequence";
    case Kind::EmptyEmission:
      return "empty emission matrix";
  }
  return {};
}

namespace {

constexpr float kNegInf = -std::numeric_limits<float>::infinity();

// Back-pointer of one trellis cell: how far the state moved from the previous frame.
enum : std::uint8_t { kStay = 0, kAdvance = 1, kSkip = 2 };

// The band of states [start, end) of every frame: states below `start` can no longer reach the
// end in time, states from `end` on cannot be reached yet.
struct Band {
  std::vector<std::size_t> start;
  std::vector<std::size_t> end;
  std::vector<std::size_t> seek;  // number of back-pointer cells of frames 1 .. t-1
  std::size_t cells = 0;
};

Band plan_band(std::span<const std::size_t> tokens, std::size_t frames, std::size_t needed) {
  const std::size_t L = tokens.size();
  const std::size_t S = 2 * L + 1;
  Band band;
  band.start.resize(frames);
  band.end.resize(frames);
  band.seek.resize(frames);
  std::size_t start = frames > needed ? 0 : 1;
  std::size_t end = 2;
  band.start[0] = start;
  band.end[0] = end;
  for (std::size_t t = 1; t < frames; ++t) {
    if (frames - t <= needed) {
      if (start % 2 == 1 && start / 2 + 1 < L && tokens[start / 2] != tokens[start / 2 + 1]) ++start;
      ++start;
    }
    if (t <= needed) {
      if (end % 2 == 0 && end < 2 * L && tokens[end / 2 - 1] != tokens[end / 2]) ++end;
      ++end;
    }
    if (end > S) end = S;
    if (start > end) start = end;
    band.start[t] = start;
    band.end[t] = end;
    band.seek[t] = band.cells;
    band.cells += end - start;
  }
  return band;
}

// Ordering for choosing among predecessors: a value that is not a number ranks lowest.
float rank(float x) { return std::isnan(x) ? kNegInf : x; }

}  // namespace

Outcome<AlignmentPath, AlignError> ctc_forced_align(const EmissionView& emissions,
                                                    std::span<const std::size_t> tokens,
                                                    std::size_t blank) {
  const std::size_t L = tokens.size();
  if (L == 0) return AlignError{AlignError::Kind::EmptyTokens};
  const std::size_t T = emissions.frames;
  if (T == 0) return AlignError{AlignError::Kind::EmptyEmission};
  const std::size_t C = emissions.channels;
  if (emissions.data.size() / C < T) throw std::invalid_argument("emission matrix smaller than its shape");
  if (blank >= C) throw std::invalid_argument("blank id outside the emission channels");
  for (std::size_t token : tokens) {
    if (token >= C) throw std::invalid_argument("token id outside the emission channels");
  }

  std::size_t repeats = 0;
  for (std::size_t i = 1; i < L; ++i) {
    if (tokens[i] == tokens[i - 1]) ++repeats;
  }
  const std::size_t needed = L + repeats;
  if (T < needed) return AlignError{AlignError::Kind::TooShort, T, needed};

  const std::size_t S = 2 * L + 1;
  const float* e = emissions.data.data();
  auto label = [&](std::size_t s) { return s % 2 == 1 ? tokens[s / 2] : blank; };

  // Per state: its channel, and whether it may be entered by skipping the blank before it.
  std::vector<std::size_t> channel(S);
  std::vector<std::uint8_t> skippable(S, 0);
  for (std::size_t st = 0; st < S; ++st) {
    channel[st] = label(st);
    skippable[st] = st % 2 == 1 && st != 1 && tokens[st / 2] != tokens[st / 2 - 1];
  }

  const Band band = plan_band(tokens, T, needed);
  // Every cell of the band is written below before it is read.
  std::unique_ptr<std::uint8_t[]> back(new std::uint8_t[band.cells]);
  std::vector<float> rows(2 * S, kNegInf);

  if (band.start[0] == 0) rows[0] = e[blank];
  rows[1] = e[tokens[0]];

  for (std::size_t t = 1; t < T; ++t) {
    float* cur = rows.data() + (t % 2) * S;
    const float* prev = rows.data() + ((t - 1) % 2) * S;
    const float* et = e + t * C;
    const std::size_t start = band.start[t];
    const std::size_t end = band.end[t];
    const std::size_t prev_start = band.start[t - 1];
    const std::size_t prev_end = band.end[t - 1];
    auto in_prev = [&](std::size_t s) { return s >= prev_start && s < prev_end; };
    const std::size_t seek = band.seek[t];

    // Entries below the band may still hold scores of frame t - 2; the next frame reads down to
    // two states below its band. Entries above the band were never written.
    for (std::size_t x = start >= 2 ? start - 2 : 0; x < start; ++x) cur[x] = kNegInf;
    std::size_t s = start;
    if (start == 0) {
      cur[0] = prev[0] + et[blank];
      back[seek] = kStay;
      s = 1;
    }
    for (; s < end; ++s) {
      const float x0 = prev[s];
      const float x1 = prev[s - 1];
      const bool can_skip = skippable[s] != 0;
      const float x2 = can_skip ? prev[s - 2] : kNegInf;
      float best;
      std::uint8_t move;
      if (x2 > x1 && x2 > x0) {
        best = x2;
        move = kSkip;
      } else if (x1 > x0 && x1 > x2) {
        best = x1;
        move = kAdvance;
      } else {
        best = x0;
        move = kStay;
      }
      // Ties between impossible scores, or scores that are not numbers, must not lead the path
      // out of the previous frame's band: take the best predecessor that lies inside it.
      if (!in_prev(s - move)) {
        bool found = false;
        const std::uint8_t limit = can_skip ? kSkip : kAdvance;
        for (std::uint8_t m = kStay; m <= limit; ++m) {
          if (m > s || !in_prev(s - m)) continue;
          const float x = prev[s - m];
          if (!found || rank(x) > rank(best)) {
            best = x;
            move = m;
            found = true;
          }
        }
        if (!found) throw std::logic_error("CTC trellis cell without a predecessor in the band");
      }
      cur[s] = best + et[channel[s]];
      back[seek + s - start] = move;
    }
  }

  const float* last = rows.data() + ((T - 1) % 2) * S;
  std::size_t s = last[2 * L] > last[2 * L - 1] ? 2 * L : 2 * L - 1;
  if (s < band.start[T - 1] || s >= band.end[T - 1]) s = 2 * L - 1;

  AlignmentPath path;
  path.states.resize(T);
  path.scores.resize(T);
  for (std::size_t t = T; t-- > 0;) {
    if (s < band.start[t] || s >= band.end[t]) throw std::logic_error("CTC backtrack left the band");
    path.states[t] = s;
    path.scores[t] = e[t * C + label(s)];
    if (t > 0) s -= back[band.seek[t] + s - band.start[t]];
  }
  return path;
}

std::vector<TokenSpan> path_to_spans(const AlignmentPath& path, std::span<const std::string> symbols,
                                     std::string_view blank_label) {
  std::vector<TokenSpan> spans;
  const std::size_t T = path.states.size();
  std::size_t a = 0;
  while (a < T) {
    const std::size_t state = path.states[a];
    std::size_t b = a;
    float sum = 0.0f;
    while (b < T && path.states[b] == state) {
      sum += std::exp(path.scores[b]);
      ++b;
    }
    TokenSpan span;
    if (state % 2 == 1 && state / 2 < symbols.size()) {
      span.label = symbols[state / 2];
    } else {
      span.label = std::string(blank_label);
    }
    span.start = a;
    span.end = b;
    span.score = sum / static_cast<float>(b - a);
    spans.push_back(std::move(span));
    a = b;
  }
  return spans;
}

namespace {

WordSpan word_span(std::span<const TokenSpan> spans, const std::vector<std::size_t>& group, std::size_t k,
                   std::size_t n, std::string_view blank_label) {
  const std::size_t f = group.front();
  const std::size_t l = group.back();
  WordSpan word;
  word.start = spans[f].start;
  if (f > 0 && spans[f - 1].label == blank_label) {
    word.start = k == 0 ? spans[f - 1].start : (spans[f - 1].start + spans[f - 1].end) / 2;
  }
  word.end = spans[l].end;
  if (l + 1 < spans.size() && spans[l + 1].label == blank_label) {
    word.end = k + 1 == n ? spans[l + 1].end : (spans[l + 1].start + spans[l + 1].end) / 2;
  }
  std::size_t duration = 0;
  float weighted = 0.0f;
  for (std::size_t i : group) {
    const std::size_t length = spans[i].end - spans[i].start;
    duration += length;
    weighted += static_cast<float>(length) * spans[i].score;
  }
  word.score = duration == 0 ? 0.0f : weighted / static_cast<float>(duration);
  return word;
}

}  // namespace

std::vector<WordSpan> group_words(std::span<const TokenSpan> spans, std::string_view separator_label,
                                  std::string_view blank_label) {
  std::vector<std::vector<std::size_t>> groups;
  std::vector<std::size_t> current;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (spans[i].label == blank_label) continue;
    if (spans[i].label == separator_label) {
      if (!current.empty()) groups.push_back(std::move(current));
      current.clear();
      continue;
    }
    current.push_back(i);
  }
  if (!current.empty()) groups.push_back(std::move(current));

  std::vector<WordSpan> words;
  words.reserve(groups.size());
  for (std::size_t k = 0; k < groups.size(); ++k) {
    words.push_back(word_span(spans, groups[k], k, groups.size(), blank_label));
  }
  return words;
}

}  // namespace mlq::align
