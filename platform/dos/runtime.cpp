// What the compiler's output expects of a C and C++ library: the string functions over 32-bit
// offsets, the 64-bit division and bit helpers, abort, operator new and the ABI's hooks.
#include <cstddef>
#include <cstdint>
#include <new>

#include "dos.hpp"

namespace {

// Takes the length from the caller and writes straight to the handle, so it needs neither the heap
// nor any output buffer.
[[noreturn]] void fatal(const char* text, std::size_t length) {
  dos::write(dos::standardError, text, length);
  dos::exit(255);
}

}  // namespace

extern "C" {

// The string instructions with 32-bit addressing: the compiler's own inline ones take SI and DI
// alone, which cannot reach the far heap.
void* memcpy(void* to, const void* from, std::size_t count) {
  void* start = to;
  // The addr32 prefix makes the instruction use ESI, EDI and ECX in full. It changes the pointer,
  // hence the copy in start, and relies on the direction flag being clear.
  asm volatile("addr32 rep movsb" : "+D"(to), "+S"(from), "+c"(count) : : "memory");
  return start;
}

void* memmove(void* to, const void* from, std::size_t count) {
  // Copying forward is right when the target lies lower or the ranges do not overlap; a count of 0
  // also ends here, so last below never points before the target.
  if (to <= from || static_cast<const char*>(from) + count <= static_cast<char*>(to)) {
    return memcpy(to, from, count);
  }
  void* start = to;
  char* last = static_cast<char*>(to) + count - 1;
  const char* lastFrom = static_cast<const char*>(from) + count - 1;
  // Runs from the last byte down. Moving 4 bytes from 100 to 102 forwards would overwrite 102 and
  // 103 before they were read. The cld is essential: the other string instructions expect to count
  // upwards.
  asm volatile("std\n\taddr32 rep movsb\n\tcld"
               : "+D"(last), "+S"(lastFrom), "+c"(count)
               :
               : "memory");
  return start;
}

void* memset(void* to, int value, std::size_t count) {
  void* start = to;
  asm volatile("addr32 rep stosb" : "+D"(to), "+c"(count) : "a"(value) : "memory");
  return start;
}

int memcmp(const void* left, const void* right, std::size_t count) {
  const auto* a = static_cast<const unsigned char*>(left);
  const auto* b = static_cast<const unsigned char*>(right);
  for (std::size_t i = 0; i < count; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

void* memchr(const void* data, int value, std::size_t count) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes[i] == static_cast<unsigned char>(value)) return const_cast<unsigned char*>(bytes + i);
  }
  return nullptr;
}

std::size_t strlen(const char* text) {
  std::size_t length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

char* strcpy(char* to, const char* from) {
  std::size_t i = 0;
  for (; from[i] != '\0'; ++i) to[i] = from[i];
  to[i] = '\0';
  return to;
}

int strcmp(const char* left, const char* right) {
  std::size_t i = 0;
  while (left[i] != '\0' && left[i] == right[i]) ++i;
  // Compared as unsigned bytes, so characters from 80h on sort after the ASCII ones.
  return static_cast<unsigned char>(left[i]) - static_cast<unsigned char>(right[i]);
}

// 64-bit division by shift and subtract; a 32-bit divisor and dividend take the processor's.
std::uint64_t __udivmoddi4(std::uint64_t dividend, std::uint64_t divisor, std::uint64_t* rest) {
  if (divisor == 0) fatal("division by zero\r\n", 18);
  std::uint64_t quotient = 0;
  if ((dividend >> 32) == 0) {
    const auto a = static_cast<std::uint32_t>(dividend);
    // The divisor may still be wider than 32 bits, so it is compared before it is narrowed. Both
    // operands are then 32-bit: a 64-bit division here would call back into this function.
    quotient = divisor > a ? 0 : a / static_cast<std::uint32_t>(divisor);
    dividend = divisor > a ? a : a % static_cast<std::uint32_t>(divisor);
  } else {
    int shift = 0;
    // Doubles the divisor as far as it still fits into the dividend; the test of the top bit keeps
    // the shift from losing it.
    while ((divisor >> 63) == 0 && (divisor << 1) <= dividend) {
      divisor <<= 1;
      ++shift;
    }
    // One quotient bit per step. For 100000005h by 60000000h, shift is 1: C0000000h is subtracted
    // and sets a bit, then 60000000h no longer fits into 40000005h. The quotient is 2 and the rest
    // 40000005h.
    for (; shift >= 0; --shift, divisor >>= 1) {
      quotient <<= 1;
      if (dividend >= divisor) {
        dividend -= divisor;
        quotient |= 1;
      }
    }
  }
  // What is left of the dividend is the remainder on both paths.
  if (rest != nullptr) *rest = dividend;
  return quotient;
}

std::uint64_t __udivdi3(std::uint64_t a, std::uint64_t b) { return __udivmoddi4(a, b, nullptr); }

std::uint64_t __umoddi3(std::uint64_t a, std::uint64_t b) {
  std::uint64_t rest = 0;
  __udivmoddi4(a, b, &rest);
  return rest;
}

static std::uint64_t magnitude(std::int64_t value) {
  // Negated as unsigned, because the smallest 64-bit value has no positive counterpart in the
  // signed type; it gives 2^63 here.
  return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

std::int64_t __divdi3(std::int64_t a, std::int64_t b) {
  const std::uint64_t q = __udivmoddi4(magnitude(a), magnitude(b), nullptr);
  // Dividing magnitudes rounds towards zero, as C++ asks: -7 / 2 gives 3, then -3.
  return static_cast<std::int64_t>((a < 0) != (b < 0) ? 0 - q : q);
}

std::int64_t __moddi3(std::int64_t a, std::int64_t b) {
  std::uint64_t rest = 0;
  __udivmoddi4(magnitude(a), magnitude(b), &rest);
  // The remainder takes the sign of the dividend alone: -7 % 2 is -1, and 7 % -2 is 1.
  return static_cast<std::int64_t>(a < 0 ? 0 - rest : rest);
}

int __popcountsi2(std::uint32_t value) {
  int count = 0;
  // Each round clears the lowest set bit, so 12 goes to 8, then to 0, and counts 2.
  for (; value != 0; value &= value - 1) ++count;
  return count;
}

int __popcountdi2(std::uint64_t value) {
  return __popcountsi2(static_cast<std::uint32_t>(value)) +
         __popcountsi2(static_cast<std::uint32_t>(value >> 32));
}

// The length is counted by hand, CR and LF included, and must change with the text.
[[noreturn]] void abort() { fatal("abnormal program termination\r\n", 30); }

// Destructors of statics would run at exit; the kit's programs leave that to DOS.
void* __dso_handle = nullptr;
// Reports success without storing anything, so start-up code that registers a destructor simply
// goes on.
int __cxa_atexit(void (*)(void*), void*, void*) { return 0; }
[[noreturn]] void __cxa_pure_virtual() { abort(); }

}  // extern "C"

// The library's error paths that header templates call: each ends the program.
namespace std {
[[noreturn]] void __throw_bad_alloc() { abort(); }
[[noreturn]] void __throw_bad_array_new_length() { abort(); }
[[noreturn]] void __throw_length_error(const char*) { abort(); }
[[noreturn]] void __throw_logic_error(const char*) { abort(); }
[[noreturn]] void __throw_out_of_range(const char*) { abort(); }
[[noreturn]] void __throw_out_of_range_fmt(const char*, ...) { abort(); }
[[noreturn]] void __throw_invalid_argument(const char*) { abort(); }
[[noreturn]] void __throw_bad_function_call() { abort(); }
}  // namespace std

void* operator new(std::size_t size) { return dos::allocate(size, alignof(std::max_align_t)); }
void* operator new[](std::size_t size) { return dos::allocate(size, alignof(std::max_align_t)); }
// Null from a full heap reaches the caller, who has to test for it.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return dos::allocate(size, alignof(std::max_align_t));
}
void operator delete(void* block) noexcept { dos::release(block); }
void operator delete[](void* block) noexcept { dos::release(block); }
// The size is not needed, as the header before the block holds it; deleting null does nothing
// because release tests for it.
void operator delete(void* block, std::size_t) noexcept { dos::release(block); }
void operator delete[](void* block, std::size_t) noexcept { dos::release(block); }
