// The heap: the near segment above the static data and, once enableFarMemory has brought them
// in, a conventional block and an extended block, each a row of blocks behind headers; free
// neighbours merge lazily.
#include "dos.hpp"
#include "internal.hpp"

extern "C" {
// Only the addresses of these two symbols are used: initialiseHeap makes the first region from
// them.
extern unsigned char __near_heap_start[];
extern unsigned char __near_heap_end[];
}

namespace dos {
namespace {

using detail::offsetOf;
using detail::Region;

// Stands directly before its payload. There are no links: the next block begins at this offset
// plus size, so the sizes in a region must add up exactly to its end, or the walks in allocate and
// largestFree go astray.
struct Header {
  std::uint32_t size;  // of the block, header included; a multiple of 8
  std::uint32_t used;
};
constexpr std::uint32_t headerSize = sizeof(Header);
constexpr std::uint32_t smallestBlock = 16;

// Searched in the order they were added, so the near heap is used up before far memory.
Region regions[3];
int regionCount = 0;
detail::Bounce bounce{nullptr, 0};

Header* at(std::uint32_t offset) { return reinterpret_cast<Header*>(offset); }
// Needs a power of two: 13 aligned to 8 is 20 with its low three bits cleared, 16.
std::uint32_t alignUp(std::uint32_t value, std::uint32_t alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}

void addRegion(std::uint32_t start, std::uint32_t end) {
  start = alignUp(start, 8);
  end &= ~std::uint32_t{7};
  // Offset 0 is refused, and so is a range that is empty or runs backwards after the trimming.
  if (regionCount == 3 || start == 0 || end <= start || end - start < 2 * smallestBlock) return;
  *at(start) = {end - start, 0};
  regions[regionCount++] = {start, end};
}

// Merges forward only, and expects block itself to be free. Free blocks before it were already
// extended by the same walk from the region's start.
void mergeFollowing(const Region& region, std::uint32_t block) {
  Header* header = at(block);
  while (block + header->size < region.end && at(block + header->size)->used == 0) {
    header->size += at(block + header->size)->size;
  }
}

// Carves a used block with an aligned payload of size bytes out of a free block, when it fits.
void* carve(std::uint32_t block, std::uint32_t size, std::uint32_t alignment) {
  const std::uint32_t blockEnd = block + at(block)->size;
  std::uint32_t payload = alignUp(block + headerSize, alignment);
  const std::uint32_t gap = payload - headerSize - block;
  // A gap in front must be able to stand as a block of its own. With block 1000h and alignment 16,
  // payload 1010h leaves a gap of 8, too small for one, so it moves to 1020h and the gap becomes
  // 24.
  if (gap != 0 && gap < smallestBlock) payload += alignment;
  // The first test catches an offset that wrapped around; comparing the remaining room with size
  // avoids a sum that could overflow.
  if (payload < block || payload > blockEnd || blockEnd - payload < size) return nullptr;
  std::uint32_t used = payload - headerSize;
  if (used != block) {
    at(block)->size = used - block;
    *at(used) = {blockEnd - used, 0};
  }
  const std::uint32_t need = size + headerSize;
  // A remainder below 16 bytes stays with the used block: 40 bytes with a need of 32 are not
  // split.
  if (at(used)->size - need >= smallestBlock) {
    *at(used + need) = {at(used)->size - need, 0};
    at(used)->size = need;
  }
  at(used)->used = 1;
  return reinterpret_cast<void*>(payload);
}

}  // namespace

namespace detail {

void initialiseHeap() { addRegion(offsetOf(__near_heap_start), offsetOf(__near_heap_end)); }

void addHeapRegion(const Region& region) { addRegion(region.start, region.end); }

int heapRegionCount() { return regionCount; }

bool conventionalBlock(Region& out) {
  // Asking for FFFFh paragraphs is meant to fail: DOS then reports the largest free block in BX,
  // and the second call takes exactly that.
  std::uint32_t a = 0x4800, b = 0xFFFF;
  asm volatile("int $0x21" : "+a"(a), "+b"(b) : : "memory", "cc");
  if ((b & 0xFFFF) < 0x100) return false;
  const std::uint32_t paragraphs = b & 0xFFFF;
  a = 0x4800;
  bool carry = false;
  asm volatile("int $0x21" : "+a"(a), "+b"(b), "=@ccc"(carry) : : "memory");
  if (carry) return false;
  // From paragraph to linear address to offset: segment 3000h with a base of 12340h gives 1DCC0h.
  const std::uint32_t start = (a & 0xFFFF) * 16 - segmentBase();
  out = {start, start + paragraphs * 16};
  return true;
}

Bounce bounceBuffer() { return bounce; }

// From conventional memory where it has room (larger pieces, fewer calls), else from the near
// heap.
bool takeBounce() {
  constexpr std::uint32_t sizes[] = {0x8000, 0x1000};
  for (std::uint32_t size : sizes) {
    if (void* block = allocate(size, 16)) {
      bounce = {static_cast<unsigned char*>(block), size};
      return true;
    }
  }
  return false;
}

}  // namespace detail

void* allocate(std::size_t size, std::size_t alignment) {
  if (alignment < 8) alignment = 8;
  if (size > 0x7FFFFFFF || alignment > 4096) return nullptr;
  // A size of 0 still gets a block and an address of its own. The limit tested above keeps the
  // rounding from overflowing.
  const std::uint32_t rounded = alignUp(static_cast<std::uint32_t>(size == 0 ? 1 : size), 8);
  for (int r = 0; r < regionCount; ++r) {
    for (std::uint32_t block = regions[r].start; block < regions[r].end; block += at(block)->size) {
      if (at(block)->used != 0) continue;
      // Must come before carve, which sees only this block's size. If carve fails, the loop steps
      // over the grown block as a whole.
      mergeFollowing(regions[r], block);
      if (void* payload = carve(block, rounded, static_cast<std::uint32_t>(alignment))) {
        return payload;
      }
    }
  }
  return nullptr;
}

void release(void* block) {
  // Just marks the block; a later walk merges it. The pointer must be one that allocate returned,
  // since the header is looked for 8 bytes before it.
  if (block != nullptr) at(offsetOf(block) - headerSize)->used = 0;
}

std::size_t largestFree() {
  std::uint32_t largest = 0;
  for (int r = 0; r < regionCount; ++r) {
    for (std::uint32_t block = regions[r].start; block < regions[r].end; block += at(block)->size) {
      if (at(block)->used != 0) continue;
      mergeFollowing(regions[r], block);
      if (at(block)->size - headerSize > largest) largest = at(block)->size - headerSize;
    }
  }
  return largest;
}

}  // namespace dos
