// Flat addressing ("unreal mode"): segment limits of 4 GiB, loaded in protected mode and kept
// back in real mode, so that 32-bit offsets from the program segment reach all memory; the far
// blocks brought into the heap with it, and the limits set back at the end.
#include <cstring>

#include "dos.hpp"
#include "internal.hpp"

namespace dos {
namespace {

using detail::offsetOf;
using detail::Region;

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

// Writes a pattern at a far block through its flat offset and reads it back the other way.
bool flatReaches(std::uint32_t offset, bool extended) {
  static const char pattern[] = "flat-check";
  char back[sizeof pattern] = {};
  std::memcpy(reinterpret_cast<void*>(offset), pattern, sizeof pattern);
  if (extended) {
    if (!detail::extendedCopyOut(0, back, sizeof pattern)) return false;
  } else {
    const std::uint32_t linear = detail::segmentBase() + offset;
    for (std::size_t i = 0; i < sizeof pattern; ++i) {
      back[i] = static_cast<char>(detail::farByte(static_cast<std::uint16_t>(linear >> 4),
                                                  static_cast<std::uint16_t>((linear & 15) + i)));
    }
  }
  return std::memcmp(pattern, back, sizeof pattern) == 0;
}

// The extended block freed, the segment limits set back to real mode's 64 KiB.
void endFarMemory() {
  detail::releaseExtended();
  if (flat) loadLimits(0x10);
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

}  // namespace detail

FarMemory enableFarMemory() {
  if (forcedNear()) return FarMemory::Forced;
  if (inVirtual86Mode()) return FarMemory::Virtual86;
  detail::farMemoryEnd = endFarMemory;
  loadLimits(0x08);
  flat = true;
  Region conventional{}, extended{};
  const bool haveConventional = detail::conventionalBlock(conventional);
  const bool haveExtended = detail::extendedBlock(extended);
  if ((haveConventional && !flatReaches(conventional.start, false)) ||
      (haveExtended && !flatReaches(extended.start, true))) {
    detail::releaseExtended();
    loadLimits(0x10);
    flat = false;
    return FarMemory::Unverified;
  }
  if (haveConventional) detail::addHeapRegion(conventional);
  if (haveExtended && detail::takeBounce()) {
    detail::addHeapRegion(extended);
  } else {
    detail::releaseExtended();
  }
  return detail::heapRegionCount() > 1 ? FarMemory::Far : FarMemory::None;
}

}  // namespace dos
