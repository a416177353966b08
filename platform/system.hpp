// The kit's platform: a system object for the name-level operations hands out file objects.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

namespace platform {

// Why an operation failed, as far as a caller needs to tell.
enum class Error : std::uint8_t {
  None,
  NotFound,     // the name, or a directory on its way, does not exist
  Denied,       // access refused, a read-only file or medium, a name locked by another program
  IsDirectory,  // a directory where a file was asked for
  IsDevice,     // a character device (NUL, CON, a terminal) where a file was asked for
  BadName,      // too long, not valid UTF-8, a zero byte inside
  Other,        // an I/O error, no handles left, anything else
};

// Regular files hold bytes on a disk; Device is a character device; Other a pipe or the like;
// Unknown when the host cannot tell.
enum class FileKind : std::uint8_t { Regular, Device, Other, Unknown };

// What a sync achieved. NotSupported is the host's "this kind of file cannot be synced" (POSIX
// EINVAL or EROFS, Windows ERROR_INVALID_FUNCTION, DOS error 1); whether that is acceptable
// depends on the file's kind, which the caller decides.
enum class SyncResult : std::uint8_t { Done, NotSupported, Failed };

// Held: this program has the journal to itself until it ends. Busy: another run holds it (only
// from a call that does not wait). Unsupported: no lock can be had here; the run goes on as if
// alone.
enum class LockResult : std::uint8_t { Held, Busy, Unsupported };

// The local date and time.
struct LocalTime {
  int year;     // four digits, e.g. 2001
  int month;    // 1 to 12
  int day;      // 1 to 31
  int hour;     // 0 to 23
  int minute;   // 0 to 59
  int second;   // 0 to 60
  int weekday;  // 0 Sunday to 6 Saturday
};

// A name as the host spells it, at most 259 bytes.
struct FoundName {
  std::array<char, 260> text{};
  std::size_t length = 0;
  std::string_view view() const { return {text.data(), length}; }
  // False (and nothing set) when name does not fit.
  bool assign(std::string_view name);
};

// Memory that can fail: the only way the cores allocate.
class Memory {
 public:
  // A block of size bytes aligned to alignment (a power of two, at most 4096), or null when it
  // cannot be had. release takes what allocate gave, or null.
  virtual void* allocate(std::size_t size, std::size_t alignment) = 0;
  virtual void release(void* block) = 0;
  // The largest block that allocate could give now, where memory is short enough to tell (DOS);
  // SIZE_MAX elsewhere.
  virtual std::size_t largestFree() { return SIZE_MAX; }

  // Which memory allocate draws on: what the host's own allocator has (Host), or on DOS the
  // program's segment alone (NearHeap) or with the conventional blocks and XMS beside it.
  enum class Reach : std::uint8_t { Host, NearHeap, ConventionalAndExtended };
  virtual Reach reach() { return Reach::Host; }

 protected:
  ~Memory() = default;
};

// The console. Standard output is held until flushOutput; standard error is written at once.
// A "\n" is written as the host's line end (CR LF on DOS and Windows). Write errors are
// ignored: a console that went away is no reason to stop half way.
class Console {
 public:
  virtual void writeOutput(std::string_view text) = 0;
  virtual void flushOutput() = 0;
  virtual void writeError(std::string_view text) = 0;
  // The next byte of standard input, or -1 at its end or on an error.
  virtual int readInput() = 0;

 protected:
  ~Console() = default;
};

class ReadSystem;
class System;

// An open file, closed by its destructor; move-only. A default-made File is closed. Counts are
// the bytes moved, 0 at the end of the file, -1 on an error; a count below the size asked for
// is no sign of the end (readers read on until 0 or -1).
class File {
 public:
  File() = default;
  File(File&& other) noexcept { *this = std::move(other); }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }

  bool isOpen() const { return owner_ != nullptr; }
  // Up to size bytes from the file's position, which moves past them.
  std::int64_t read(void* data, std::size_t size);
  // Up to size bytes at offset, the position left alone.
  std::int64_t readAt(std::int64_t offset, void* data, std::size_t size);
  // The file's length in bytes, or -1.
  std::int64_t size();
  FileKind kind();
  // Closes the file now. False when the close reports an error (a delayed write failing, for
  // instance) or the file was not open.
  bool close();

 protected:
  friend class ReadSystem;
  friend class System;
  File(ReadSystem& owner, std::intptr_t handle) : owner_(&owner), handle_(handle) {}

  ReadSystem* owner_ = nullptr;
  std::intptr_t handle_ = 0;
};

// A file open for reading and writing.
class UpdateFile : public File {
 public:
  UpdateFile() = default;
  // Up to size bytes at offset; a gap past the old end reads as zero bytes. The count written
  // (fewer on a full disk), -1 on an error.
  std::int64_t writeAt(std::int64_t offset, const void* data, std::size_t size);
  // Cuts the file to size bytes. False on an error.
  bool truncate(std::int64_t size);
  // Pushes what was written to the device.
  SyncResult sync();

 private:
  friend class System;
  UpdateFile(System& owner, std::intptr_t handle);
  System& system();
};

// What an open gave: the file, or why there is none. created: the name did not exist and the
// open made it.
template <typename FileType>
struct Opened {
  FileType file;
  Error error = Error::None;
  bool created = false;
};

// The operations of a program that only reads files. Every operation reports failure through
// its result and never ends the program. Names are UTF-8 and handed to the system as given
// (relative to the current directory unless they hold a path).
class ReadSystem : public Memory, public Console {
 public:
  // The command-line arguments after the program name. False when the memory to convert them
  // cannot be had.
  virtual bool arguments(std::span<const std::string_view>& out) = 0;

  // Opens an existing file for binary reading. A directory fails with IsDirectory on every
  // host; a character device (NUL, CON, COM1...) with IsDevice on DOS and Windows, where a
  // device name stands in every directory and with any extension.
  virtual Opened<File> openRead(std::string_view name) = 0;

  // The name under which a fixed file exists, its path relative to the current directory with
  // backslashes between its parts ("dataxchg\\gameplay.out"), as the host spells it: the host's
  // separator in their place, and where the host's names are case-sensitive each part found in
  // any letter case, as a DOS emulator finds them: the exact name, then capitals, then the
  // first other variant in byte order (directories only for the parts before the last,
  // anything but a directory for the last). The name itself when no variant exists; false when
  // the host cannot tell (and found is not set).
  virtual bool findFixedName(std::string_view path, FoundName& found) = 0;

 protected:
  ~ReadSystem() = default;
  File makeFile(std::intptr_t handle) { return File(*this, handle); }

  // The file operations, on the handles that the opens hand out.
  friend class File;
  virtual std::int64_t fileRead(std::intptr_t handle, void* data, std::size_t size) = 0;
  virtual std::int64_t fileReadAt(std::intptr_t handle, std::int64_t offset, void* data,
                                  std::size_t size) = 0;
  virtual std::int64_t fileSize(std::intptr_t handle) = 0;
  virtual FileKind fileKind(std::intptr_t handle) = 0;
  virtual bool fileClose(std::intptr_t handle) = 0;
};

// The operations of a program that also writes files, keeps a journal and dates it.
class System : public ReadSystem {
 public:
  // Opens a file for binary reading and writing, created empty when missing (then created is
  // set), never truncated. A directory or a device fails as for openRead.
  virtual Opened<UpdateFile> openUpdate(std::string_view name) = 0;
  // Opens an existing file for binary reading and writing without creating it: NotFound when it
  // is missing. Denied when writing is refused (the file or its medium read-only).
  virtual Opened<UpdateFile> openExisting(std::string_view name) = 0;

  // Keeps other runs in the current directory from the journal until this program ends. With
  // wait false a lock held by another run gives Busy; with wait true the call waits for it.
  virtual LockResult lockJournal(bool wait) = 0;

  virtual LocalTime localTime() = 0;

 protected:
  ~System() = default;
  UpdateFile makeUpdateFile(std::intptr_t handle) { return UpdateFile(*this, handle); }

  friend class UpdateFile;
  virtual std::int64_t fileWriteAt(std::intptr_t handle, std::int64_t offset, const void* data,
                                   std::size_t size) = 0;
  virtual bool fileTruncate(std::intptr_t handle, std::int64_t size) = 0;
  virtual SyncResult fileSync(std::intptr_t handle) = 0;
};

// The system of the machine the program runs on, made once from main's arguments: readSystem
// for a program that only reads, system for one that writes (on DOS it also brings in the
// memory beyond the program's segment).
ReadSystem& readSystem(int argc, char** argv);
System& system(int argc, char** argv);

// How a read of a whole buffer went: Full; End when the file ended first; Failed on an error.
enum class ReadWhole : std::uint8_t { Full, End, Failed };

// Reads until bytes is full from the file's position, or at offset (the position left alone),
// as many calls as the host needs.
ReadWhole readWhole(File& file, std::span<std::uint8_t> bytes);
ReadWhole readWholeAt(File& file, std::int64_t offset, std::span<std::uint8_t> bytes);
// Writes all of bytes at offset, as many calls as the host needs. False on an error or when
// the host writes nothing (a full disk).
bool writeWholeAt(UpdateFile& file, std::int64_t offset, std::span<const std::uint8_t> bytes);
// True when what was written is on the device. A device that cannot be synced has nothing to
// push; a regular file that cannot be synced (a file system turned read-only) has lost it.
bool synced(UpdateFile& file);

}  // namespace platform
