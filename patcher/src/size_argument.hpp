// Reading the size argument of the patch run.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace patcher {

inline constexpr std::int16_t largestSize = 32767;

// The argument read as a decimal number: leading white space skipped, an optional "+", then
// decimal digits and nothing after them (leading zeros stay decimal: "016" is 16). Nothing for
// any other text ("16k", "1e3", "0x10", "16 ") or a number outside 1 to 32767; a longer number
// is never wrapped into that range.
std::optional<std::int16_t> parseSize(std::string_view text);

}  // namespace patcher
