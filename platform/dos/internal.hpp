// What the runtime's own files share: limits, the heap's regions, the flat addressing and the
// extended block.
#pragma once

#include <cstdint>

namespace dos::detail {

inline constexpr int maxArguments = 64;

// An offset of the program segment; with flat addressing it reaches anywhere in memory.
inline std::uint32_t offsetOf(const void* p) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

// The byte at segment:offset, read through FS.
inline std::uint8_t farByte(std::uint16_t segment, std::uint16_t offset) {
  std::uint8_t value = 0;
  asm volatile("pushl %%fs\n\tmovw %w1, %%fs\n\tmovb %%fs:(%%bx), %0\n\tpopl %%fs"
               : "=q"(value)
               : "r"(segment), "b"(std::uint32_t{offset}));
  return value;
}

// --- Heap (heap.cpp).

// A range of offsets of the program segment that the heap hands out.
struct Region {
  std::uint32_t start, end;
};

// The near segment above the static data: the heap of every program.
void initialiseHeap();
// Adds far memory to the heap (at most three regions in all; a range too small is left out).
void addHeapRegion(const Region& region);
int heapRegionCount();
// The largest free conventional block, taken from DOS (48h).
bool conventionalBlock(Region& out);

// Conventional memory for the DOS calls whose data lies in the extended block, above 1 MiB,
// which DOS cannot address; there only when that block is in use.
struct Bounce {
  unsigned char* data;
  std::uint32_t size;
};
Bounce bounceBuffer();
// Takes the bounce block from the heap: false when there is no room for it.
bool takeBounce();

// --- Flat addressing (unreal.cpp).

// The program segment's linear address: a 32-bit offset p reaches linear base + p.
std::uint32_t segmentBase();

// A real-mode address for an offset of the program, when it lies below 1 MiB and its range
// fits one segment from there.
struct FarAddress {
  std::uint16_t segment, offset;
};
bool realModeAddress(const void* data, std::uint32_t size, FarAddress& out);

// What the program's end undoes of the far memory: set by enableFarMemory, so that a program
// that never calls it links none of that.
extern void (*farMemoryEnd)();

// --- The extended block (xms.cpp).

// Takes the largest XMS block (at most 16 MiB), locked, with A20 on; false without a driver
// or a block of at least 64 KiB (what was had stays held until releaseExtended).
bool extendedBlock(Region& out);
// Copies size bytes (even) from the extended block at offset into near memory, through the
// driver, to prove what the flat offsets reach.
bool extendedCopyOut(std::uint32_t offset, void* to, std::uint32_t size);
// Unlocks and frees the block and sets A20 back, as far as they were had.
void releaseExtended();

}  // namespace dos::detail
