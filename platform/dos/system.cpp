// The platform on DOS: the int 21h services through the kit's DOS runtime. Console line ends are
// CR LF, names are handed to DOS as given (it finds them in any letter case), and one program
// runs at a time.
#include "platform/system.hpp"

#include <cstring>

#include "dos.hpp"
#include "platform/text.hpp"

namespace platform {
namespace {

// A name as DOS takes it: zero-terminated, shorter than its path limit, no zero byte inside.
class DosName {
 public:
  explicit DosName(std::string_view name)
      : valid_(!name.empty() && name.size() < sizeof text_ &&
               name.find('\0') == std::string_view::npos) {
    if (!valid_) return;
    std::memcpy(text_, name.data(), name.size());
    text_[name.size()] = '\0';
  }
  const char* get() const { return valid_ ? text_ : nullptr; }

 private:
  char text_[dos::pathCapacity];
  bool valid_;
};

// DOS refuses a directory with "access denied", as it does a read-only file opened for writing:
// the name's attributes tell the two apart.
Error openError(std::uint16_t code, const char* name) {
  switch (code) {
    case dos::errorFileNotFound:
    case dos::errorPathNotFound: return Error::NotFound;
    case dos::errorAccessDenied: {
      const dos::Result attributes = dos::attributes(name);
      const bool directory = attributes.ok && (attributes.value & dos::directoryAttribute) != 0;
      return directory ? Error::IsDirectory : Error::Denied;
    }
    default: return Error::Other;
  }
}

// The handle an open gave, or why there is none.
struct Handle {
  std::uint16_t value;
  Error error;
};

// A device (NUL, CON, COM1...) is no file here: DOS finds its name in every directory and with
// any extension, so the handle DOS opened for it is closed again.
Handle fileHandle(const dos::Result& opened, const char* name) {
  if (!opened.ok) return {0, openError(opened.value, name)};
  const dos::Result info = dos::deviceInfo(opened.value);
  if (info.ok && (info.value & dos::deviceBit) != 0) {
    dos::close(opened.value);
    return {0, Error::IsDevice};
  }
  return {opened.value, Error::None};
}

// Writes everything or gives up at the first error or full disk; a console that went away is
// ignored.
void writeAll(std::uint16_t handle, const char* data, std::size_t size) {
  while (size > 0) {
    const std::int64_t put = dos::write(handle, data, size);
    if (put <= 0) return;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
}

void writeStandardOutput(const char* data, std::size_t size) {
  writeAll(dos::standardOutput, data, size);
}

// The largest position DOS keeps: offsets are signed 32-bit there.
constexpr std::int64_t largestPosition = 0x7FFFFFFF;

std::uint16_t dosHandle(std::intptr_t handle) { return static_cast<std::uint16_t>(handle); }

bool seekTo(std::intptr_t handle, std::int64_t offset) {
  return offset >= 0 && offset <= largestPosition &&
         dos::seek(dosHandle(handle), static_cast<std::int32_t>(offset), 0) == offset;
}

// What both systems do: memory, the arguments, the console, and reading files. Made once for
// ReadSystem and once for System, so that a program that only reads links none of the rest.
template <typename Base>
class DosReading : public Base {
 public:
  DosReading(int argc, char** argv) {
    for (int i = 1; i < argc && count_ < maxArguments; ++i) arguments_[count_++] = argv[i];
  }

  void* allocate(std::size_t size, std::size_t alignment) override {
    return dos::allocate(size, alignment);
  }
  void release(void* block) override { dos::release(block); }
  std::size_t largestFree() override { return dos::largestFree(); }
  Memory::Reach reach() override { return reach_; }

  // The arguments as the start-up split the command tail.
  bool arguments(std::span<const std::string_view>& out) override {
    out = {arguments_, count_};
    return true;
  }

  void writeOutput(std::string_view text) override { output_.append(text, writeStandardOutput); }
  void flushOutput() override { output_.flush(writeStandardOutput); }
  void writeError(std::string_view text) override {
    withLineEnds(text, true, [](std::string_view piece) {
      writeAll(dos::standardError, piece.data(), piece.size());
    });
  }

  // A Ctrl-Z ends the input, as DOS's console gives it for the end of a file.
  int readInput() override {
    unsigned char byte = 0;
    if (inputEnded_ || dos::read(dos::standardInput, &byte, 1) != 1 || byte == 26) {
      inputEnded_ = true;
      return -1;
    }
    return byte;
  }

  Opened<File> openRead(std::string_view name) override {
    const DosName dosName(name);
    if (dosName.get() == nullptr) return {File(), Error::BadName};
    const Handle opened = fileHandle(dos::open(dosName.get(), dos::accessRead), dosName.get());
    if (opened.error != Error::None) return {File(), opened.error};
    return {this->makeFile(opened.value)};
  }

  // DOS finds a name in any letter case itself, and takes the backslashes as they are.
  bool findFixedName(std::string_view path, FoundName& found) override {
    return found.assign(path);
  }

 protected:
  std::int64_t fileRead(std::intptr_t handle, void* data, std::size_t size) override {
    return dos::read(dosHandle(handle), data, size);
  }

  std::int64_t fileReadAt(std::intptr_t handle, std::int64_t offset, void* data,
                          std::size_t size) override {
    const std::int64_t position = dos::seek(dosHandle(handle), 0, 1);
    if (position < 0 || !seekTo(handle, offset)) return -1;
    const std::int64_t count = dos::read(dosHandle(handle), data, size);
    return seekTo(handle, position) ? count : -1;
  }

  std::int64_t fileSize(std::intptr_t handle) override {
    const std::int64_t position = dos::seek(dosHandle(handle), 0, 1);
    if (position < 0) return -1;
    const std::int64_t end = dos::seek(dosHandle(handle), 0, 2);
    return seekTo(handle, position) ? end : -1;
  }

  FileKind fileKind(std::intptr_t handle) override {
    const dos::Result info = dos::deviceInfo(dosHandle(handle));
    if (!info.ok) return FileKind::Unknown;
    return (info.value & dos::deviceBit) != 0 ? FileKind::Device : FileKind::Regular;
  }

  bool fileClose(std::intptr_t handle) override { return dos::close(dosHandle(handle)).ok; }

 private:
  // As many as the start-up splits the command tail into.
  static constexpr std::size_t maxArguments = 64;

  std::string_view arguments_[maxArguments];
  std::size_t count_ = 0;
  OutputBuffer<512> output_{true};
  bool inputEnded_ = false;

 protected:
  Memory::Reach reach_ = Memory::Reach::NearHeap;
};

class DosReadSystem final : public DosReading<ReadSystem> {
 public:
  using DosReading::DosReading;
};

class DosSystem final : public DosReading<System> {
 public:
  // Only a program that writes searches with more than its own segment.
  DosSystem(int argc, char** argv) : DosReading(argc, argv) {
    if (dos::enableFarMemory() == dos::FarMemory::Far)
      reach_ = Memory::Reach::ConventionalAndExtended;
  }

  // Open, else create new (5Bh never truncates), else open again: a file that appeared in
  // between is opened, not replaced, and created says truly whether this run made it.
  Opened<UpdateFile> openUpdate(std::string_view name) override {
    const DosName dosName(name);
    if (dosName.get() == nullptr) return {UpdateFile(), Error::BadName};
    dos::Result file = dos::open(dosName.get(), dos::accessReadWrite);
    bool created = false;
    if (!file.ok && file.value == dos::errorFileNotFound) {
      file = dos::createNew(dosName.get());
      created = file.ok;
      if (!file.ok && file.value == dos::errorFileExists) {
        file = dos::open(dosName.get(), dos::accessReadWrite);
      }
    }
    const Handle opened = fileHandle(file, dosName.get());
    if (opened.error != Error::None) return {UpdateFile(), opened.error};
    return {makeUpdateFile(opened.value), Error::None, created};
  }

  // A read-only file refuses the open for writing with "access denied".
  Opened<UpdateFile> openExisting(std::string_view name) override {
    const DosName dosName(name);
    if (dosName.get() == nullptr) return {UpdateFile(), Error::BadName};
    const Handle opened = fileHandle(dos::open(dosName.get(), dos::accessReadWrite), dosName.get());
    if (opened.error != Error::None) return {UpdateFile(), opened.error};
    return {makeUpdateFile(opened.value)};
  }

  // DOS runs one program at a time.
  LockResult lockJournal(bool) override { return LockResult::Unsupported; }

  // The date read on both sides of the time, so that a run at midnight gets one day's time.
  LocalTime localTime() override {
    dos::Date date = dos::date();
    dos::Time time = dos::time();
    const dos::Date after = dos::date();
    if (after.day != date.day) {
      date = after;
      time = dos::time();
    }
    return {date.year, date.month, date.day, time.hour, time.minute, time.second, date.weekday};
  }

 protected:
  std::int64_t fileWriteAt(std::intptr_t handle, std::int64_t offset, const void* data,
                           std::size_t size) override {
    if (offset > largestPosition || size > static_cast<std::uint64_t>(largestPosition - offset)) {
      return -1;
    }
    const std::int64_t end = fileSize(handle);
    if (end < 0 || (offset > end && !fillWithZeros(handle, end, offset))) return -1;
    if (!seekTo(handle, offset)) return -1;
    return dos::write(dosHandle(handle), data, size);
  }

  // DOS cuts a file where a write of no bytes is made.
  bool fileTruncate(std::intptr_t handle, std::int64_t size) override {
    return seekTo(handle, size) && dos::write(dosHandle(handle), nullptr, 0) == 0;
  }

  SyncResult fileSync(std::intptr_t handle) override {
    const dos::Result committed = dos::commit(dosHandle(handle));
    if (committed.ok) return SyncResult::Done;
    return committed.value == dos::errorInvalidFunction ? SyncResult::NotSupported
                                                        : SyncResult::Failed;
  }

 private:
  // DOS leaves whatever the disk held in a gap that a write past the end opens: write zeros.
  static bool fillWithZeros(std::intptr_t handle, std::int64_t from, std::int64_t to) {
    static const unsigned char zeros[512] = {};
    if (!seekTo(handle, from)) return false;
    while (from < to) {
      const std::int64_t piece = to - from < 512 ? to - from : 512;
      if (dos::write(dosHandle(handle), zeros, static_cast<std::size_t>(piece)) != piece) {
        return false;
      }
      from += piece;
    }
    return true;
  }
};

}  // namespace

ReadSystem& readSystem(int argc, char** argv) {
  static DosReadSystem theSystem(argc, argv);
  return theSystem;
}

System& system(int argc, char** argv) {
  static DosSystem theSystem(argc, argv);
  return theSystem;
}

}  // namespace platform
