#pragma once
// Pronunciation tokens and the Latin spelling rules of the romanizer: pure functions over strings.
// A pronunciation is syllables separated by "."; its token form separates every symbol by one
// space and the syllables by " . ".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mlq::romanize {

// The 30 vowel symbols in table order.
const std::vector<std::string>& vowels();
bool is_vowel(std::string_view token);

std::vector<std::string> split_consonants(std::string_view text);
std::string tokenize_syllable(std::string_view syllable);
std::string tokenize_pronunciation(std::string_view text);

struct Syllable {
  std::vector<std::string_view> onset;
  std::optional<std::string_view> vowel;
  std::vector<std::string_view> coda;
};

// The syllables of a token-form pronunciation; the tokens are slices of `text`.
std::vector<Syllable> parse_syllable(std::string_view text);

std::string onset_letters(std::string_view token);
std::string coda_letters(std::string_view token);
std::string spell_onset(const std::vector<std::string_view>& tokens);
std::string spell_rhyme(const Syllable& syllable, bool another_follows);
std::vector<std::string> spell_syllables(const std::vector<Syllable>& syllables);
std::string spell_pronunciation(std::string_view pronunciation, std::string_view separator);

// Splits at runs of Unicode white space, dropping empty pieces.
std::vector<std::string_view> split_white(std::string_view text);
// Removes leading and trailing Unicode white space.
std::string_view trim_white(std::string_view text);

}  // namespace mlq::romanize
