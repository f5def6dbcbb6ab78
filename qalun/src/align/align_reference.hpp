#pragma once
// For tests and benchmarks only: the CTC forced alignment as it was before its band and
// back-pointers were made compact, kept to show that the faster one gives the same paths.
// Impossible input throws here instead of returning an error.

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "align/align.hpp"

namespace mlq::align::reference {

namespace detail {

inline constexpr float kNegInf = -std::numeric_limits<float>::infinity();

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

inline Band plan_band(std::span<const std::size_t> tokens, std::size_t frames, std::size_t needed) {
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
inline float rank(float x) { return std::isnan(x) ? kNegInf : x; }

}  // namespace detail

inline Outcome<AlignmentPath, AlignError> ctc_forced_align_reference(const EmissionView& emissions,
                                                    std::span<const std::size_t> tokens,
                                                    std::size_t blank) {
  using namespace detail;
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

}  // namespace mlq::align::reference
