/*
 * Aligns a transcript with audio and gives every pronounceable word its times and score. The text
 * side comes first: lines are normalized, segmented and verbalized, and each word becomes phoneme
 * ids joined by separators. Then the samples are checked, the acoustic model gives emissions, and
 * the forced alignment is turned back into spans grouped by word. Those groups are matched to the
 * words by position, so the token sequence and the word list must stay in step. Failures come back
 * as a PipelineError whose kind tells which of its fields are filled.
 */
#include "align/pipeline.hpp"

#include <cmath>
#include <cstdio>

#include "text/khnormal.hpp"
#include "text/verbalize/repeater.hpp"
#include "text/verbalize/text_ops.hpp"

namespace mlq::align {

std::string PipelineError::message() const {
  switch (kind) {
    case Kind::Model:
      return model.message();
    case Kind::Align:
      return align.message();
    case Kind::Io:
      return "io: " + detail;
    case Kind::G2p:
      return "g2p: " + g2p.message();
    case Kind::EmptyTranscript:
      return "the transcript has no pronounceable words";
    case Kind::NotFiniteSamples: {
      char at[32];
      // The sample index is turned into seconds, so a first bad sample at 24000 is reported as
      // 1.50 s.
      std::snprintf(at, sizeof at, "%.2f", static_cast<double>(first_bad) / SAMPLE_RATE);
      return "the audio holds samples that are not finite numbers (" + std::to_string(bad_samples) + " of them, the first at " +
             at + " s)";
    }
  }
  return {};
}

std::vector<std::string> PipelineError::causes() const {
  switch (kind) {
    case Kind::Model:
      // Only a runtime failure of the model has a cause; its other kinds give an empty list.
      if (auto cause = model.cause()) return {*cause};
      return {};
    case Kind::Io:
      return {detail};
    case Kind::G2p:
      return {g2p.message()};
    case Kind::Align:
    case Kind::EmptyTranscript:
    case Kind::NotFiniteSamples:
      break;
  }
  return {};
}

std::size_t phoneme_id(char32_t c) {
  std::string utf8;
  text::append_utf8(utf8, c);
  for (std::size_t id = 0; id < VOCAB.size(); ++id) {
    if (VOCAB[id] == utf8) return id;
  }
  // A character outside the vocabulary still gets an id, so a pronunciation is never refused or
  // shortened because of it.
  return UNK_ID;
}

std::vector<std::size_t> phonemes_to_ids(std::string_view pronunciation) {
  std::vector<std::size_t> ids;
  // One id per character, not per byte: "ka.ta" gives five ids, and an IPA letter of two bytes
  // gives one.
  for (char32_t c : text::to_chars(pronunciation)) ids.push_back(phoneme_id(c));
  return ids;
}

std::vector<std::string> ids_to_symbols(std::span<const std::size_t> ids) {
  std::vector<std::string> symbols;
  symbols.reserve(ids.size());
  for (std::size_t id : ids) symbols.emplace_back(id < VOCAB.size() ? VOCAB[id] : VOCAB[UNK_ID]);
  return symbols;
}

namespace {

bool is_white_space(char32_t c) {
  // This is the Unicode White_Space set. The zero width space U+200B is not in it, so a line
  // holding only that character does not count as blank.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_blank(std::string_view line) {
  for (char32_t c : text::to_chars(line)) {
    if (!is_white_space(c)) return false;
  }
  return true;
}

// The lines are views into the transcript, which must outlive them. Empty lines are kept, a final
// newline adds no extra line, and "a\r\nb\r" gives "a" and "b\r", as a carriage return is cut only
// before a newline.
std::vector<std::string_view> split_lines(std::string_view transcript) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < transcript.size()) {
    const std::size_t newline = transcript.find('\n', pos);
    if (newline == std::string_view::npos) {
      lines.push_back(transcript.substr(pos));
      break;
    }
    std::string_view line = transcript.substr(pos, newline - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    pos = newline + 1;
  }
  return lines;
}

// A transcript word with its phoneme ids; align_transcript stores one only when it has at least
// one id.
struct Word {
  std::string text;
  std::vector<std::size_t> tokens;
};

}  // namespace

Outcome<std::vector<AlignedWord>, PipelineError> align_transcript(const Pipeline& pipeline,
                                                                  std::span<const float> samples,
                                                                  std::string_view transcript) {
  // Words of every line, in reading order.
  std::vector<std::string> sequence;
  for (std::string_view line : split_lines(transcript)) {
    if (is_blank(line)) continue;
    const std::string normalized = text::khmer_normalize(line);
    auto words = text::segment_words(pipeline.segmenter, normalized);
    if (!words.ok()) continue;  // a line that cannot be segmented yields no words
    text::expand_repeats(words.value());
    for (auto& w : words.value()) sequence.push_back(std::move(w));
  }

  std::vector<Word> words;
  for (std::string& w : sequence) {
    const std::string spoken = text::verbalize_text(w);
    std::optional<std::string> pronunciation = pipeline.g2p.g2p_word(spoken);
    std::vector<std::size_t> ids;
    if (pronunciation) ids = phonemes_to_ids(*pronunciation);
    if (!ids.empty()) {
      // A "|" inside a pronunciation is a phoneme the model does not know, never a word
      // boundary: as a separator it would shift every later word onto the wrong times.
      for (std::size_t& id : ids) {
        if (id == WORD_SEPARATOR_ID) id = UNK_ID;
      }
      words.push_back({std::move(w), std::move(ids)});
    } else if (!words.empty()) {
      // A word without a pronunciation gets no tokens, and its text is attached to the word before
      // it: "ab" followed by a silent "!" becomes "ab!" with the times of "ab". Such words ahead
      // of the first pronounceable one are dropped.
      words.back().text += w;
    }
  }
  if (words.empty()) return PipelineError{PipelineError::Kind::EmptyTranscript};

  std::vector<std::size_t> tokens;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Separators stand only between words, so words of 2 and 3 ids give 6 tokens.
    if (i > 0) tokens.push_back(WORD_SEPARATOR_ID);
    tokens.insert(tokens.end(), words[i].tokens.begin(), words[i].tokens.end());
  }

  // The model would turn such samples into scores that are not numbers on every frame near them.
  std::size_t bad_samples = 0, first_bad = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // The counter is raised only for a bad sample, and its old value of 0 marks the first one.
    if (!std::isfinite(samples[i]) && bad_samples++ == 0) first_bad = i;
  }
  if (bad_samples > 0) {
    PipelineError error{PipelineError::Kind::NotFiniteSamples};
    error.bad_samples = bad_samples;
    error.first_bad = first_bad;
    return error;
  }

  auto emissions = run_acoustic_model(pipeline.model, samples);
  if (!emissions.ok()) {
    PipelineError error{PipelineError::Kind::Model};
    error.model = std::move(emissions.error());
    return error;
  }
  auto path = ctc_forced_align(emissions.value().view(), tokens, BLANK_ID);
  if (!path.ok()) {
    PipelineError error{PipelineError::Kind::Align};
    error.align = path.error();
    // The frame length is filled in only when there are frames to divide by; 160000 samples over
    // 500 frames give 0.02 s.
    if (emissions.value().frames > 0) {
      error.align.seconds_per_frame =
          static_cast<double>(samples.size()) / static_cast<double>(emissions.value().frames) / SAMPLE_RATE;
    }
    return error;
  }

  const std::vector<std::string> symbols = ids_to_symbols(tokens);
  const auto spans = path_to_spans(path.value(), symbols, VOCAB[BLANK_ID]);
  // Every separator in the tokens was put there between two words, so group j belongs to words[j].
  const auto word_spans = group_words(spans, VOCAB[WORD_SEPARATOR_ID], VOCAB[BLANK_ID]);

  // Samples per frame are measured from the real counts instead of taken from FRAME_HOP, so the
  // frames stretch over the whole audio. If 16100 samples give 50 frames, r is 322 and frame 50
  // falls at 1.00625 s, the end of the signal.
  const double r = static_cast<double>(samples.size()) / static_cast<double>(emissions.value().frames);
  auto seconds = [&](std::size_t frame) { return (static_cast<double>(frame) * r) / SAMPLE_RATE; };

  std::vector<AlignedWord> result;
  result.reserve(word_spans.size());
  for (std::size_t j = 0; j < word_spans.size(); ++j) {
    AlignedWord word;
    word.actual_start = seconds(word_spans[j].start);
    word.actual_end = seconds(word_spans[j].end);
    // The end is stretched to the start of the next word to close the pause: an actual end of 1.0
    // s and a next start of 1.4 s give an end of 1.4 s. It never falls before the word's own end,
    // and the last word keeps its actual end.
    word.end = word.actual_end;
    if (j + 1 < word_spans.size()) {
      const double next_start = seconds(word_spans[j + 1].start);
      if (std::isnan(word.actual_end)) {
        word.end = next_start;
      } else if (!std::isnan(next_start)) {
        word.end = std::max(word.actual_end, next_start);
      }
    }
    // result.back() is still the previous word here, since this one is added below. Each word thus
    // starts where the one before it ends, and the first starts at 0.
    word.start = j == 0 ? 0.0 : result.back().end;
    // A group beyond the word list would keep an empty text.
    if (j < words.size()) word.text = std::move(words[j].text);
    word.score = word_spans[j].score;
    result.push_back(std::move(word));
  }
  return result;
}

}  // namespace mlq::align
