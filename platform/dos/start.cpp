// Start-up of a DOS program: one 64 KiB segment, the break and critical-error handlers, static
// constructors, the command tail split into arguments, then main; and the program's end.
#include <cstddef>
#include <cstdint>

#include "dos.hpp"
#include "internal.hpp"

// DOS starts the program with CS = SS = the PSP (the MZ header says so) and DS = ES = the PSP.
// The stack's upper half of ESP must be zero, since the compiler addresses locals through ESP.
asm(R"(
  .section .text.start, "ax"
  .globl _start
_start:
  cli
  movw %cs, %ax
  movw %ax, %ds
  movw %ax, %es
  movw %ax, %ss
  movl $__stack_top, %esp
  sti
  cld
  movw $0x4a00, %ax
  movw $0x1000, %bx
  int $0x21
  movl $__bss_start, %edi
  movl $__bss_end, %ecx
  subl %edi, %ecx
  xorl %eax, %eax
  rep stosb
  calll __dos_initialise
  pushl $__dos_argv
  pushl __dos_argc
  calll main
  pushl %eax
  calll __dos_exit

  .text
  # Ctrl-Break: ignored, so that no run stops half way through a write.
  .globl __dos_break_handler
__dos_break_handler:
  clc
  iretw

  # Critical error (a missing or write-protected disk): the call fails and returns its error.
  .globl __dos_critical_handler
__dos_critical_handler:
  movb $3, %al
  iretw
)");

extern "C" {
void __dos_break_handler();
void __dos_critical_handler();
using Constructor = void (*)();
extern Constructor __init_array_start[];
extern Constructor __init_array_end[];
extern const unsigned char __command_tail[];

// main's arguments: argv[0] is empty, since the kit's programs do not use their own name.
int __dos_argc = 0;
char* __dos_argv[dos::detail::maxArguments + 2];
}

namespace {

char emptyName[] = "";
// Room for the arguments of the longest tail (127 bytes), each with its zero byte.
char argumentText[256];

void setVector(std::uint8_t number, void (*handler)()) {
  std::uint32_t ax = 0x2500u | number;
  auto dx = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handler));
  asm volatile("int $0x21" : "+a"(ax) : "d"(dx) : "memory", "cc");
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Splits the tail as a DOS command line reads: blanks separate, double quotes keep blanks (and
// give an empty argument when nothing stands between them) and are not part of the argument.
void splitTail() {
  const std::size_t length = __command_tail[0] < 127 ? __command_tail[0] : 127;
  const char* tail = reinterpret_cast<const char*>(__command_tail + 1);
  std::size_t at = 0, out = 0;
  __dos_argv[__dos_argc++] = emptyName;
  while (__dos_argc <= dos::detail::maxArguments) {
    while (at < length && isBlank(tail[at])) ++at;
    if (at >= length || tail[at] == '\r') break;
    __dos_argv[__dos_argc++] = argumentText + out;
    bool quoted = false;
    for (; at < length && tail[at] != '\r' && (quoted || !isBlank(tail[at])); ++at) {
      if (tail[at] == '"')
        quoted = !quoted;
      else
        argumentText[out++] = tail[at];
    }
    argumentText[out++] = '\0';
  }
  __dos_argv[__dos_argc] = nullptr;
}

}  // namespace

extern "C" void __dos_initialise() {
  setVector(0x23, __dos_break_handler);
  setVector(0x24, __dos_critical_handler);
  dos::detail::initialiseHeap();
  for (Constructor* constructor = __init_array_start; constructor != __init_array_end;
       ++constructor) {
    (*constructor)();
  }
  splitTail();
}

extern "C" [[noreturn]] void __dos_exit(int status) { dos::exit(status); }

namespace dos {

void (*detail::farMemoryEnd)() = nullptr;

void exit(int status) {
  if (detail::farMemoryEnd != nullptr) detail::farMemoryEnd();
  std::uint32_t a = 0x4C00u | (static_cast<std::uint32_t>(status) & 0xFF);
  asm volatile("int $0x21" : : "a"(a));
  __builtin_unreachable();
}

}  // namespace dos
