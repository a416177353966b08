// The platform operations that the patch run needs, and nothing else; one implementation per host.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace patcher::host {

// An open file as the host numbers it; noFile when an open failed.
using FileId = int;
inline constexpr FileId noFile = -1;

// The local date and time, as the journal record writes it.
struct LocalTime {
  int year;     // four digits, e.g. 2001
  int month;    // 1 to 12
  int day;      // 1 to 31
  int hour;     // 0 to 23
  int minute;   // 0 to 59
  int second;   // 0 to 60
  int weekday;  // 0 Sunday to 6 Saturday
};

// What a sync achieved. NotSupported is the host's "this kind of file cannot be synced" (POSIX
// EINVAL or EROFS, Windows ERROR_INVALID_FUNCTION); whether that is acceptable depends on the
// file's kind, which the caller decides.
enum class SyncResult { Done, NotSupported, Failed };

// Regular files hold bytes on a disk; Other is a device, pipe or the like; Unknown when the
// host cannot tell.
enum class FileKind { Regular, Other, Unknown };

// Held: this program has the journal to itself until it ends. Busy: another run holds it (only
// from a call that does not wait). Unsupported: no lock can be had here; the run goes on as if
// alone.
enum class LockResult { Held, Busy, Unsupported };

// A file name the host found, at most 259 bytes.
struct FoundName {
  std::array<char, 260> text{};
  std::size_t length = 0;
  std::string_view view() const { return {text.data(), length}; }
};

// Memory that can fail: the only way the core allocates.
class Allocator {
 public:
  // A block of size bytes aligned to alignment (a power of two, at most 4096), or null when it
  // cannot be had. release takes what allocate gave, or null.
  virtual void* allocate(std::size_t size, std::size_t alignment) = 0;
  virtual void release(void* block) = 0;
  // The largest block that allocate could give now, where memory is short enough to tell (DOS);
  // SIZE_MAX elsewhere.
  virtual std::size_t largestFree() { return SIZE_MAX; }

 protected:
  ~Allocator() = default;
};

// Every operation reports failure through its result and never ends the program. Names are
// UTF-8 and handed to the system as given (relative to the current directory unless they hold a
// path).
class Host : public Allocator {
 public:
  // The command-line arguments after the program name. False when the memory to convert them
  // cannot be had.
  virtual bool arguments(std::span<const std::string_view>& out) = 0;

  // Console. Standard output is held until flushOutput; standard error is written at once. A
  // "\n" is written as the host's line end (CR LF on DOS and Windows). Write errors are ignored:
  // a console that went away is no reason to stop half way.
  virtual void writeOutput(std::string_view text) = 0;
  virtual void flushOutput() = 0;
  virtual void writeError(std::string_view text) = 0;
  // The next byte of standard input, or -1 at its end or on an error.
  virtual int readInput() = 0;

  // Opens an existing file for binary reading.
  virtual FileId openRead(std::string_view name) = 0;
  // Opens a file for binary reading and writing: created empty when missing, never truncated.
  virtual FileId openUpdate(std::string_view name) = 0;
  // Up to size bytes from the file's position, which moves past them: the count, 0 at the end,
  // -1 on an error.
  virtual std::int64_t read(FileId file, void* data, std::size_t size) = 0;
  // Up to size bytes at offset, the position left alone: the count, 0 at the end, -1 on an error.
  virtual std::int64_t readAt(FileId file, std::int64_t offset, void* data, std::size_t size) = 0;
  // Up to size bytes at offset; a gap past the old end reads as zero bytes. The count written
  // (fewer on a full disk), -1 on an error.
  virtual std::int64_t writeAt(FileId file, std::int64_t offset, const void* data,
                               std::size_t size) = 0;
  // The file's length in bytes, or -1.
  virtual std::int64_t size(FileId file) = 0;
  // Cuts the file to size bytes. False on an error.
  virtual bool truncate(FileId file, std::int64_t size) = 0;
  // Pushes what was written to the device.
  virtual SyncResult sync(FileId file) = 0;
  virtual FileKind kind(FileId file) = 0;
  // False when the close reports an error (a delayed write failing, for instance).
  virtual bool close(FileId file) = 0;

  // The name under which a fixed file (such as "patch.log") exists in the current directory,
  // its letters in any case where the host's names are case-sensitive, as a DOS emulator finds
  // them: the exact name first, else the first existing variant in byte order. The name itself
  // when no variant exists; false when the host cannot tell (and the found name is not set).
  virtual bool findFixedName(std::string_view name, FoundName& found) = 0;

  // Keeps other runs in the current directory from the journal until this program ends. With
  // wait false a lock held by another run gives Busy; with wait true the call waits for it.
  virtual LockResult lockJournal(bool wait) = 0;

  virtual LocalTime localTime() = 0;

 protected:
  ~Host() = default;
};

// The host of the machine the program runs on, made once from main's arguments.
Host& systemHost(int argc, char** argv);

}  // namespace patcher::host
