// The kit's system on Windows: wide names, the UTF-8 console with CR LF line ends, positioned
// reads and writes on the file's own HANDLE, the journal's lock as a named mutex.
#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <malloc.h>
#include <shellapi.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <new>
#include <span>
#include <string_view>

#include "platform/system.hpp"
#include "platform/text.hpp"
#include "syscalls.hpp"

namespace platform {
namespace windows {

Syscalls systemCalls() {
  return {
      .createFile = ::CreateFileW,
      .readFile = ::ReadFile,
      .writeFile = ::WriteFile,
      .getFileSize = ::GetFileSizeEx,
      .getFileType = ::GetFileType,
      .setFileInformation = ::SetFileInformationByHandle,
      .flushFileBuffers = ::FlushFileBuffers,
      .closeHandle = ::CloseHandle,
      .getFileInformation = ::GetFileInformationByHandle,
      .createMutex = ::CreateMutexW,
      .waitForSingleObject = ::WaitForSingleObject,
      .getLocalTime = ::GetLocalTime,
  };
}

Syscalls syscalls = systemCalls();

}  // namespace windows

namespace {

using windows::syscalls;

// The longest name the wide calls take, in UTF-16 units; a UTF-8 name never has fewer bytes.
constexpr std::size_t longestName = 32767;

// A UTF-8 name as the wide calls take it, ended by a zero: every open and lookup goes through
// this one conversion. Not valid when the name is too long, holds a zero byte (which would cut
// it short) or is not UTF-8.
class WideName {
 public:
  explicit WideName(std::string_view name) {
    if (name.size() > longestName || name.find('\0') != std::string_view::npos) return;
    int length = 0;
    if (!name.empty()) {
      length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(),
                                   static_cast<int>(name.size()), text_.data(),
                                   static_cast<int>(longestName));
      if (length <= 0) return;
    }
    text_[static_cast<std::size_t>(length)] = L'\0';
    valid_ = true;
  }
  bool valid() const { return valid_; }
  const wchar_t* get() const { return text_.data(); }

 private:
  std::array<wchar_t, longestName + 1> text_;
  bool valid_ = false;
};

HANDLE nativeOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
std::intptr_t handleOf(HANDLE native) { return reinterpret_cast<std::intptr_t>(native); }

// One call moves at most a DWORD's worth; a gibibyte keeps well inside it.
DWORD chunkOf(std::size_t size) {
  return size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
}

OVERLAPPED positionAt(std::int64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xffffffffu);
  position.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  return position;
}

// A positioned call on a synchronous handle moves the file pointer past what it moved; reads
// and writes at an offset leave the position of the sequential reads alone, so it is put back.
class KeepPosition {
 public:
  explicit KeepPosition(HANDLE file) : file_(file) {
    kept_ = SetFilePointerEx(file_, LARGE_INTEGER{}, &at_, FILE_CURRENT) != 0;
  }
  ~KeepPosition() {
    if (kept_) SetFilePointerEx(file_, at_, nullptr, FILE_BEGIN);
  }
  KeepPosition(const KeepPosition&) = delete;
  KeepPosition& operator=(const KeepPosition&) = delete;

 private:
  HANDLE file_;
  LARGE_INTEGER at_{};
  bool kept_ = false;
};

// Writes everything to a standard stream or gives up at the first error; a console that went
// away is ignored.
void writeAll(DWORD which, const char* data, std::size_t size) {
  const HANDLE stream = GetStdHandle(which);
  if (stream == nullptr || stream == INVALID_HANDLE_VALUE) return;
  while (size > 0) {
    DWORD put = 0;
    if (!syscalls.writeFile(stream, data, chunkOf(size), &put, nullptr) || put == 0) return;
    data += put;
    size -= put;
  }
}

void writeOutputStream(const char* data, std::size_t size) {
  writeAll(STD_OUTPUT_HANDLE, data, size);
}
void writeErrorStream(const char* data, std::size_t size) {
  writeAll(STD_ERROR_HANDLE, data, size);
}

// Why CreateFileW failed, as the callers tell it.
Error openError(DWORD error, const WideName& name) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return Error::NotFound;
    case ERROR_ACCESS_DENIED: {
      // Without backup semantics a directory cannot be opened, and says so as access denied.
      const DWORD attributes = GetFileAttributesW(name.get());
      const bool directory =
          attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      return directory ? Error::IsDirectory : Error::Denied;
    }
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: return Error::Denied;
    default: return Error::Other;
  }
}

// An open handle, or why there is none.
struct NativeOpen {
  HANDLE file = INVALID_HANDLE_VALUE;
  Error error = Error::None;
  bool created = false;
};

NativeOpen openNative(std::string_view name, DWORD access, DWORD disposition) {
  const WideName wide(name);
  if (!wide.valid()) return {INVALID_HANDLE_VALUE, Error::BadName, false};
  const HANDLE file = syscalls.createFile(wide.get(), access,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {file, openError(GetLastError(), wide), false};
  // OPEN_ALWAYS says ERROR_ALREADY_EXISTS for a file that was there, nothing for a new one.
  const bool created = disposition == OPEN_ALWAYS && GetLastError() == ERROR_SUCCESS;
  // A device name (NUL, CON, COM1, LPT1, and with any extension) stands in every directory;
  // none of them is a file the kit reads or patches.
  if (syscalls.getFileType(file) == FILE_TYPE_CHAR) {
    syscalls.closeHandle(file);
    return {INVALID_HANDLE_VALUE, Error::IsDevice, false};
  }
  return {file, Error::None, created};
}

class WindowsSystem final : public System {
 public:
  WindowsSystem() {
    // Names are written as UTF-8 bytes; a console in its OEM code page would show them garbled.
    const UINT current = GetConsoleOutputCP();
    if (current != 0 && current != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
      consoleCodePage_ = current;
    }
  }
  ~WindowsSystem() {
    flushOutput();
    if (consoleCodePage_ != 0) SetConsoleOutputCP(consoleCodePage_);
    release(argViews_);
  }
  WindowsSystem(const WindowsSystem&) = delete;
  WindowsSystem& operator=(const WindowsSystem&) = delete;

  void* allocate(std::size_t size, std::size_t alignment) override {
    return _aligned_malloc(size == 0 ? 1 : size, alignment);
  }
  void release(void* block) override { _aligned_free(block); }

  void writeOutput(std::string_view text) override { output_.append(text, writeOutputStream); }
  void flushOutput() override { output_.flush(writeOutputStream); }
  void writeError(std::string_view text) override {
    // Gathered into pieces so that a short message goes out in one write.
    OutputBuffer<512> pieces(true);
    pieces.append(text, writeErrorStream);
    pieces.flush(writeErrorStream);
  }
  int readInput() override;

  bool arguments(std::span<const std::string_view>& out) override;

  Opened<File> openRead(std::string_view name) override {
    const NativeOpen opened = openNative(name, GENERIC_READ, OPEN_EXISTING);
    Opened<File> result;
    if (opened.error == Error::None) result.file = makeFile(handleOf(opened.file));
    result.error = opened.error;
    return result;
  }
  Opened<UpdateFile> openUpdate(std::string_view name) override {
    return update(openNative(name, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS));
  }
  Opened<UpdateFile> openExisting(std::string_view name) override {
    return update(openNative(name, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING));
  }

  // Names are compared without case here, so the name itself finds any variant that exists.
  bool findFixedName(std::string_view path, FoundName& found) override {
    return found.assign(path);
  }

  LockResult lockJournal(bool wait) override;

  LocalTime localTime() override {
    SYSTEMTIME now{};
    syscalls.getLocalTime(&now);
    return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wDayOfWeek};
  }

 protected:
  std::int64_t fileRead(std::intptr_t handle, void* data, std::size_t size) override;
  std::int64_t fileReadAt(std::intptr_t handle, std::int64_t offset, void* data,
                          std::size_t size) override;
  std::int64_t fileSize(std::intptr_t handle) override {
    LARGE_INTEGER size{};
    return syscalls.getFileSize(nativeOf(handle), &size) ? size.QuadPart : -1;
  }
  FileKind fileKind(std::intptr_t handle) override;
  bool fileClose(std::intptr_t handle) override {
    return syscalls.closeHandle(nativeOf(handle)) != 0;
  }

  std::int64_t fileWriteAt(std::intptr_t handle, std::int64_t offset, const void* data,
                           std::size_t size) override;
  bool fileTruncate(std::intptr_t handle, std::int64_t size) override {
    // Sets the end without moving the file pointer, as the sequential reads keep it.
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = size;
    return syscalls.setFileInformation(nativeOf(handle), FileEndOfFileInfo, &end, sizeof end) != 0;
  }
  SyncResult fileSync(std::intptr_t handle) override {
    if (syscalls.flushFileBuffers(nativeOf(handle))) return SyncResult::Done;
    return GetLastError() == ERROR_INVALID_FUNCTION ? SyncResult::NotSupported : SyncResult::Failed;
  }

 private:
  Opened<UpdateFile> update(const NativeOpen& opened) {
    Opened<UpdateFile> result;
    if (opened.error == Error::None) result.file = makeUpdateFile(handleOf(opened.file));
    result.error = opened.error;
    result.created = opened.created;
    return result;
  }

  OutputBuffer<4096> output_{true};
  std::string_view* argViews_ = nullptr;
  std::size_t argCount_ = 0;
  bool inputEnded_ = false;
  UINT consoleCodePage_ = 0;  // the console's own, to give back at the end
  HANDLE lock_ = nullptr;
  bool locked_ = false;
};

int WindowsSystem::readInput() {
  unsigned char byte = 0;
  DWORD got = 0;
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (inputEnded_ || input == nullptr || input == INVALID_HANDLE_VALUE) return -1;
  // A Ctrl-Z ends text input here, typed or piped.
  if (!syscalls.readFile(input, &byte, 1, &got, nullptr) || got != 1 || byte == 26) {
    inputEnded_ = true;
    return -1;
  }
  return byte;
}

bool WindowsSystem::arguments(std::span<const std::string_view>& out) {
  if (argViews_ != nullptr) {
    out = {argViews_, argCount_};
    return true;
  }
  // The narrow command line loses characters outside the code page; the wide one keeps them.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return false;
  const std::size_t args = count > 1 ? static_cast<std::size_t>(count - 1) : 0;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < args; ++i) {
    bytes += static_cast<std::size_t>(
        WideCharToMultiByte(CP_UTF8, 0, wide[i + 1], -1, nullptr, 0, nullptr, nullptr));
  }
  void* block = allocate(sizeof(std::string_view) * (args + 1) + bytes, alignof(std::string_view));
  if (block != nullptr) {
    argViews_ = static_cast<std::string_view*>(block);
    char* text = reinterpret_cast<char*>(argViews_ + args + 1);
    for (std::size_t i = 0; i < args; ++i) {
      const int length = WideCharToMultiByte(CP_UTF8, 0, wide[i + 1], -1, text,
                                             static_cast<int>(bytes), nullptr, nullptr);
      const std::size_t used = length > 0 ? static_cast<std::size_t>(length) : 1;
      if (length <= 0) text[0] = '\0';
      new (argViews_ + i) std::string_view(text, used - 1);
      text += used;
      bytes -= used;
    }
    argCount_ = args;
    out = {argViews_, argCount_};
  }
  LocalFree(wide);
  return block != nullptr;
}

std::int64_t WindowsSystem::fileRead(std::intptr_t handle, void* data, std::size_t size) {
  DWORD got = 0;
  if (syscalls.readFile(nativeOf(handle), data, chunkOf(size), &got, nullptr)) return got;
  const DWORD error = GetLastError();
  return error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE ? 0 : -1;
}

std::int64_t WindowsSystem::fileReadAt(std::intptr_t handle, std::int64_t offset, void* data,
                                       std::size_t size) {
  const KeepPosition keep(nativeOf(handle));
  OVERLAPPED position = positionAt(offset);
  DWORD got = 0;
  if (syscalls.readFile(nativeOf(handle), data, chunkOf(size), &got, &position)) return got;
  // A read that starts past the end is the end of the file, not an error.
  return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
}

std::int64_t WindowsSystem::fileWriteAt(std::intptr_t handle, std::int64_t offset, const void* data,
                                        std::size_t size) {
  const KeepPosition keep(nativeOf(handle));
  OVERLAPPED position = positionAt(offset);
  DWORD put = 0;
  if (syscalls.writeFile(nativeOf(handle), data, chunkOf(size), &put, &position)) return put;
  return -1;
}

FileKind WindowsSystem::fileKind(std::intptr_t handle) {
  // FILE_TYPE_UNKNOWN is also what a failed call gives; only the last error tells them apart.
  SetLastError(NO_ERROR);
  switch (syscalls.getFileType(nativeOf(handle))) {
    case FILE_TYPE_DISK: return FileKind::Regular;
    case FILE_TYPE_CHAR: return FileKind::Device;
    case FILE_TYPE_UNKNOWN: return GetLastError() == NO_ERROR ? FileKind::Other : FileKind::Unknown;
    default: return FileKind::Other;
  }
}

LockResult WindowsSystem::lockJournal(bool wait) {
  if (locked_) return LockResult::Held;
  if (lock_ == nullptr) {
    // Mutex names cannot hold a backslash, so the directory is named by its volume and index.
    const HANDLE directory = syscalls.createFile(
        L".", FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (directory == INVALID_HANDLE_VALUE) return LockResult::Unsupported;
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = syscalls.getFileInformation(directory, &information) != 0;
    syscalls.closeHandle(directory);
    if (!known) return LockResult::Unsupported;
    std::array<wchar_t, 64> name{};
    std::swprintf(name.data(), name.size(), L"Local\\patcher-journal-%08lx-%08lx%08lx",
                  information.dwVolumeSerialNumber, information.nFileIndexHigh,
                  information.nFileIndexLow);
    lock_ = syscalls.createMutex(nullptr, FALSE, name.data());
    if (lock_ == nullptr) return LockResult::Unsupported;
  }
  // A run that ended without letting go leaves the mutex abandoned: it is ours then.
  switch (syscalls.waitForSingleObject(lock_, wait ? INFINITE : 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED: locked_ = true; return LockResult::Held;
    case WAIT_TIMEOUT: return LockResult::Busy;
    default: return LockResult::Unsupported;
  }
}

// One object serves both programs: the one that only reads never asks for the rest.
WindowsSystem& windowsSystem() {
  static WindowsSystem system;
  return system;
}

}  // namespace

ReadSystem& readSystem(int, char**) { return windowsSystem(); }
System& system(int, char**) { return windowsSystem(); }

}  // namespace platform
