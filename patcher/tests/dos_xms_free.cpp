// XMSFREE.EXE: prints the XMS driver's largest free block in KiB, so that a test can see that
// the kit's programs give back their extended memory when they end.
#include <cstddef>

#include "dos.hpp"

int main() {
  std::size_t value = dos::extendedFreeKilobytes();
  char digits[24];
  std::size_t count = 0;
  do {
    digits[sizeof digits - 1 - count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  dos::write(dos::standardOutput, digits + sizeof digits - count, count);
  dos::write(dos::standardOutput, "\r\n", 2);
  return 0;
}
