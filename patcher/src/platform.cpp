// POSIX and Windows sides of the patch run's file, argument and clock access.
#include "platform.hpp"

#include <cstdlib>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace patcher::platform {
namespace {

// Repeats a positioned read or write until all n bytes have moved. transfer(offset, data, n)
// moves up to n bytes and returns how many, or 0 or less on an error or at the end of the file.
template <typename Byte, typename Transfer>
bool transferAll(std::int64_t offset, Byte* data, std::size_t n, Transfer transfer) {
  while (n > 0) {
    const std::int64_t moved = transfer(offset, data, n);
    if (moved <= 0) return false;
    data += moved;
    offset += moved;
    n -= static_cast<std::size_t>(moved);
  }
  return true;
}

}  // namespace

#ifdef _WIN32

namespace {

std::string toUtf8(const wchar_t* text) {
  int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string converted(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, converted.data(), length, nullptr, nullptr);
  converted.pop_back();
  return converted;
}

OVERLAPPED positionAt(std::int64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xffffffffu);
  position.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  return position;
}

// One call moves at most a DWORD's worth; a gibibyte keeps well inside it.
DWORD chunkOf(std::size_t n) { return n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n); }

UINT consoleCodePage = 0;

void restoreConsoleCodePage() { SetConsoleOutputCP(consoleCodePage); }

}  // namespace

void setUpConsole() {
  // Names are written as UTF-8 bytes; a console in its OEM code page would show them garbled.
  UINT current = GetConsoleOutputCP();
  if (current == 0 || current == CP_UTF8) return;
  if (SetConsoleOutputCP(CP_UTF8) && consoleCodePage == 0) {
    consoleCodePage = current;
    std::atexit(restoreConsoleCodePage);
  }
}

std::vector<std::string> arguments(int, char**) {
  // The narrow argv loses characters outside the code page; the wide command line keeps them.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; wide != nullptr && i < count; ++i) args.push_back(toUtf8(wide[i]));
  if (wide != nullptr) LocalFree(wide);
  return args;
}

std::filesystem::path pathOf(const std::string& name) {
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

std::tm localNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_s(&local, &now);
  return local;
}

PatchFile::~PatchFile() {
  if (handle_ != nullptr) CloseHandle(handle_);
}

bool PatchFile::open(const std::string& name) {
  HANDLE file = CreateFileW(pathOf(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  handle_ = file;
  return true;
}

bool PatchFile::writeAt(std::int64_t offset, const std::uint8_t* data, std::size_t n) {
  return transferAll(offset, data, n, [this](std::int64_t at, const std::uint8_t* bytes, std::size_t left) {
    OVERLAPPED position = positionAt(at);
    DWORD written = 0;
    return WriteFile(handle_, bytes, chunkOf(left), &written, &position) ? std::int64_t{written} : -1;
  });
}

bool PatchFile::readAt(std::int64_t offset, std::uint8_t* data, std::size_t n) {
  return transferAll(offset, data, n, [this](std::int64_t at, std::uint8_t* bytes, std::size_t left) {
    OVERLAPPED position = positionAt(at);
    DWORD got = 0;
    return ReadFile(handle_, bytes, chunkOf(left), &got, &position) ? std::int64_t{got} : -1;
  });
}

bool PatchFile::close() {
  HANDLE file = std::exchange(handle_, nullptr);
  bool flushed = FlushFileBuffers(file) != 0 || GetLastError() == ERROR_INVALID_FUNCTION;
  return CloseHandle(file) != 0 && flushed;
}

#else

void setUpConsole() {}

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

std::filesystem::path pathOf(const std::string& name) { return std::filesystem::path(name); }

std::tm localNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

PatchFile::~PatchFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool PatchFile::open(const std::string& name) {
  fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  return fd_ >= 0;
}

bool PatchFile::writeAt(std::int64_t offset, const std::uint8_t* data, std::size_t n) {
  return transferAll(offset, data, n, [this](std::int64_t at, const std::uint8_t* bytes, std::size_t left) {
    ssize_t written;
    do written = ::pwrite(fd_, bytes, left, static_cast<off_t>(at));
    while (written < 0 && errno == EINTR);
    return std::int64_t{written};
  });
}

bool PatchFile::readAt(std::int64_t offset, std::uint8_t* data, std::size_t n) {
  return transferAll(offset, data, n, [this](std::int64_t at, std::uint8_t* bytes, std::size_t left) {
    ssize_t got;
    do got = ::pread(fd_, bytes, left, static_cast<off_t>(at));
    while (got < 0 && errno == EINTR);
    return std::int64_t{got};
  });
}

bool PatchFile::close() {
  int fd = std::exchange(fd_, -1);
  // Devices and pipes that cannot be synced say EINVAL; that is no failure of the write.
  bool synced = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
  return ::close(fd) == 0 && synced;
}

#endif

void openRead(std::ifstream& file, const std::string& name) {
  file.open(pathOf(name), std::ios::in | std::ios::binary);
}

}  // namespace patcher::platform
