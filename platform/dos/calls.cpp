// The int 21h services as functions; data outside the near segment goes through a bounce block.
#include <cstring>

#include "dos.hpp"
#include "internal.hpp"

namespace dos {
namespace {

// The register set that goes into int 21h and comes back from it. A wrapper fills in what its DOS
// function takes and the rest stays zero. After a call only the low 16 bits of a member hold the
// answer, so the readers below cast or mask them.
struct Registers {
  std::uint32_t a = 0, b = 0, c = 0, d = 0, si = 0, di = 0;
  bool carry = false;
};

// int 21h with DS = ES = the program segment.
Registers call(Registers r) {
  // Each register is listed as input and output because DOS may change it. The memory clobber is
  // needed since DOS reads names through plain offsets, which the compiler cannot see.
  asm volatile("int $0x21"
               : "+a"(r.a), "+b"(r.b), "+c"(r.c), "+d"(r.d), "+S"(r.si), "+D"(r.di),
                 "=@ccc"(r.carry)
               :
               : "memory");
  return r;
}

// DOS sets carry on failure and then puts the error code in AX, the same register that holds the
// value on success.
Result result(const Registers& r) { return {!r.carry, static_cast<std::uint16_t>(r.a)}; }

// DOS takes the offset from DX, 16 bits wide, so the data must lie in the first 64 KiB of the
// program segment.
std::uint32_t near(const void* data) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(data));
}

// Read (3Fh) or write (40h) of count bytes at segment:offset.
Result transfer(std::uint8_t function, std::uint16_t handle, detail::FarAddress at,
                std::uint16_t count) {
  std::uint32_t ax = std::uint32_t{function} << 8;
  bool carry = false;
  // DS points at the data only for the interrupt and is restored before compiled code touches
  // memory again. The operands all sit in registers, so neither the changed DS nor the push can
  // disturb them, and popl leaves the carry flag as DOS set it.
  asm volatile(
      "pushl %%ds\n\t"
      "movw %%si, %%ds\n\t"
      "int $0x21\n\t"
      "popl %%ds"
      : "+a"(ax), "=@ccc"(carry)
      : "b"(std::uint32_t{handle}), "c"(std::uint32_t{count}), "d"(std::uint32_t{at.offset}),
        "S"(std::uint32_t{at.segment})
      : "memory");
  return {!carry, static_cast<std::uint16_t>(ax)};
}

// The largest piece of a transfer that one call can take from data on.
std::uint16_t pieceSize(std::size_t left) {
  // A count has to fit in 16 bits. 70000 bytes go as 32768, 32768 and 4464.
  return static_cast<std::uint16_t>(left < 0x8000 ? left : 0x8000);
}

}  // namespace

Result open(const char* name, std::uint8_t access) {
  Registers r;
  r.a = 0x3D00u | access;
  r.d = near(name);
  return result(call(r));
}

Result createNew(const char* name) {
  Registers r;
  r.a = 0x5B00;
  r.d = near(name);
  return result(call(r));
}

Result createOrTruncate(const char* name) {
  Registers r;
  r.a = 0x3C00;
  r.d = near(name);
  return result(call(r));
}

Result close(std::uint16_t handle) {
  Registers r;
  r.a = 0x3E00;
  r.b = handle;
  return result(call(r));
}

Result commit(std::uint16_t handle) {
  Registers r;
  r.a = 0x6800;
  r.b = handle;
  return result(call(r));
}

Result deviceInfo(std::uint16_t handle) {
  Registers r;
  r.a = 0x4400;
  r.b = handle;
  r = call(r);
  // The information word comes back in DX, but an error code still comes in AX.
  return {!r.carry, static_cast<std::uint16_t>(r.carry ? r.a : r.d)};
}

Result attributes(const char* name) {
  Registers r;
  r.a = 0x4300;
  r.d = near(name);
  r = call(r);
  return {!r.carry, static_cast<std::uint16_t>(r.carry ? r.a : r.c)};
}

std::int64_t seek(std::uint16_t handle, std::int32_t offset, std::uint8_t whence) {
  Registers r;
  r.a = 0x4200u | whence;
  r.b = handle;
  // The signed offset is split by its bits: -1 becomes FFFFh in both CX and DX.
  const auto bits = static_cast<std::uint32_t>(offset);
  r.c = bits >> 16;
  r.d = bits & 0xFFFF;
  r = call(r);
  if (r.carry) return -1;
  // The new position comes in DX:AX: DX = 1 and AX = 10h give 65552. Joined unsigned, it cannot be
  // mistaken for the -1 of an error.
  return static_cast<std::int64_t>(((r.d & 0xFFFF) << 16) | (r.a & 0xFFFF));
}

// Moves size bytes in pieces that one call can take: straight from where the data is when
// DOS can address it, else through the bounce block. Stops at the first short piece.
static std::int64_t move(std::uint8_t function, std::uint16_t handle, unsigned char* data,
                         std::size_t size) {
  std::size_t done = 0;
  do {
    std::uint16_t piece = pieceSize(size - done);
    detail::FarAddress at{};
    // Decided anew for each piece, as one buffer can have pieces DOS can address and pieces it
    // cannot.
    const bool direct = detail::realModeAddress(data + done, piece, at);
    const detail::Bounce bounce = detail::bounceBuffer();
    if (!direct) {
      if (piece > bounce.size) piece = static_cast<std::uint16_t>(bounce.size);
      detail::realModeAddress(bounce.data, piece, at);
      if (function == 0x40) std::memcpy(bounce.data, data + done, piece);
    }
    const Result moved = transfer(function, handle, at, piece);
    // An error after some progress reports the bytes already moved, so the caller does not lose
    // count of them.
    if (!moved.ok) return done > 0 ? static_cast<std::int64_t>(done) : -1;
    // Only the bytes DOS delivered are copied back; the rest of the caller's buffer stays
    // untouched.
    if (!direct && function == 0x3F) std::memcpy(data + done, bounce.data, moved.value);
    done += moved.value;
    // Compared with the piece as cut to the bounce block, so that cut alone does not end the loop.
    // Asking again after a short read could wait for another console line.
    if (moved.value < piece) break;
  } while (done < size);
  return static_cast<std::int64_t>(done);
}

std::int64_t read(std::uint16_t handle, void* data, std::size_t size) {
  if (size == 0) return 0;
  return move(0x3F, handle, static_cast<unsigned char*>(data), size);
}

std::int64_t write(std::uint16_t handle, const void* data, std::size_t size) {
  if (size == 0) {
    Registers r;
    r.a = 0x4000;
    r.b = handle;
    r.c = 0;
    return call(r).carry ? -1 : 0;
  }
  // The cast is sound because move stores into data only for function 3Fh.
  return move(0x40, handle, static_cast<unsigned char*>(const_cast<void*>(data)), size);
}

Result forceDuplicate(std::uint16_t handle, std::uint16_t into) {
  Registers r;
  r.a = 0x4600;
  r.b = handle;
  r.c = into;
  return result(call(r));
}

Date date() {
  Registers r;
  r.a = 0x2A00;
  r = call(r);
  return {static_cast<std::uint16_t>(r.c), static_cast<std::uint8_t>(r.d >> 8),
          static_cast<std::uint8_t>(r.d), static_cast<std::uint8_t>(r.a)};
}

Time time() {
  Registers r;
  r.a = 0x2C00;
  r = call(r);
  return {static_cast<std::uint8_t>(r.c >> 8), static_cast<std::uint8_t>(r.c),
          static_cast<std::uint8_t>(r.d >> 8)};
}

}  // namespace dos
