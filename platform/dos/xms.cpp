// The extended block: one XMS block, locked so that its linear address holds, with A20 on;
// given back at the program's end however it ends.
#include "dos.hpp"
#include "internal.hpp"

extern "C" {
// Far pointer (offset, then segment) of the XMS driver.
std::uint32_t __dos_xms_entry;
}

namespace dos {
namespace {

// These three record what has been obtained from the driver so far, so that releaseExtended can
// undo a partly finished extendedBlock.
bool xmsA20 = false;
std::uint16_t xmsHandle = 0;
bool xmsLocked = false;

struct XmsResult {
  std::uint16_t ax, bx, dx;
};

// The function number goes into AH, so 0x09 is passed as AX = 0x0900. The call goes through
// __dos_xms_entry, so findXms must have succeeded first.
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
  // ES is saved around the interrupt because the driver's segment comes back in it, while compiled
  // code relies on ES holding the program's own segment.
  asm volatile("pushl %%es\n\tint $0x2f\n\tmovw %%es, %%dx\n\tpopl %%es"
               : "+a"(a), "=b"(b), "=d"(segment)
               :
               : "memory", "cc");
  __dos_xms_entry = (segment << 16) | (b & 0xFFFF);
  return true;
}

constexpr std::uint16_t largestXmsKilobytes = 16 * 1024;

}  // namespace

namespace detail {

bool extendedBlock(Region& out) {
  if (!findXms()) return false;
  xmsA20 = xms(0x05, 0).ax == 1;
  if (!xmsA20) return false;
  std::uint16_t kilobytes = xms(0x08, 0).ax;
  if (kilobytes > largestXmsKilobytes) kilobytes = largestXmsKilobytes;
  if (kilobytes < 64) return false;
  const XmsResult allocated = xms(0x09, kilobytes);
  if (allocated.ax != 1) return false;
  // Kept before the lock is tried, so that a block that cannot be locked is still freed by
  // releaseExtended.
  xmsHandle = allocated.dx;
  const XmsResult locked = xms(0x0C, xmsHandle);
  if (locked.ax != 1) return false;
  xmsLocked = true;
  const std::uint32_t linear = (std::uint32_t{locked.dx} << 16) | locked.bx;
  // Heap offsets count from the program segment: linear 0x110000 with a segment base of 0x20000
  // gives start 0xF0000.
  const std::uint32_t start = linear - segmentBase();
  out = {start, start + std::uint32_t{kilobytes} * 1024};
  return true;
}

bool extendedCopyOut(std::uint32_t offset, void* to, std::uint32_t size) {
  struct [[gnu::packed]] Move {
    std::uint32_t length;
    std::uint16_t sourceHandle;
    std::uint32_t sourceOffset;
    std::uint16_t targetHandle;
    std::uint32_t target;  // offset, then segment
  };
  static Move move;
  // Target handle 0 tells the driver that the target is a segment and offset in conventional
  // memory.
  move = {size, xmsHandle, offset, 0,
          (std::uint32_t{programSegment()} << 16) | (offsetOf(to) & 0xFFFF)};
  return xms(0x0B, 0, static_cast<std::uint16_t>(offsetOf(&move))).ax == 1;
}

void releaseExtended() {
  // Unlocking comes first, as a locked block cannot be freed. Clearing the state afterwards makes
  // a second call do nothing.
  if (xmsLocked) xms(0x0D, xmsHandle);
  if (xmsHandle != 0) xms(0x0A, xmsHandle);
  if (xmsA20) xms(0x06, 0);
  xmsLocked = false;
  xmsHandle = 0;
  xmsA20 = false;
}

}  // namespace detail

std::size_t extendedFreeKilobytes() { return findXms() ? xms(0x08, 0).ax : 0; }

}  // namespace dos
