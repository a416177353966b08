// The heap over the near segment and, in real mode, the free conventional memory and an XMS
// block reached through flat 32-bit offsets; the environment; the program's exit.
#include <cstring>

#include "dos.hpp"
#include "internal.hpp"

extern "C" {
extern unsigned char __near_heap_start[];
extern unsigned char __near_heap_end[];
extern const unsigned char __environment_segment[];
// Far pointer (offset, then segment) of the XMS driver.
std::uint32_t __dos_xms_entry;
}

namespace dos {
namespace {

// --- Heap: each region a row of blocks, each behind a header; free neighbours merge lazily.

struct Header {
  std::uint32_t size;  // of the block, header included; a multiple of 8
  std::uint32_t used;
};
constexpr std::uint32_t headerSize = sizeof(Header);
constexpr std::uint32_t smallestBlock = 16;

struct Region {
  std::uint32_t start, end;
};
Region regions[3];
int regionCount = 0;

Header* at(std::uint32_t offset) { return reinterpret_cast<Header*>(offset); }
std::uint32_t offsetOf(const void* p) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}
std::uint32_t alignUp(std::uint32_t value, std::uint32_t alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}

void addRegion(std::uint32_t start, std::uint32_t end) {
  start = alignUp(start, 8);
  end &= ~std::uint32_t{7};
  if (regionCount == 3 || start == 0 || end <= start || end - start < 2 * smallestBlock) return;
  *at(start) = {end - start, 0};
  regions[regionCount++] = {start, end};
}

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
  if (gap != 0 && gap < smallestBlock) payload += alignment;
  if (payload < block || payload > blockEnd || blockEnd - payload < size) return nullptr;
  std::uint32_t used = payload - headerSize;
  if (used != block) {
    at(block)->size = used - block;
    *at(used) = {blockEnd - used, 0};
  }
  const std::uint32_t need = size + headerSize;
  if (at(used)->size - need >= smallestBlock) {
    *at(used + need) = {at(used)->size - need, 0};
    at(used)->size = need;
  }
  at(used)->used = 1;
  return reinterpret_cast<void*>(payload);
}

// --- Flat addressing: segment limits of 4 GiB, loaded in protected mode and kept back in
// real mode, so that 32-bit offsets from the program segment reach all memory.

struct [[gnu::packed]] TableRegister {
  std::uint16_t limit;
  std::uint32_t base;
};
alignas(8) const std::uint64_t descriptors[] = {
    0,
    0x008F92000000FFFFull,  // 0x08: data, base 0, limit 4 GiB
    0x000092000000FFFFull,  // 0x10: data, base 0, limit 64 KiB, as real mode has it
};
TableRegister tableRegister;
bool flat = false;
detail::Bounce bounce{nullptr, 0};

std::uint16_t programSegment() {
  std::uint16_t segment = 0;
  asm("movw %%cs, %0" : "=r"(segment));
  return segment;
}

// Loads every data segment register with the selector's limit, then goes back to real mode.
void loadLimits(std::uint16_t selector) {
  tableRegister = {sizeof descriptors - 1, detail::segmentBase() + offsetOf(descriptors)};
  asm volatile(
      "cli\n\t"
      "lgdtl %[table]\n\t"
      "movl %%cr0, %%eax\n\t"
      "orb $1, %%al\n\t"
      "movl %%eax, %%cr0\n\t"
      "jmp 1f\n"
      "1:\n\t"
      "movw %[selector], %%ds\n\t"
      "movw %[selector], %%es\n\t"
      "movw %[selector], %%fs\n\t"
      "movw %[selector], %%gs\n\t"
      "movw %[selector], %%ss\n\t"
      "andb $0xFE, %%al\n\t"
      "movl %%eax, %%cr0\n\t"
      "jmp 2f\n"
      "2:\n\t"
      "movw %[segment], %%ds\n\t"
      "movw %[segment], %%es\n\t"
      "movw %[segment], %%fs\n\t"
      "movw %[segment], %%gs\n\t"
      "movw %[segment], %%ss\n\t"
      "sti"
      :
      : [table] "m"(tableRegister), [selector] "r"(selector), [segment] "r"(programSegment())
      : "eax", "memory");
}

bool inVirtual86Mode() {
  std::uint16_t status = 0;
  asm volatile("smsw %0" : "=r"(status));
  return (status & 1) != 0;
}

// --- XMS.

bool xmsA20 = false;
std::uint16_t xmsHandle = 0;
bool xmsLocked = false;

struct XmsResult {
  std::uint16_t ax, bx, dx;
};

XmsResult xms(std::uint16_t function, std::uint16_t dx, std::uint16_t si = 0) {
  std::uint32_t a = std::uint32_t{function} << 8, b = 0, d = dx, s = si;
  asm volatile("lcallw *__dos_xms_entry"
               : "+a"(a), "+b"(b), "+d"(d), "+S"(s)
               :
               : "ecx", "memory", "cc");
  return {static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(b),
          static_cast<std::uint16_t>(d)};
}

bool findXms() {
  std::uint32_t a = 0x4300;
  asm volatile("int $0x2f" : "+a"(a) : : "memory", "cc");
  if ((a & 0xFF) != 0x80) return false;
  std::uint32_t b = 0, segment = 0;
  a = 0x4310;
  asm volatile("pushl %%es\n\tint $0x2f\n\tmovw %%es, %%dx\n\tpopl %%es"
               : "+a"(a), "=b"(b), "=d"(segment)
               :
               : "memory", "cc");
  __dos_xms_entry = (segment << 16) | (b & 0xFFFF);
  return true;
}

// Copies size bytes (even) from the extended block at offset into near memory, through the
// driver, to prove what the flat offsets reach.
bool xmsCopyOut(std::uint32_t offset, void* to, std::uint32_t size) {
  struct [[gnu::packed]] Move {
    std::uint32_t length;
    std::uint16_t sourceHandle;
    std::uint32_t sourceOffset;
    std::uint16_t targetHandle;
    std::uint32_t target;  // offset, then segment
  };
  static Move move;
  move = {size, xmsHandle, offset, 0,
          (std::uint32_t{programSegment()} << 16) | (offsetOf(to) & 0xFFFF)};
  return xms(0x0B, 0, static_cast<std::uint16_t>(offsetOf(&move))).ax == 1;
}

std::uint8_t farByte(std::uint16_t segment, std::uint16_t offset) {
  std::uint8_t value = 0;
  asm volatile("pushl %%fs\n\tmovw %w1, %%fs\n\tmovb %%fs:(%%bx), %0\n\tpopl %%fs"
               : "=q"(value)
               : "r"(segment), "b"(std::uint32_t{offset}));
  return value;
}

// Writes a pattern at a far block through its flat offset and reads it back the other way.
bool flatReaches(std::uint32_t offset, bool extended) {
  static const char pattern[] = "flat-check";
  char back[sizeof pattern] = {};
  std::memcpy(reinterpret_cast<void*>(offset), pattern, sizeof pattern);
  if (extended) {
    if (!xmsCopyOut(0, back, sizeof pattern)) return false;
  } else {
    const std::uint32_t linear = detail::segmentBase() + offset;
    for (std::size_t i = 0; i < sizeof pattern; ++i) {
      back[i] = static_cast<char>(farByte(static_cast<std::uint16_t>(linear >> 4),
                                          static_cast<std::uint16_t>((linear & 15) + i)));
    }
  }
  return std::memcmp(pattern, back, sizeof pattern) == 0;
}

void releaseXms() {
  if (xmsLocked) xms(0x0D, xmsHandle);
  if (xmsHandle != 0) xms(0x0A, xmsHandle);
  if (xmsA20) xms(0x06, 0);
  xmsLocked = false;
  xmsHandle = 0;
  xmsA20 = false;
}

// The largest free conventional block, as an offset range of the program segment.
bool conventionalBlock(Region& out) {
  std::uint32_t a = 0x4800, b = 0xFFFF;
  asm volatile("int $0x21" : "+a"(a), "+b"(b) : : "memory", "cc");
  if ((b & 0xFFFF) < 0x100) return false;
  const std::uint32_t paragraphs = b & 0xFFFF;
  a = 0x4800;
  bool carry = false;
  asm volatile("int $0x21" : "+a"(a), "+b"(b), "=@ccc"(carry) : : "memory");
  if (carry) return false;
  const std::uint32_t start = (a & 0xFFFF) * 16 - detail::segmentBase();
  out = {start, start + paragraphs * 16};
  return true;
}

constexpr std::uint16_t largestXmsKilobytes = 16 * 1024;

bool extendedBlock(Region& out) {
  if (!findXms()) return false;
  xmsA20 = xms(0x05, 0).ax == 1;
  if (!xmsA20) return false;
  std::uint16_t kilobytes = xms(0x08, 0).ax;
  if (kilobytes > largestXmsKilobytes) kilobytes = largestXmsKilobytes;
  if (kilobytes < 64) return false;
  const XmsResult allocated = xms(0x09, kilobytes);
  if (allocated.ax != 1) return false;
  xmsHandle = allocated.dx;
  const XmsResult locked = xms(0x0C, xmsHandle);
  if (locked.ax != 1) return false;
  xmsLocked = true;
  const std::uint32_t linear = (std::uint32_t{locked.dx} << 16) | locked.bx;
  const std::uint32_t start = linear - detail::segmentBase();
  out = {start, start + std::uint32_t{kilobytes} * 1024};
  return true;
}

// The bounce block, from conventional memory where it has room (larger pieces, fewer calls),
// else from the near heap.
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

bool forcedNear() {
  char value[8];
  if (!environment("KITMEM", value, sizeof value)) return false;
  return (value[0] == 'N' || value[0] == 'n') && (value[1] == 'E' || value[1] == 'e');
}

}  // namespace

namespace detail {

std::uint32_t segmentBase() { return std::uint32_t{programSegment()} * 16; }

bool realModeAddress(const void* data, std::uint32_t size, FarAddress& out) {
  const std::uint32_t linear = segmentBase() + offsetOf(data);
  if (linear >= 0x100000 || 0x100000 - linear < size) return false;
  out = {static_cast<std::uint16_t>(linear >> 4), static_cast<std::uint16_t>(linear & 15)};
  return true;
}

Bounce bounceBuffer() { return bounce; }

void initialiseHeap() { addRegion(offsetOf(__near_heap_start), offsetOf(__near_heap_end)); }

}  // namespace detail

void* allocate(std::size_t size, std::size_t alignment) {
  if (alignment < 8) alignment = 8;
  if (size > 0x7FFFFFFF || alignment > 4096) return nullptr;
  const std::uint32_t rounded = alignUp(static_cast<std::uint32_t>(size == 0 ? 1 : size), 8);
  for (int r = 0; r < regionCount; ++r) {
    for (std::uint32_t block = regions[r].start; block < regions[r].end; block += at(block)->size) {
      if (at(block)->used != 0) continue;
      mergeFollowing(regions[r], block);
      if (void* payload = carve(block, rounded, static_cast<std::uint32_t>(alignment))) {
        return payload;
      }
    }
  }
  return nullptr;
}

void release(void* block) {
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

std::size_t extendedFreeKilobytes() { return findXms() ? xms(0x08, 0).ax : 0; }

FarMemory enableFarMemory() {
  if (forcedNear()) return FarMemory::Forced;
  if (inVirtual86Mode()) return FarMemory::Virtual86;
  loadLimits(0x08);
  flat = true;
  Region conventional{}, extended{};
  const bool haveConventional = conventionalBlock(conventional);
  const bool haveExtended = extendedBlock(extended);
  if ((haveConventional && !flatReaches(conventional.start, false)) ||
      (haveExtended && !flatReaches(extended.start, true))) {
    releaseXms();
    loadLimits(0x10);
    flat = false;
    return FarMemory::Unverified;
  }
  if (haveConventional) addRegion(conventional.start, conventional.end);
  if (haveExtended && takeBounce()) {
    addRegion(extended.start, extended.end);
  } else {
    releaseXms();
  }
  return regionCount > 1 ? FarMemory::Far : FarMemory::None;
}

// The environment block: "NAME=value" texts, each ended by a zero byte, then one more zero.
bool environment(const char* name, char* out, std::size_t capacity) {
  const std::uint16_t segment = *reinterpret_cast<const std::uint16_t*>(__environment_segment);
  const auto nameLength = static_cast<std::uint16_t>(std::strlen(name));
  for (std::uint16_t entry = 0; entry < 0x7FFF && farByte(segment, entry) != 0;) {
    std::uint16_t at = entry;
    for (std::uint16_t i = 0; i < nameLength && farByte(segment, at) == name[i]; ++i) ++at;
    if (at - entry == nameLength && farByte(segment, at) == '=') {
      std::size_t length = 0;
      for (++at; farByte(segment, at) != 0 && length + 1 < capacity; ++at) {
        out[length++] = static_cast<char>(farByte(segment, at));
      }
      out[length] = '\0';
      return true;
    }
    while (farByte(segment, entry) != 0) ++entry;
    ++entry;
  }
  return false;
}

void exit(int status) {
  releaseXms();
  if (flat) loadLimits(0x10);
  std::uint32_t a = 0x4C00u | (static_cast<std::uint32_t>(status) & 0xFF);
  asm volatile("int $0x21" : : "a"(a));
  __builtin_unreachable();
}

}  // namespace dos
