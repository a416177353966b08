// The host on Windows: Win32 handles, reads at an offset, console line ends as CR LF.
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host.hpp"

namespace debrief::host {
namespace {

// Writes all of text to a standard handle, ignoring errors: a console that went away is no
// reason to fail the run.
void writeAll(DWORD which, std::string_view text) {
  const HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  while (!text.empty()) {
    const DWORD chunk = text.size() > 0x10000 ? 0x10000 : static_cast<DWORD>(text.size());
    DWORD written = 0;
    if (!WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

// Console text with each "\n" as CR LF, the line end of the platform.
std::string withLineEnds(std::string_view text) {
  std::string converted;
  converted.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') converted.push_back('\r');
    converted.push_back(c);
  }
  return converted;
}

std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring converted(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), size, converted.data(), length);
  return converted;
}

class WindowsHost final : public Host {
 public:
  void writeOutput(std::string_view text) override { pending_.append(withLineEnds(text)); }

  void flushOutput() override {
    writeAll(STD_OUTPUT_HANDLE, pending_);
    pending_.clear();
  }

  void writeError(std::string_view text) override {
    writeAll(STD_ERROR_HANDLE, withLineEnds(text));
  }

  FileId openFixed(std::string_view path) override;
  std::int64_t readAt(FileId file, std::int64_t offset, void* data, std::size_t size) override;

  void close(FileId file) override {
    if (!isOpen(file)) return;
    CloseHandle(handles_[static_cast<std::size_t>(file)]);
    handles_[static_cast<std::size_t>(file)] = INVALID_HANDLE_VALUE;
  }

 private:
  bool isOpen(FileId file) const {
    return file >= 0 && static_cast<std::size_t>(file) < handles_.size() &&
           handles_[static_cast<std::size_t>(file)] != INVALID_HANDLE_VALUE;
  }

  std::string pending_;
  std::vector<HANDLE> handles_;  // indexed by FileId
};

FileId WindowsHost::openFixed(std::string_view path) {
  // The system takes the backslash as its separator and ignores letter case by itself. Without
  // backup semantics a directory cannot be opened, so one in place of the file fails here.
  const HANDLE handle = CreateFileW(wide(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return noFile;
  handles_.push_back(handle);
  return static_cast<FileId>(handles_.size() - 1);
}

std::int64_t WindowsHost::readAt(FileId file, std::int64_t offset, void* data, std::size_t size) {
  if (!isOpen(file) || offset < 0) return -1;
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xffffffffu);
  position.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
  DWORD got = 0;
  if (ReadFile(handles_[static_cast<std::size_t>(file)], data, chunk, &got, &position)) return got;
  // A read that starts past the end is the end of the file, not an error.
  return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
}

}  // namespace

Host& systemHost() {
  static WindowsHost host;
  return host;
}

}  // namespace debrief::host
