#pragma once
// Text to input labels: the first step of every search.

#include <string>
#include <string_view>
#include <vector>

#include "tovrin/tokenizer.hpp"

namespace mlq {
namespace tok {

// One string per character (Unicode scalar value), in order. A byte that does not start a
// well-formed UTF-8 sequence counts as one character of its own.
std::vector<std::string> split_chars(std::string_view text);

// Cuts the text into tokens by the tokenizer's separator (one token per character when it is
// empty) and maps each token to the label of the equal input symbol. A token the input table
// lacks is reported on standard error and contributes no label. Never fails.
Labels text_to_labels(const Tokenizer& tokenizer, std::string_view text);

}  // namespace tok
}  // namespace mlq
