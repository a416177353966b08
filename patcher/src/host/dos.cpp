// The patch run's host on DOS: the int 21h services through the kit's DOS runtime; console
// line ends are CR LF, names are handed to DOS as given, and only one program runs at a time.
#include "dos.hpp"

#include <cstring>

#include "host.hpp"

namespace patcher::host {
namespace {

// A name as DOS takes it: zero-terminated, shorter than its path limit, no zero byte inside.
struct DosName {
  char text[dos::pathCapacity];
  bool valid;
  explicit DosName(std::string_view name) : text{}, valid(name.size() < sizeof text) {
    if (!valid) return;
    std::memcpy(text, name.data(), name.size());
    text[name.size()] = '\0';
    valid = std::strlen(text) == name.size() && !name.empty();
  }
};

// Console text with every "\n" written as CR LF, in pieces of at most capacity bytes.
template <typename Sink>
void withLineEnds(std::string_view text, Sink sink) {
  std::size_t from = 0;
  for (std::size_t at = 0; at <= text.size(); ++at) {
    if (at == text.size() || text[at] == '\n') {
      sink(text.substr(from, at - from));
      if (at < text.size()) sink("\r\n");
      from = at + 1;
    }
  }
}

// The largest position DOS keeps: offsets are signed 32-bit there.
constexpr std::int64_t largestPosition = 0x7FFFFFFF;

class DosHost final : public Host {
 public:
  DosHost(int argc, char** argv) {
    dos::enableFarMemory();
    for (int i = 1; i < argc && count_ < maxArguments; ++i) arguments_[count_++] = argv[i];
  }

  void* allocate(std::size_t size, std::size_t alignment) override {
    return dos::allocate(size, alignment);
  }
  void release(void* block) override { dos::release(block); }
  std::size_t largestFree() override { return dos::largestFree(); }

  bool arguments(std::span<const std::string_view>& out) override {
    out = {arguments_, count_};
    return true;
  }

  void writeOutput(std::string_view text) override {
    withLineEnds(text, [this](std::string_view piece) {
      while (!piece.empty()) {
        if (pending_ == sizeof output_) flushOutput();
        const std::size_t room = sizeof output_ - pending_;
        const std::size_t take = piece.size() < room ? piece.size() : room;
        std::memcpy(output_ + pending_, piece.data(), take);
        pending_ += take;
        piece.remove_prefix(take);
      }
    });
  }

  void flushOutput() override {
    if (pending_ > 0) dos::write(dos::standardOutput, output_, pending_);
    pending_ = 0;
  }

  void writeError(std::string_view text) override {
    withLineEnds(text, [](std::string_view piece) {
      if (!piece.empty()) dos::write(dos::standardError, piece.data(), piece.size());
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

  FileId openRead(std::string_view name) override {
    const DosName dosName(name);
    if (!dosName.valid) return noFile;
    const dos::Result file = dos::open(dosName.text, dos::accessRead);
    return file.ok ? FileId{file.value} : noFile;
  }

  // Open, else create new (5Bh never truncates), else open again: a file that appeared in
  // between is opened, not replaced.
  FileId openUpdate(std::string_view name) override {
    const DosName dosName(name);
    if (!dosName.valid) return noFile;
    dos::Result file = dos::open(dosName.text, dos::accessReadWrite);
    if (!file.ok && file.value == dos::errorFileNotFound) {
      file = dos::createNew(dosName.text);
      if (!file.ok && file.value == dos::errorFileExists) {
        file = dos::open(dosName.text, dos::accessReadWrite);
      }
    }
    return file.ok ? FileId{file.value} : noFile;
  }

  std::int64_t read(FileId file, void* data, std::size_t size) override {
    return dos::read(handle(file), data, size);
  }

  std::int64_t readAt(FileId file, std::int64_t offset, void* data, std::size_t size) override {
    const std::int64_t position = dos::seek(handle(file), 0, 1);
    if (position < 0 || !seekTo(file, offset)) return -1;
    const std::int64_t count = dos::read(handle(file), data, size);
    return seekTo(file, position) ? count : -1;
  }

  std::int64_t writeAt(FileId file, std::int64_t offset, const void* data,
                       std::size_t size) override {
    if (offset < 0 || offset > largestPosition ||
        size > static_cast<std::uint64_t>(largestPosition - offset)) {
      return -1;
    }
    const std::int64_t end = this->size(file);
    if (end < 0 || (offset > end && !fillWithZeros(file, end, offset))) return -1;
    if (!seekTo(file, offset)) return -1;
    return dos::write(handle(file), data, size);
  }

  std::int64_t size(FileId file) override {
    const std::int64_t position = dos::seek(handle(file), 0, 1);
    if (position < 0) return -1;
    const std::int64_t end = dos::seek(handle(file), 0, 2);
    return seekTo(file, position) ? end : -1;
  }

  // DOS cuts a file where a write of no bytes is made.
  bool truncate(FileId file, std::int64_t size) override {
    return seekTo(file, size) && dos::write(handle(file), nullptr, 0) == 0;
  }

  SyncResult sync(FileId file) override {
    const dos::Result committed = dos::commit(handle(file));
    if (committed.ok) return SyncResult::Done;
    return committed.value == invalidFunction ? SyncResult::NotSupported : SyncResult::Failed;
  }

  FileKind kind(FileId file) override {
    const dos::Result info = dos::deviceInfo(handle(file));
    if (!info.ok) return FileKind::Unknown;
    return (info.value & dos::deviceBit) != 0 ? FileKind::Other : FileKind::Regular;
  }

  bool close(FileId file) override { return dos::close(handle(file)).ok; }

  // DOS finds a name in any letter case itself.
  bool findFixedName(std::string_view name, FoundName& found) override {
    if (name.size() >= found.text.size()) return false;
    std::memcpy(found.text.data(), name.data(), name.size());
    found.length = name.size();
    return true;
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

 private:
  static constexpr std::size_t maxArguments = 64;
  static constexpr std::uint16_t invalidFunction = 1;

  static std::uint16_t handle(FileId file) { return static_cast<std::uint16_t>(file); }

  static bool seekTo(FileId file, std::int64_t offset) {
    return offset >= 0 && offset <= largestPosition &&
           dos::seek(handle(file), static_cast<std::int32_t>(offset), 0) == offset;
  }

  // DOS leaves whatever the disk held in a gap that a write past the end opens: write zeros.
  bool fillWithZeros(FileId file, std::int64_t from, std::int64_t to) {
    static const unsigned char zeros[512] = {};
    if (!seekTo(file, from)) return false;
    while (from < to) {
      const std::int64_t piece = to - from < 512 ? to - from : 512;
      if (dos::write(handle(file), zeros, static_cast<std::size_t>(piece)) != piece) return false;
      from += piece;
    }
    return true;
  }

  std::string_view arguments_[maxArguments];
  std::size_t count_ = 0;
  char output_[512];
  std::size_t pending_ = 0;
  bool inputEnded_ = false;
};

}  // namespace

Host& systemHost(int argc, char** argv) {
  static DosHost host(argc, argv);
  return host;
}

}  // namespace patcher::host
