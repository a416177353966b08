// parseSize: a plain decimal number, bounded to the sizes the run supports.
#include "size_argument.hpp"

#include "platform/text.hpp"

namespace patcher {

std::optional<std::int16_t> parseSize(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && platform::isWhiteSpace(text[i])) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  const platform::Digits digits = platform::scanDigits({text.data() + i, text.size() - i});
  // A slip ("1e3", "8x", "3,000") must not pass for the number before it.
  if (digits.count == 0 || i + digits.count != text.size()) return std::nullopt;
  // A number past 32 bits never wraps back into the range.
  if (digits.beyond32Bits) return std::nullopt;
  if (digits.value < 1 || digits.value > static_cast<std::uint64_t>(largestSize)) {
    return std::nullopt;
  }
  return static_cast<std::int16_t>(digits.value);
}

}  // namespace patcher
