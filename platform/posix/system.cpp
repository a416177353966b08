// The POSIX host: descriptors, positioned reads and writes, signals, DOS names in any letter
// case and the journal's lock.
#include "platform/system.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>

#include "fixed_name.hpp"
#include "platform/text.hpp"
#include "syscalls.hpp"

namespace platform::posix {

Syscalls systemCalls() {
  return {
      .open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
      .read = ::read,
      .pread = ::pread,
      .write = ::write,
      .pwrite = ::pwrite,
      .fstat = ::fstat,
      .stat = ::stat,
      .ftruncate = ::ftruncate,
      .fsync = ::fsync,
      .close = ::close,
      .fcntl = [](int fd, int command) { return ::fcntl(fd, command); },
      .dup2 = ::dup2,
      .opendir = ::opendir,
      .readdir = ::readdir,
      .closedir = ::closedir,
      .socket = ::socket,
      .bind = ::bind,
      .flock = ::flock,
      .time = ::time,
      .localtime_r = ::localtime_r,
  };
}

Syscalls syscalls = systemCalls();

namespace {

constexpr std::size_t longestPath = 4096;

// 32-bit systems build with _FILE_OFFSET_BITS=64 and _TIME_BITS=64, as on 64-bit ones.
static_assert(sizeof(off_t) == 8, "offsets past 2 GiB need a 64-bit off_t");
static_assert(sizeof(time_t) == 8, "dates past 2038 need a 64-bit time_t");

// A name as the system calls take it, ended by a zero byte; nothing when it is too long or
// holds a zero byte.
class PathText {
 public:
  explicit PathText(std::string_view name)
      : fits_(name.size() < text_.size() && name.find('\0') == std::string_view::npos) {
    if (!fits_) return;
    std::copy(name.begin(), name.end(), text_.begin());
    text_[name.size()] = '\0';
  }
  const char* get() const { return fits_ ? text_.data() : nullptr; }

 private:
  std::array<char, longestPath + 1> text_;
  bool fits_;
};

// Writes everything or gives up at the first error; a console that went away is ignored.
void writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = syscalls.write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
}

Error openError(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return Error::NotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY: return Error::Denied;
    case EISDIR: return Error::IsDirectory;
    case ENAMETOOLONG: return Error::BadName;
    default: return Error::Other;
  }
}

class PosixSystem final : public System {
 public:
  PosixSystem(int argc, char** argv);
  ~PosixSystem();

  void* allocate(std::size_t size, std::size_t alignment) override;
  void release(void* block) override { ::free(block); }
  bool arguments(std::span<const std::string_view>& out) override;
  void writeOutput(std::string_view text) override {
    output_.append(text, [](const char* data, std::size_t size) { writeAll(1, data, size); });
  }
  void flushOutput() override {
    output_.flush([](const char* data, std::size_t size) { writeAll(1, data, size); });
  }
  void writeError(std::string_view text) override { writeAll(2, text.data(), text.size()); }
  int readInput() override;
  Opened<File> openRead(std::string_view name) override;
  bool findFixedName(std::string_view path, FoundName& found) override {
    return posix::findFixedName(path, found);
  }
  Opened<UpdateFile> openUpdate(std::string_view name) override;
  Opened<UpdateFile> openExisting(std::string_view name) override;
  LockResult lockJournal(bool wait) override;
  LocalTime localTime() override;

 protected:
  std::int64_t fileRead(std::intptr_t handle, void* data, std::size_t size) override;
  std::int64_t fileReadAt(std::intptr_t handle, std::int64_t offset, void* data,
                          std::size_t size) override;
  std::int64_t fileSize(std::intptr_t handle) override;
  FileKind fileKind(std::intptr_t handle) override;
  bool fileClose(std::intptr_t handle) override;
  std::int64_t fileWriteAt(std::intptr_t handle, std::int64_t offset, const void* data,
                           std::size_t size) override;
  bool fileTruncate(std::intptr_t handle, std::int64_t size) override;
  SyncResult fileSync(std::intptr_t handle) override;

 private:
  // The descriptor, or the open's error; a directory is refused before anything is read.
  struct Descriptor {
    int fd;
    Error error;
  };
  static Descriptor openFile(std::string_view name, int flags);
  static int fd(std::intptr_t handle) { return static_cast<int>(handle); }

  int argc_;
  char** argv_;
  std::string_view* argViews_ = nullptr;
  OutputBuffer<4096> output_{false};
  int lockSocket_ = -1;
  bool locked_ = false;
};

PosixSystem::PosixSystem(int argc, char** argv) : argc_(argc), argv_(argv) {
  // A closed standard descriptor would be taken by the first file the run opens, and its
  // messages would land in that file: the null device takes its place.
  for (int fd = 0; fd <= 2; ++fd) {
    if (syscalls.fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = syscalls.open("/dev/null", O_RDWR, 0);
    if (opened >= 0 && opened != fd) {
      syscalls.dup2(opened, fd);
      syscalls.close(opened);
    }
  }
  // A console that went away must not stop the run between the patch and its record, and a
  // file-size limit is a write error to report, not a kill.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

PosixSystem::~PosixSystem() {
  flushOutput();
  release(argViews_);
}

void* PosixSystem::allocate(std::size_t size, std::size_t alignment) {
  void* block = nullptr;
  const std::size_t align = std::max(alignment, sizeof(void*));
  if (::posix_memalign(&block, align, size == 0 ? 1 : size) != 0) return nullptr;
  return block;
}

bool PosixSystem::arguments(std::span<const std::string_view>& out) {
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

int PosixSystem::readInput() {
  unsigned char byte = 0;
  for (;;) {
    const ssize_t got = syscalls.read(0, &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && errno == EINTR) continue;
    return -1;
  }
}

PosixSystem::Descriptor PosixSystem::openFile(std::string_view name, int flags) {
  const PathText path(name);
  if (path.get() == nullptr) return {-1, Error::BadName};
  int fd;
  do fd = syscalls.open(path.get(), flags | O_CLOEXEC | O_NOCTTY, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return {-1, openError(errno)};
  struct stat status;
  if (syscalls.fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
    syscalls.close(fd);
    return {-1, Error::IsDirectory};
  }
  return {fd, Error::None};
}

Opened<File> PosixSystem::openRead(std::string_view name) {
  const Descriptor opened = openFile(name, O_RDONLY);
  if (opened.fd < 0) return {File(), opened.error};
  return {makeFile(opened.fd)};
}

Opened<UpdateFile> PosixSystem::openUpdate(std::string_view name) {
  // Open first, then create exclusively, then open again: created says truly whether this
  // run made the file, also when another made it in between.
  Descriptor opened = openFile(name, O_RDWR);
  bool created = false;
  if (opened.fd < 0 && opened.error == Error::NotFound) {
    opened = openFile(name, O_RDWR | O_CREAT | O_EXCL);
    created = opened.fd >= 0;
    if (opened.fd < 0 && errno == EEXIST) opened = openFile(name, O_RDWR);
  }
  if (opened.fd < 0) return {UpdateFile(), opened.error};
  return {makeUpdateFile(opened.fd), Error::None, created};
}

Opened<UpdateFile> PosixSystem::openExisting(std::string_view name) {
  const Descriptor opened = openFile(name, O_RDWR);
  if (opened.fd < 0) return {UpdateFile(), opened.error};
  return {makeUpdateFile(opened.fd)};
}

std::int64_t PosixSystem::fileRead(std::intptr_t handle, void* data, std::size_t size) {
  ssize_t got;
  do got = syscalls.read(fd(handle), data, size);
  while (got < 0 && errno == EINTR);
  return got;
}

std::int64_t PosixSystem::fileReadAt(std::intptr_t handle, std::int64_t offset, void* data,
                                     std::size_t size) {
  ssize_t got;
  do got = syscalls.pread(fd(handle), data, size, static_cast<off_t>(offset));
  while (got < 0 && errno == EINTR);
  return got;
}

std::int64_t PosixSystem::fileSize(std::intptr_t handle) {
  struct stat status;
  return syscalls.fstat(fd(handle), &status) == 0 ? static_cast<std::int64_t>(status.st_size) : -1;
}

FileKind PosixSystem::fileKind(std::intptr_t handle) {
  struct stat status;
  if (syscalls.fstat(fd(handle), &status) != 0) return FileKind::Unknown;
  if (S_ISREG(status.st_mode)) return FileKind::Regular;
  return S_ISCHR(status.st_mode) ? FileKind::Device : FileKind::Other;
}

// A close interrupted by a signal has still let the descriptor go on Linux: never retried.
bool PosixSystem::fileClose(std::intptr_t handle) { return syscalls.close(fd(handle)) == 0; }

std::int64_t PosixSystem::fileWriteAt(std::intptr_t handle, std::int64_t offset, const void* data,
                                      std::size_t size) {
  ssize_t put;
  do put = syscalls.pwrite(fd(handle), data, size, static_cast<off_t>(offset));
  while (put < 0 && errno == EINTR);
  return put;
}

bool PosixSystem::fileTruncate(std::intptr_t handle, std::int64_t size) {
  int result;
  do result = syscalls.ftruncate(fd(handle), static_cast<off_t>(size));
  while (result < 0 && errno == EINTR);
  return result == 0;
}

SyncResult PosixSystem::fileSync(std::intptr_t handle) {
  int result;
  do result = syscalls.fsync(fd(handle));
  while (result < 0 && errno == EINTR);
  if (result == 0) return SyncResult::Done;
  return errno == EINVAL || errno == EROFS ? SyncResult::NotSupported : SyncResult::Failed;
}

LockResult PosixSystem::lockJournal(bool wait) {
  if (locked_) return LockResult::Held;
#ifdef __linux__
  // An abstract socket name keyed by the directory: no file in the game directory, whatever
  // the directory allows, and the kernel lets it go when the process ends, however it ends.
  struct stat directory;
  if (syscalls.stat(".", &directory) != 0) return LockResult::Unsupported;
  if (lockSocket_ < 0) lockSocket_ = syscalls.socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (lockSocket_ < 0) return LockResult::Unsupported;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const int length =
      std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "patcher-journal-%llx-%llx",
                    static_cast<unsigned long long>(directory.st_dev),
                    static_cast<unsigned long long>(directory.st_ino));
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
  for (;;) {
    if (syscalls.bind(lockSocket_, reinterpret_cast<const sockaddr*>(&address), size) == 0) {
      locked_ = true;
      return LockResult::Held;
    }
    if (errno != EADDRINUSE) return LockResult::Unsupported;
    if (!wait) return LockResult::Busy;
    const timespec pause{0, 20 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
#else
  // Elsewhere an advisory lock on the directory itself, where it can be opened.
  if (lockSocket_ < 0) lockSocket_ = syscalls.open(".", O_RDONLY | O_CLOEXEC, 0);
  if (lockSocket_ < 0) return LockResult::Unsupported;
  for (;;) {
    if (syscalls.flock(lockSocket_, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) {
      locked_ = true;
      return LockResult::Held;
    }
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK && !wait ? LockResult::Busy : LockResult::Unsupported;
  }
#endif
}

LocalTime PosixSystem::localTime() {
  const time_t now = syscalls.time(nullptr);
  struct tm local {};
  syscalls.localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
          local.tm_min,         local.tm_sec,     local.tm_wday};
}

PosixSystem& theSystem(int argc, char** argv) {
  static PosixSystem system(argc, argv);
  return system;
}

}  // namespace
}  // namespace platform::posix

namespace platform {

ReadSystem& readSystem(int argc, char** argv) { return posix::theSystem(argc, argv); }
System& system(int argc, char** argv) { return posix::theSystem(argc, argv); }

}  // namespace platform
