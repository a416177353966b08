// Running a child program (EXEC 4B00h) and taking its return code (4Dh).
#include "exec.hpp"

#include <cstring>

extern "C" {
// The stack pointer across EXEC, which may leave SS:SP and the data segments changed.
std::uint32_t __dos_exec_sp;
}

namespace capture {
namespace {

struct [[gnu::packed]] ExecBlock {
  std::uint16_t environment;  // 0: a copy of ours
  std::uint16_t tailOffset, tailSegment;
  std::uint16_t fcb1Offset, fcb1Segment;
  std::uint16_t fcb2Offset, fcb2Segment;
};

std::uint16_t near(const void* data) {
  return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(data));
}

// Our own PSP's FCB areas, blank: the kit's programs do not read FCBs.
constexpr std::uint16_t fcb1 = 0x5C, fcb2 = 0x6C;

}  // namespace

dos::Result execute(const char* program, const char* tail, std::size_t tailLength) {
  static char commandTail[128];
  static ExecBlock block;
  if (tailLength > 126) return {false, 0};
  commandTail[0] = static_cast<char>(tailLength);
  std::memcpy(commandTail + 1, tail, tailLength);
  commandTail[tailLength + 1] = '\r';
  const std::uint16_t segment = dos::programSegment();
  block = {0, near(commandTail), segment, fcb1, segment, fcb2, segment};

  std::uint32_t ax = 0x4B00, dx = near(program), bx = near(&block);
  bool carry = false;
  asm volatile(
      "pushl %%ebp\n\t"
      "pushl %%ds\n\t"
      "pushl %%es\n\t"
      "movl %%esp, %%cs:__dos_exec_sp\n\t"
      "int $0x21\n\t"
      "cli\n\t"
      "movw %%cs, %%bp\n\t"
      "movw %%bp, %%ss\n\t"
      "movl %%cs:__dos_exec_sp, %%esp\n\t"
      "sti\n\t"
      "popl %%es\n\t"
      "popl %%ds\n\t"
      "popl %%ebp"
      : "+a"(ax), "+d"(dx), "+b"(bx), "=@ccc"(carry)
      :
      : "ecx", "esi", "edi", "memory");
  if (carry) return {false, static_cast<std::uint16_t>(ax)};

  std::uint32_t code = 0x4D00;
  asm volatile("int $0x21" : "+a"(code) : : "memory", "cc");
  return {true, static_cast<std::uint16_t>(code)};
}

}  // namespace capture
