// parseSize: the C library's reading of a decimal number, bounded to the sizes the run supports.
#include "size_argument.hpp"

namespace patcher {

std::optional<std::int16_t> parseSize(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int32_t value = 0;
  bool digits = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    digits = true;
    // Past the largest size the exact value no longer matters; stop growing so nothing overflows.
    if (value <= largestSize) value = value * 10 + (text[i] - '0');
  }
  if (!digits || negative || value < 1 || value > largestSize) return std::nullopt;
  return static_cast<std::int16_t>(value);
}

}  // namespace patcher
