// Reading the size argument of the patch run.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace patcher {

inline constexpr std::int16_t largestSize = 32767;

// The argument read as a decimal number: leading white space skipped, an optional sign, then
// digits up to the first other character (so "16k" gives 16). Nothing when there are no digits or
// the number lies outside 1 to 32767; a longer number is never wrapped into that range.
std::optional<std::int16_t> parseSize(std::string_view text);

}  // namespace patcher
