#pragma once
// Expansion of the Khmer repetition sign U+17D7: a word made only of repetition signs becomes
// the text it repeats, taken from the words just before it.

#include <span>
#include <string>
#include <vector>

namespace mlq::text {

// The text a repetition sign stands for, from the zero to three words before it (in reading
// order); empty when there is nothing to repeat.
std::string repeat_source(std::span<const std::string> preceding);

// Replaces every repetition-sign word of one line in place; a sign with nothing to repeat is
// removed.
void expand_repeats(std::vector<std::string>& words);

}  // namespace mlq::text
