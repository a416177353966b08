// XMSFREE.EXE: prints the XMS driver's largest free block in KiB, so that a test can see that
// the kit's programs give back their extended memory when they end.
#include <cstdint>

#include "dos.hpp"
#include "platform/text.hpp"

int main() {
  const platform::Decimal kilobytes(static_cast<std::int64_t>(dos::extendedFreeKilobytes()));
  dos::write(dos::standardOutput, kilobytes.view().data(), kilobytes.view().size());
  dos::write(dos::standardOutput, platform::crLf.data(), platform::crLf.size());
  return 0;
}
