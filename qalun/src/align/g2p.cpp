/*
 * Turns one word into phoneme text by stages. The word is put in lower case, taken apart at
 * joiners if it holds some, reduced to Khmer and small Latin letters, and then looked up in the
 * lexicon; the transducer is asked only when the lexicon has no entry. Every answer leaves through
 * collapse_dots, so a returned pronunciation is never empty and has no dot at either end. The
 * constructor fills the lexicon and the options, and the look-ups only read them.
 */
#include "align/g2p.hpp"

#include "text/khnormal.hpp"
#include "text/verbalize/text_ops.hpp"

namespace mlq::align {

std::string G2pError::message() const {
  return (kind == Kind::Io ? "io: " : "g2p model: ") + detail;
}

Outcome<tok::Tokenizer, G2pError> load_g2p_model(const std::vector<std::uint8_t>& bytes) {
  auto tokenizer = tok::Tokenizer::from_bytes(bytes, "");
  if (!tokenizer.ok()) return G2pError{G2pError::Kind::Model, tokenizer.error().display()};
  return std::move(tokenizer.value());
}

namespace {

constexpr std::size_t kLexiconCapacity = 114688;

// The full lower-case mapping, as far as it can matter here: only "a".."z" and the Khmer block
// survive g2p_filter, and Khmer has no case. Besides "A".."Z", the characters whose lower case
// holds an ASCII letter are U+0130 (to "i" and U+0307) and the Kelvin sign U+212A (to "k").
std::string lower_case(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  std::size_t pos = 0;
  while (pos < word.size()) {
    const auto [code, size] = text::decode_char(word, pos);
    if (code >= U'A' && code <= U'Z') {
      out.push_back(static_cast<char>(code - U'A' + U'a'));
    } else if (code == 0x0130) {
      // These bytes are "i" and U+0307; g2p_filter later drops the mark, so the word is looked up
      // with a plain "i".
      out += "i\xCC\x87";
    } else if (code == 0x212A) {
      out.push_back('k');
    } else {
      // The original bytes are copied, so a joiner in the word can still be found by g2p_word.
      out.append(word.substr(pos, size));
    }
    pos += size;
  }
  return out;
}

std::string labels_to_text(const tok::Labels& labels, const tok::Tokenizer& model) {
  const tok::SymbolTable& table = model.output_symbols();
  std::string out;
  for (tok::Label label : labels) {
    // A label outside the symbol table adds nothing to the text instead of reading past its end.
    if (label < (1u << 31) && label < table.size()) out += table.symbol(label);
  }
  return out;
}

}  // namespace

std::string g2p_filter(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto [code, size] = text::decode_char(text, pos);
    // The upper bound leaves out Khmer punctuation and digits, so "2024" in either script filters
    // to nothing. Capitals are dropped too, which is why g2p_word lowers the case first.
    if ((code >= 0x1780 && code <= 0x17D2) || (code >= U'a' && code <= U'z')) text::append_utf8(out, code);
    pos += size;
  }
  return out;
}

std::optional<std::string> collapse_dots(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '.' && !out.empty() && out.back() == '.') continue;
    out.push_back(c);
  }
  // For "..ab...cd." the loop leaves ".ab.cd."; first is 1 and last is 5, which gives "ab.cd".
  std::size_t first = out.find_first_not_of('.');
  if (first == std::string::npos) return std::nullopt;
  std::size_t last = out.find_last_not_of('.');
  return out.substr(first, last - first + 1);
}

G2pConverter::G2pConverter(std::string_view lexicon, std::shared_ptr<const tok::Tokenizer> model)
    : model_(std::move(model)) {
  lexicon_.reserve(kLexiconCapacity);
  std::size_t pos = 0;
  while (pos < lexicon.size()) {
    std::size_t newline = lexicon.find('\n', pos);
    std::string_view line;
    if (newline == std::string_view::npos) {
      line = lexicon.substr(pos);
      pos = lexicon.size();
    } else {
      line = lexicon.substr(pos, newline - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      pos = newline + 1;
    }
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    // The first TAB ends the key and later ones stay in the value. A repeated key takes the value
    // of its last line.
    lexicon_.insert_or_assign(std::string(line.substr(0, tab)), std::string(line.substr(tab + 1)));
  }
  options_.nbest = 1;
  options_.max_results = 10000;
  options_.mass_threshold = 99.0;
  options_.weight_threshold = 99.0f;
  options_.debug_dump = false;
  options_.merge_duplicates = false;
}

std::optional<std::string> G2pConverter::g2p_word(std::string_view word) const {
  const std::string lower = lower_case(word);
  if (lower.find(text::kJoiner) != std::string::npos) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
      const std::size_t next = lower.find(text::kJoiner, pos);
      const std::string_view piece = std::string_view(lower).substr(pos, next == std::string::npos ? std::string::npos : next - pos);
      // A piece holds no joiner, so the recursion goes one level deep.
      if (auto p = g2p_word(piece)) out += *p;
      // The dot is added even after a piece without a pronunciation: "ka" followed by nothing
      // gives "ka..", which collapse_dots turns into "ka".
      out += '.';
      if (next == std::string::npos) break;
      pos = next + text::kJoiner.size();
    }
    return collapse_dots(out);
  }
  const std::string filtered = g2p_filter(lower);
  if (filtered.empty()) return std::nullopt;
  if (!lexicon_.empty()) {
    // A listed word ends the search here, even when its entry holds only dots and the result is
    // nothing.
    if (auto it = lexicon_.find(filtered); it != lexicon_.end()) return collapse_dots(it->second);
  }
  std::string p;
  if (model_) {
    const auto hypotheses = model_->tokenize(filtered, options_);
    if (!hypotheses.empty()) p = labels_to_text(hypotheses.front().outputs, *model_);
  }
  // Without a model or a hypothesis p is still empty, and the word has no pronunciation.
  return collapse_dots(p);
}

}  // namespace mlq::align
