// READER.EXE FILE BYTE: reads FILE in 32 KiB blocks with int 21h and scans each block with
// REPNE SCASB for BYTE (decimal), printing how often it occurs. No search on DOS can do less per
// byte, so the DOS benchmark measures PATCHER against it.
#include <cstddef>
#include <cstdint>

#include "dos.hpp"
#include "platform/text.hpp"

namespace {

// In the program's own segment, where DOS reads into it directly.
unsigned char block[0x8000];

void print(std::uint32_t value) {
  const platform::Decimal text(value);
  dos::write(dos::standardOutput, text.view().data(), text.view().size());
  dos::write(dos::standardOutput, platform::crLf.data(), platform::crLf.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::uint32_t byte = 0;
  for (const char* digit = argv[2]; *digit >= '0' && *digit <= '9'; ++digit) {
    byte = byte * 10 + static_cast<std::uint32_t>(*digit - '0');
  }
  const dos::Result file = dos::open(argv[1], dos::accessRead);
  if (!file.ok) return 2;
  std::uint32_t hits = 0;
  for (;;) {
    const std::int64_t got = dos::read(file.value, block, sizeof block);
    if (got <= 0) break;
    std::uint32_t at = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(block));
    std::uint32_t left = static_cast<std::uint32_t>(got);
    // Each stop on the byte counts it and scans on from the next one.
    asm volatile(
        "1:\n\t"
        "jecxz 2f\n\t"
        "addr32 repne scasb\n\t"
        "jne 2f\n\t"
        "incl %[hits]\n\t"
        "jmp 1b\n"
        "2:"
        : "+D"(at), "+c"(left), [hits] "+r"(hits)
        : "a"(byte)
        : "cc", "memory");
  }
  dos::close(file.value);
  print(hits);
  return 0;
}
