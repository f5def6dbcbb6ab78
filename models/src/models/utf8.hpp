#pragma once
// UTF-8 validation with a description of the first fault.

#include <optional>
#include <string>
#include <string_view>

namespace mlq::models {

// Nothing when `text` is valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF);
// otherwise a description of the first fault and where it starts.
std::optional<std::string> utf8_fault(std::string_view text);

}  // namespace mlq::models
