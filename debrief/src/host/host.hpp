// The platform operations that the debriefing needs, and nothing else; one implementation per host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace debrief::host {

// An open file as the host numbers it; noFile when the open failed.
using FileId = int;
inline constexpr FileId noFile = -1;

// Every operation reports failure through its result and never ends the program.
class Host {
 public:
  // Console. Standard output is held until flushOutput; standard error is written at once. A
  // "\n" is written as the host's line end (CR LF on DOS and Windows). Write errors are ignored.
  virtual void writeOutput(std::string_view text) = 0;
  virtual void flushOutput() = 0;
  virtual void writeError(std::string_view text) = 0;

  // Opens a file of fixed name for binary reading: path is relative to the current directory,
  // its parts separated by backslashes ("dataxchg\\gameplay.out"), the host's separator used in
  // their place. Where the host's names are case-sensitive each part is found in any letter case,
  // as a DOS emulator does: the exact name first, then the name in capitals, else the first
  // other variant in byte order. noFile when it cannot be opened (missing, a directory, access
  // refused).
  virtual FileId openFixed(std::string_view path) = 0;
  // Up to size bytes at offset: the count, 0 at the end, -1 on an error.
  virtual std::int64_t readAt(FileId file, std::int64_t offset, void* data, std::size_t size) = 0;
  virtual void close(FileId file) = 0;

 protected:
  ~Host() = default;
};

// The host of the machine the program runs on.
Host& systemHost();

}  // namespace debrief::host
