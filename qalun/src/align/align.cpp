#include "align/align.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    case Kind::ShapeMismatch:
      return "the emission matrix holds " + std::to_string(values) + " values, fewer than its " +
             std::to_string(frames) + " frames of " + std::to_string(channels) + " channels";
    case Kind::IdOutOfRange:
      return "token id " + std::to_string(id) + " is outside the " + std::to_string(channels) + " emission channels";
    case Kind::NotFinite: {
      std::string text = "the acoustic model's scores are not finite numbers in " + std::to_string(bad_frames) +
                         " of " + std::to_string(frames) + " frames, the first ";
      if (seconds_per_frame > 0.0) {
        char at[32];
        std::snprintf(at, sizeof at, "at %.2f s", static_cast<double>(first_bad) * seconds_per_frame);
        text += at;
      } else {
        text += "at frame " + std::to_string(first_bad);
      }
      return text + ": no word can be placed on them";
    }
  }
  return {};
}

namespace {

constexpr float kNegInf = -std::numeric_limits<float>::infinity();

// Back-pointer of one trellis cell: how far the state moved from the previous frame.
enum : std::uint8_t { kStay = 0, kAdvance = 1, kSkip = 2 };

// The band of states [start, end) of every frame: states below `start` can no longer reach the
// end in time, states from `end` on cannot be reached yet. Back-pointers take two bits per cell;
// each frame's cells begin on a byte (seek is a multiple of four cells).
struct Band {
  std::vector<std::size_t> start;
  std::vector<std::size_t> end;
  std::vector<std::size_t> seek;  // first back-pointer cell of frame t (frames 1 .. T-1)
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
    band.cells += (end - start + 3) / 4 * 4;
  }
  return band;
}

// Ordering for choosing among predecessors: a value that is not a number ranks lowest.
float rank(float x) { return std::isnan(x) ? kNegInf : x; }

// What one frame's fill needs. Rows have two cells of -inf in front of state 0, so that s - 2
// can be read for every state.
struct Frame {
  const float* prev;
  float* cur;
  const float* emission;      // per state: the frame's score of the state's symbol
  const float* skip;          // per state: 0 when it may be entered by a skip, else -inf
  std::uint8_t* moves;        // per cell of the band, from its start
  std::size_t start, end;     // this frame's band
  std::size_t prev_start, prev_end;
};

// Spreads four bits to the even bits of a byte: bit i to bit 2i.
constexpr std::uint8_t spread4(unsigned bits) {
  return static_cast<std::uint8_t>((bits & 1) | ((bits & 2) << 1) | ((bits & 4) << 2) | ((bits & 8) << 3));
}
constexpr std::uint8_t kSpread[16] = {spread4(0),  spread4(1),  spread4(2),  spread4(3), spread4(4),  spread4(5),
                                      spread4(6),  spread4(7),  spread4(8),  spread4(9), spread4(10), spread4(11),
                                      spread4(12), spread4(13), spread4(14), spread4(15)};

// Cells from the band's start, four at a time, while every value of the previous row is finite
// inside its band (and -inf outside it) and every cell lies below the previous band's end: the
// best predecessor then always lies in the previous band and needs no check. The comparisons
// are those of fill_checked. Writes the packed back-pointers of whole groups of four and
// returns the first cell it left; sets `finite` to false when a sum overflowed.
std::size_t fill_plain(const Frame& f, std::size_t to, std::uint8_t* packed, bool& finite) {
  std::size_t s = f.start;
#if defined(__SSE2__)
  const __m128 inf = _mm_set1_ps(std::numeric_limits<float>::infinity());
  const __m128 sign = _mm_set1_ps(-0.0f);
  __m128 bad = _mm_setzero_ps();
  for (; s + 4 <= to; s += 4) {
    const __m128 x0 = _mm_loadu_ps(f.prev + s);
    const __m128 x1 = _mm_loadu_ps(f.prev + s - 1);
    const __m128 x2 = _mm_add_ps(_mm_loadu_ps(f.prev + s - 2), _mm_loadu_ps(f.skip + s));
    const __m128 skip_best = _mm_and_ps(_mm_cmpgt_ps(x2, x1), _mm_cmpgt_ps(x2, x0));
    const __m128 advance_best = _mm_and_ps(_mm_cmpgt_ps(x1, x0), _mm_cmpgt_ps(x1, x2));
    const __m128 rest = _mm_or_ps(_mm_and_ps(advance_best, x1), _mm_andnot_ps(advance_best, x0));
    const __m128 best = _mm_or_ps(_mm_and_ps(skip_best, x2), _mm_andnot_ps(skip_best, rest));
    const __m128 sum = _mm_add_ps(best, _mm_loadu_ps(f.emission + s));
    _mm_storeu_ps(f.cur + s, sum);
    bad = _mm_or_ps(bad, _mm_cmpnlt_ps(_mm_andnot_ps(sign, sum), inf));
    packed[(s - f.start) / 4] = static_cast<std::uint8_t>(kSpread[_mm_movemask_ps(advance_best)] |
                                                          (kSpread[_mm_movemask_ps(skip_best)] << 1));
  }
  if (_mm_movemask_ps(bad) != 0) finite = false;
#else
  for (; s + 4 <= to; s += 4) {
    unsigned byte = 0;
    for (std::size_t k = s; k < s + 4; ++k) {
      const float x0 = f.prev[k];
      const float x1 = f.prev[k - 1];
      const float x2 = f.prev[k - 2] + f.skip[k];
      const bool skip_best = x2 > x1 && x2 > x0;
      const bool advance_best = x1 > x0 && x1 > x2;
      const float best = skip_best ? x2 : (advance_best ? x1 : x0);
      f.cur[k] = best + f.emission[k];
      if (!std::isfinite(f.cur[k])) finite = false;
      byte |= (static_cast<unsigned>(advance_best) | (static_cast<unsigned>(skip_best) << 1)) << (2 * (k - s));
    }
    packed[(s - f.start) / 4] = static_cast<std::uint8_t>(byte);
  }
#endif
  return s;
}

// Cells [from, to) of any frame: ties between impossible scores, or scores that are not
// numbers, must not lead the path out of the previous frame's band, so a choice outside it is
// replaced by the best predecessor inside it.
void fill_checked(const Frame& f, std::size_t from, std::size_t to) {
  auto in_prev = [&](std::size_t s) { return s >= f.prev_start && s < f.prev_end; };
  for (std::size_t s = from; s < to; ++s) {
    const float x0 = f.prev[s];
    const float x1 = f.prev[s - 1];
    const bool can_skip = f.skip[s] == 0.0f;
    const float x2 = can_skip ? f.prev[s - 2] : kNegInf;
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
    if (!in_prev(s - move)) {
      // The band always holds one of the cell's predecessors (it grows and shrinks by the
      // moves a path can make), so the search below finds one.
      bool found = false;
      const std::uint8_t limit = can_skip ? kSkip : kAdvance;
      for (std::uint8_t m = kStay; m <= limit; ++m) {
        if (m > s || !in_prev(s - m)) continue;
        const float x = f.prev[s - m];
        if (!found || rank(x) > rank(best)) {
          best = x;
          move = m;
          found = true;
        }
      }
    }
    f.cur[s] = best + f.emission[s];
    f.moves[s - f.start] = move;
  }
}

bool all_finite(const float* row, std::size_t from, std::size_t to) {
  bool finite = true;
  for (std::size_t s = from; s < to; ++s) finite &= std::isfinite(row[s]);
  return finite;
}

}  // namespace

Outcome<AlignmentPath, AlignError> ctc_forced_align(const EmissionView& emissions,
                                                    std::span<const std::size_t> tokens,
                                                    std::size_t blank) {
  using Kind = AlignError::Kind;
  const std::size_t L = tokens.size();
  if (L == 0) return AlignError{Kind::EmptyTokens};
  const std::size_t T = emissions.frames;
  if (T == 0) return AlignError{Kind::EmptyEmission};
  const std::size_t C = emissions.channels;
  if (C == 0 || emissions.data.size() / C < T) {
    AlignError error{Kind::ShapeMismatch, T};
    error.channels = C;
    error.values = emissions.data.size();
    return error;
  }
  for (std::size_t id : tokens) {
    if (id >= C || blank >= C) {
      AlignError error{Kind::IdOutOfRange};
      error.id = id >= C ? id : blank;
      error.channels = C;
      return error;
    }
  }

  std::size_t repeats = 0;
  for (std::size_t i = 1; i < L; ++i) {
    if (tokens[i] == tokens[i - 1]) ++repeats;
  }
  const std::size_t needed = L + repeats;
  if (T < needed) return AlignError{Kind::TooShort, T, needed};

  const float* e = emissions.data.data();
  {
    // Scores that are not numbers would tie every path; the alignment would be arbitrary.
    std::size_t bad = 0, first = 0;
    for (std::size_t t = 0; t < T; ++t) {
      if (!all_finite(e + t * C, 0, C) && bad++ == 0) first = t;
    }
    if (bad > 0) {
      AlignError error{Kind::NotFinite, T};
      error.bad_frames = bad;
      error.first_bad = first;
      return error;
    }
  }

  const std::size_t S = 2 * L + 1;
  auto label = [&](std::size_t s) { return s % 2 == 1 ? tokens[s / 2] : blank; };

  // Per state: its channel, and whether it may be entered by skipping the blank before it.
  std::vector<std::size_t> channel(S);
  std::vector<float> skip(S, kNegInf);
  for (std::size_t st = 0; st < S; ++st) {
    channel[st] = label(st);
    if (st % 2 == 1 && st != 1 && tokens[st / 2] != tokens[st / 2 - 1]) skip[st] = 0.0f;
  }

  const Band band = plan_band(tokens, T, needed);
  std::vector<std::uint8_t> back(band.cells / 4);
  constexpr std::size_t kFront = 2;
  std::vector<float> rows(2 * (S + kFront), kNegInf);
  auto row = [&](std::size_t t) { return rows.data() + (t % 2) * (S + kFront) + kFront; };
  std::vector<float> emission(S);
  std::vector<std::uint8_t> moves(S + 4, 0);

  if (band.start[0] == 0) row(0)[0] = e[blank];
  row(0)[1] = e[tokens[0]];
  bool prev_finite = true;  // every score of the previous frame's band is finite

  for (std::size_t t = 1; t < T; ++t) {
    Frame f{row(t - 1), row(t), emission.data(), skip.data(), moves.data(),
            band.start[t], band.end[t], band.start[t - 1], band.end[t - 1]};
    const float* et = e + t * C;

    // Entries below the band may still hold scores of frame t - 2; the next frame reads down to
    // two states below its band. Entries above the band were never written.
    for (std::size_t x = f.start >= 2 ? f.start - 2 : 0; x < f.start; ++x) f.cur[x] = kNegInf;
    for (std::size_t s = f.start; s < f.end; ++s) emission[s] = et[channel[s]];
    std::uint8_t* packed = back.data() + band.seek[t] / 4;
    // State 0 (only a stay leads into it) follows the general rule too: its other two
    // predecessors are the row's leading -inf.
    std::size_t from = f.start;
    bool finite = prev_finite;
    if (finite) from = fill_plain(f, std::min(f.end, f.prev_end), packed, finite);
    if (finite) {
      fill_checked(f, from, f.end);
      finite = all_finite(f.cur, from, f.end);
    }
    if (!finite) {
      // Sums that overflowed: the checked fill decides every cell of the frame.
      from = f.start;
      fill_checked(f, from, f.end);
      finite = all_finite(f.cur, f.start, f.end);
    }
    prev_finite = finite;

    // Back-pointers of the cells the checked fill decided, from the group `from` lies in.
    const std::size_t group = (from - f.start) / 4 * 4;
    const std::size_t width = f.end - f.start;
    std::fill(moves.begin() + static_cast<std::ptrdiff_t>(width), moves.begin() + static_cast<std::ptrdiff_t>(width + 4), 0);
    for (std::size_t k = group; k < width; k += 4) {
      packed[k / 4] = static_cast<std::uint8_t>(moves[k] | (moves[k + 1] << 2) | (moves[k + 2] << 4) | (moves[k + 3] << 6));
    }
  }

  const float* last = row(T - 1);
  std::size_t s = last[2 * L] > last[2 * L - 1] ? 2 * L : 2 * L - 1;
  if (s < band.start[T - 1] || s >= band.end[T - 1]) s = 2 * L - 1;

  AlignmentPath path;
  path.states.resize(T);
  path.scores.resize(T);
  for (std::size_t t = T; t-- > 0;) {
    path.states[t] = s;
    path.scores[t] = e[t * C + label(s)];
    if (t > 0) {
      const std::size_t cell = band.seek[t] + s - band.start[t];
      s -= (back[cell / 4] >> (2 * (cell % 4))) & 3u;
    }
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
