// The DOS services a program of the kit uses, as functions, and the runtime's memory and exit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dos {

// The program's segment: DOS starts the program with CS = DS = SS = its PSP, and the runtime
// keeps them so.
inline std::uint16_t programSegment() {
  std::uint16_t segment = 0;
  asm("movw %%cs, %0" : "=r"(segment));
  return segment;
}

// Handles that DOS opens for every program.
inline constexpr std::uint16_t standardInput = 0;
inline constexpr std::uint16_t standardOutput = 1;
inline constexpr std::uint16_t standardError = 2;

// The outcome of a call: value is AX on success, the DOS error code on failure.
struct Result {
  bool ok;
  std::uint16_t value;
};

// DOS error codes the system tells apart.
inline constexpr std::uint16_t errorInvalidFunction = 1;
inline constexpr std::uint16_t errorFileNotFound = 2;
inline constexpr std::uint16_t errorPathNotFound = 3;
inline constexpr std::uint16_t errorAccessDenied = 5;
inline constexpr std::uint16_t errorFileExists = 80;

// Longest path DOS takes, with its zero byte.
inline constexpr std::size_t pathCapacity = 128;

// Open modes of function 3Dh.
inline constexpr std::uint8_t accessRead = 0;
inline constexpr std::uint8_t accessWrite = 1;
inline constexpr std::uint8_t accessReadWrite = 2;

// Files: names are zero-terminated and handed to DOS as they are.
Result open(const char* name, std::uint8_t access);
Result createNew(const char* name);  // fails with errorFileExists when the name exists
Result createOrTruncate(const char* name);
Result close(std::uint16_t handle);
Result commit(std::uint16_t handle);  // function 68h: buffers to the disk
// Device information word of IOCTL 4400h; bit 7 set for a device.
Result deviceInfo(std::uint16_t handle);
inline constexpr std::uint16_t deviceBit = 0x80;
// The attributes of a name (4300h), from CX.
Result attributes(const char* name);
inline constexpr std::uint16_t directoryAttribute = 0x10;

// Moves the position: whence 0 from the start, 1 from here, 2 from the end. The new position,
// or -1 on an error. DOS positions are 32-bit: a file stops at 2 GiB for the kit.
std::int64_t seek(std::uint16_t handle, std::int32_t offset, std::uint8_t whence);
// Up to size bytes at the position, anywhere in the program's memory (the near segment, the
// conventional blocks and the extended block alike): the count, short at the end of the file
// or of a device's line; -1 on an error.
std::int64_t read(std::uint16_t handle, void* data, std::size_t size);
// Up to size bytes at the position: the count, short on a full disk; -1 on an error. A size of
// 0 cuts the file at the position.
std::int64_t write(std::uint16_t handle, const void* data, std::size_t size);

Result forceDuplicate(std::uint16_t handle, std::uint16_t into);  // 46h

struct Date {
  std::uint16_t year;
  std::uint8_t month, day, weekday;
};
struct Time {
  std::uint8_t hour, minute, second;
};
Date date();
Time time();

// The value of an environment variable, copied into out (zero-terminated, cut to capacity);
// false when it is not set.
bool environment(const char* name, char* out, std::size_t capacity);

// Memory. The near heap is the program segment above the static data; enableFarMemory adds
// every free conventional block and an extended (XMS) block, reached through 32-bit offsets
// from the program segment, when the processor runs in real mode. Blocks are aligned to
// alignment (a power of two, at most 4096); null when none is free.
void* allocate(std::size_t size, std::size_t alignment);
void release(void* block);
// The largest block that allocate could give now, in bytes.
std::size_t largestFree();

// The XMS driver's largest free block in KiB; 0 without a driver.
std::size_t extendedFreeKilobytes();

// How the far memory went: Far when it is in use; else why the near heap is all.
enum class FarMemory { Far, Forced, Virtual86, Unverified, None };
FarMemory enableFarMemory();

// Ends the program with status (0 to 255): the extended block is freed, the segment limits are
// set back and A20 is left as the program found it.
[[noreturn]] void exit(int status);

}  // namespace dos
