// The template search's skip ahead with REPNE SCASB: to the next start holding the template's
// first byte, then a look at the filter's other bytes there.
#include "search_scan.hpp"

#include <cstring>

namespace patcher::search_detail {
namespace {

// The first place in [at, end) holding byte, else end; at < end. On DOS the data may lie in
// the far heap, past the segment's 64 KiB: the explicit EDI operand makes the assembler give
// the 16-bit code its 32-bit addressing (EDI, ECX), over ES, the program segment.
std::size_t nextByte(const std::uint8_t* data, std::size_t at, std::size_t end, std::uint8_t byte) {
#if defined(__i386__) || defined(__x86_64__)
  const std::uint8_t* next = data + at;
  std::size_t count = end - at;
  bool found = false;
#if defined(__x86_64__)
  asm("repne scasb %%es:(%%rdi), %%al"
#else
  asm("repne scasb %%es:(%%edi), %%al"
#endif
      : "+D"(next), "+c"(count), "=@ccz"(found)
      : "a"(byte)
      : "memory");
  return found ? static_cast<std::size_t>(next - data) - 1 : end;
#else
  const void* found = std::memchr(data + at, byte, end - at);
  return found != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data)
                          : end;
#endif
}

}  // namespace

std::size_t skipScan(std::size_t filter, const std::uint8_t* data, std::size_t at, std::size_t end,
                     const std::uint8_t* templ, std::uint64_t& matchSum) {
  const std::size_t limit = end - filter + 1;
  const std::uint8_t first = templ[0];
  std::uint64_t sum = 0;
  while (at < limit) {
    at = nextByte(data, at, limit, first);
    if (at == limit) break;
    std::size_t matched = 1;
    while (matched < filter && data[at + matched] == templ[matched]) ++matched;
    if (matched == filter) break;
    sum += matched;
    ++at;
  }
  matchSum += sum;
  return at;
}

}  // namespace patcher::search_detail
