// What the runtime's own files share: limits, the heap's start and the flat addressing.
#pragma once

#include <cstdint>

namespace dos::detail {

inline constexpr int maxArguments = 64;

void initialiseHeap();

// The program segment's linear address: a 32-bit offset p reaches linear base + p.
std::uint32_t segmentBase();

// A real-mode address for an offset of the program, when it lies below 1 MiB and its range
// fits one segment from there.
struct FarAddress {
  std::uint16_t segment, offset;
};
bool realModeAddress(const void* data, std::uint32_t size, FarAddress& out);

// Conventional memory for the DOS calls whose data lies in the extended block, above 1 MiB,
// which DOS cannot address; there only when that block is in use.
struct Bounce {
  unsigned char* data;
  std::uint32_t size;
};
Bounce bounceBuffer();

}  // namespace dos::detail
