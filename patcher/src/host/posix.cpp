// The patch run's host on POSIX systems: descriptors, signals, the journal's name and its lock.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

#include "host/host.hpp"

namespace patcher::host {
namespace {

constexpr std::size_t longestPath = 4096;

// 32-bit systems build with _FILE_OFFSET_BITS=64 and _TIME_BITS=64, as on 64-bit ones.
static_assert(sizeof(off_t) == 8, "offsets past 2 GiB need a 64-bit off_t");
static_assert(sizeof(time_t) == 8, "dates past 2038 need a 64-bit time_t");

// A name as the system calls take it, ended by a zero byte; nothing when it is too long.
class PathText {
 public:
  explicit PathText(std::string_view name) : fits_(name.size() < text_.size()) {
    if (fits_) std::copy(name.begin(), name.end(), text_.begin());
    if (fits_) text_[name.size()] = '\0';
  }
  const char* get() const { return fits_ ? text_.data() : nullptr; }

 private:
  std::array<char, longestPath + 1> text_;
  bool fits_;
};

// Writes everything or gives up at the first error; a console that went away is ignored.
void writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
}

enum class Presence { Missing, File, Directory, Unknown };

Presence presence(std::string_view name) {
  const PathText path(name);
  struct stat status;
  if (path.get() == nullptr) return Presence::Unknown;
  if (::stat(path.get(), &status) == 0) {
    return S_ISDIR(status.st_mode) ? Presence::Directory : Presence::File;
  }
  return errno == ENOENT || errno == ENOTDIR ? Presence::Missing : Presence::Unknown;
}

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return upperAscii(x) == upperAscii(y); });
}

bool setFound(std::string_view name, FoundName& found) {
  if (name.size() >= found.text.size()) return false;
  std::copy(name.begin(), name.end(), found.text.begin());
  found.length = name.size();
  return true;
}

// The first case variant of name in byte order, other than name and its capitals, that the
// directory lists and that is no directory. Nothing when the listing fails.
std::optional<bool> listedVariant(std::string_view name, std::string_view upper, FoundName& found) {
  DIR* directory = ::opendir(".");
  if (directory == nullptr) return std::nullopt;
  bool any = false;
  errno = 0;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string_view candidate = entry->d_name;
    if (candidate == name || candidate == upper || !sameIgnoringCase(candidate, name)) continue;
    if (any && candidate >= found.view()) continue;
    if (presence(candidate) == Presence::File) any = setFound(candidate, found);
    errno = 0;
  }
  const bool listed = errno == 0;
  ::closedir(directory);
  if (!listed) return std::nullopt;
  return any;
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Without a listing: every case variant tried by name, in byte order (capitals sort first).
// True when one exists and is no directory, false when none does; nothing when one of them
// cannot be told to exist or not.
std::optional<bool> triedVariant(std::string_view name, FoundName& found) {
  std::array<char, 260> variant{};
  if (name.size() >= variant.size()) return std::nullopt;
  std::array<std::size_t, 16> letters;
  std::size_t count = 0;
  for (std::size_t i = 0; i < name.size() && count < letters.size(); ++i) {
    if (isLetter(name[i])) letters[count++] = i;
  }
  std::copy(name.begin(), name.end(), variant.begin());
  for (std::uint32_t mask = 0; mask < (std::uint32_t{1} << count); ++mask) {
    // The first letter is the highest bit, and a set bit a small letter: byte order.
    for (std::size_t k = 0; k < count; ++k) {
      const char upper = upperAscii(name[letters[k]]);
      const bool small = (mask >> (count - 1 - k)) & 1;
      variant[letters[k]] = small ? static_cast<char>(upper - 'A' + 'a') : upper;
    }
    const std::string_view candidate(variant.data(), name.size());
    const Presence seen = presence(candidate);
    if (seen == Presence::Unknown) return std::nullopt;
    if (seen == Presence::File) return setFound(candidate, found);
  }
  return false;
}

class PosixHost final : public Host {
 public:
  PosixHost(int argc, char** argv);
  ~PosixHost();

  void* allocate(std::size_t size, std::size_t alignment) override;
  void release(void* block) override { ::free(block); }
  bool arguments(std::span<const std::string_view>& out) override;
  void writeOutput(std::string_view text) override;
  void flushOutput() override;
  void writeError(std::string_view text) override { writeAll(2, text.data(), text.size()); }
  int readInput() override;
  FileId openRead(std::string_view name) override { return openFile(name, O_RDONLY); }
  FileId openUpdate(std::string_view name) override { return openFile(name, O_RDWR | O_CREAT); }
  std::int64_t read(FileId file, void* data, std::size_t size) override;
  std::int64_t readAt(FileId file, std::int64_t offset, void* data, std::size_t size) override;
  std::int64_t writeAt(FileId file, std::int64_t offset, const void* data,
                       std::size_t size) override;
  std::int64_t size(FileId file) override;
  bool truncate(FileId file, std::int64_t size) override;
  SyncResult sync(FileId file) override;
  FileKind kind(FileId file) override;
  bool close(FileId file) override { return ::close(file) == 0; }
  bool findFixedName(std::string_view name, FoundName& found) override;
  LockResult lockJournal(bool wait) override;
  LocalTime localTime() override;

 private:
  static FileId openFile(std::string_view name, int flags);

  int argc_;
  char** argv_;
  std::string_view* argViews_ = nullptr;
  std::array<char, 4096> output_;
  std::size_t pending_ = 0;
  int lockSocket_ = -1;
  bool locked_ = false;
};

PosixHost::PosixHost(int argc, char** argv) : argc_(argc), argv_(argv) {
  // A closed standard descriptor would be taken by the first file the run opens, and its
  // messages would land in that file.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) ::open("/dev/null", O_RDWR);
  }
  // A console that went away must not stop the run between the patch and its record, and a
  // file-size limit is a write error to report, not a kill.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

PosixHost::~PosixHost() {
  flushOutput();
  release(argViews_);
}

void* PosixHost::allocate(std::size_t size, std::size_t alignment) {
  void* block = nullptr;
  const std::size_t align = std::max(alignment, sizeof(void*));
  if (::posix_memalign(&block, align, size == 0 ? 1 : size) != 0) return nullptr;
  return block;
}

bool PosixHost::arguments(std::span<const std::string_view>& out) {
  const std::size_t count = argc_ > 1 ? static_cast<std::size_t>(argc_ - 1) : 0;
  if (argViews_ == nullptr) {
    void* block =
        allocate(sizeof(std::string_view) * (count == 0 ? 1 : count), alignof(std::string_view));
    if (block == nullptr) return false;
    argViews_ = static_cast<std::string_view*>(block);
    for (std::size_t i = 0; i < count; ++i) new (argViews_ + i) std::string_view(argv_[i + 1]);
  }
  out = {argViews_, count};
  return true;
}

void PosixHost::writeOutput(std::string_view text) {
  if (text.size() > output_.size() - pending_) flushOutput();
  if (text.size() > output_.size()) {
    writeAll(1, text.data(), text.size());
    return;
  }
  std::copy(text.begin(), text.end(), output_.begin() + static_cast<std::ptrdiff_t>(pending_));
  pending_ += text.size();
}

void PosixHost::flushOutput() {
  writeAll(1, output_.data(), pending_);
  pending_ = 0;
}

int PosixHost::readInput() {
  unsigned char byte = 0;
  for (;;) {
    const ssize_t got = ::read(0, &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && errno == EINTR) continue;
    return -1;
  }
}

FileId PosixHost::openFile(std::string_view name, int flags) {
  const PathText path(name);
  if (path.get() == nullptr) return noFile;
  int fd;
  do fd = ::open(path.get(), flags | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  return fd < 0 ? noFile : fd;
}

std::int64_t PosixHost::read(FileId file, void* data, std::size_t size) {
  ssize_t got;
  do got = ::read(file, data, size);
  while (got < 0 && errno == EINTR);
  return got;
}

std::int64_t PosixHost::readAt(FileId file, std::int64_t offset, void* data, std::size_t size) {
  ssize_t got;
  do got = ::pread(file, data, size, static_cast<off_t>(offset));
  while (got < 0 && errno == EINTR);
  return got;
}

std::int64_t PosixHost::writeAt(FileId file, std::int64_t offset, const void* data,
                                std::size_t size) {
  ssize_t put;
  do put = ::pwrite(file, data, size, static_cast<off_t>(offset));
  while (put < 0 && errno == EINTR);
  return put;
}

std::int64_t PosixHost::size(FileId file) {
  struct stat status;
  return ::fstat(file, &status) == 0 ? static_cast<std::int64_t>(status.st_size) : -1;
}

bool PosixHost::truncate(FileId file, std::int64_t size) {
  int result;
  do result = ::ftruncate(file, static_cast<off_t>(size));
  while (result < 0 && errno == EINTR);
  return result == 0;
}

SyncResult PosixHost::sync(FileId file) {
  int result;
  do result = ::fsync(file);
  while (result < 0 && errno == EINTR);
  if (result == 0) return SyncResult::Done;
  return errno == EINVAL || errno == EROFS ? SyncResult::NotSupported : SyncResult::Failed;
}

FileKind PosixHost::kind(FileId file) {
  struct stat status;
  if (::fstat(file, &status) != 0) return FileKind::Unknown;
  return S_ISREG(status.st_mode) ? FileKind::Regular : FileKind::Other;
}

bool PosixHost::findFixedName(std::string_view name, FoundName& found) {
  const Presence exact = presence(name);
  if (exact == Presence::Unknown) return false;
  if (exact != Presence::Missing) return setFound(name, found);
  std::array<char, 260> upperText{};
  if (name.size() >= upperText.size()) return false;
  std::transform(name.begin(), name.end(), upperText.begin(), upperAscii);
  const std::string_view upper(upperText.data(), name.size());
  const Presence capitals = upper == name ? Presence::Missing : presence(upper);
  if (capitals == Presence::Unknown) return false;
  if (capitals == Presence::File) return setFound(upper, found);
  // Other variants need the listing; a directory that cannot be listed is asked name by name,
  // so that a journal that exists is never missed and a second one made beside it.
  std::optional<bool> variant = listedVariant(name, upper, found);
  if (!variant) variant = triedVariant(name, found);
  if (!variant) return false;
  return *variant || setFound(name, found);
}

LockResult PosixHost::lockJournal(bool wait) {
#ifdef __linux__
  if (locked_) return LockResult::Held;
  struct stat directory;
  if (::stat(".", &directory) != 0) return LockResult::Unsupported;
  if (lockSocket_ < 0) lockSocket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (lockSocket_ < 0) return LockResult::Unsupported;
  // An abstract socket name: no file in the game directory, whatever the directory allows, and
  // the kernel lets it go when the process ends, however it ends.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const int length =
      std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "patcher-journal-%llx-%llx",
                    static_cast<unsigned long long>(directory.st_dev),
                    static_cast<unsigned long long>(directory.st_ino));
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
  for (;;) {
    if (::bind(lockSocket_, reinterpret_cast<const sockaddr*>(&address), size) == 0) {
      locked_ = true;
      return LockResult::Held;
    }
    if (errno != EADDRINUSE) return LockResult::Unsupported;
    if (!wait) return LockResult::Busy;
    const timespec pause{0, 20 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
#else
  (void)wait;
  return LockResult::Unsupported;
#endif
}

LocalTime PosixHost::localTime() {
  const time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
          local.tm_min,         local.tm_sec,     local.tm_wday};
}

}  // namespace

Host& systemHost(int argc, char** argv) {
  static PosixHost host(argc, argv);
  return host;
}

}  // namespace patcher::host
