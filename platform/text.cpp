// Small text helpers shared by the hosts and the programs.
#include "text.hpp"

#include <algorithm>

namespace platform {

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  // With both ends given, texts of different lengths compare unequal.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return upperAscii(x) == upperAscii(y); });
}

Digits scanDigits(std::string_view text) {
  Digits digits;
  for (char c : text) {
    if (!isDigit(c)) break;
    digits.value = digits.value * 10u + static_cast<std::uint64_t>(c - '0');
    // The first value past 32 bits is at most 42949672959, so this is set before 2^64 can wrap,
    // and stays set.
    if (digits.value > 0xFFFFFFFFu) digits.beyond32Bits = true;
    ++digits.count;
  }
  return digits;
}

Decimal::Decimal(std::int64_t value) {
  // Negated as unsigned because the lowest int64's magnitude, 2^63, does not fit the signed type.
  std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  // Filled backwards; -9223372036854775808 takes all 20 places.
  std::size_t at = digits_.size();
  do {
    digits_[--at] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude > 0);
  if (value < 0) digits_[--at] = '-';
  start_ = at;
}

}  // namespace platform
