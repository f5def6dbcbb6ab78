// Amounts of money: dollars with cents read in full, and amounts beside one of ten
// currency signs read as the amount followed by the currency's word.
#pragma once

#include <string>
#include <string_view>

namespace mlq::text {

std::string verbalize_currency(std::string_view text);

}  // namespace mlq::text
