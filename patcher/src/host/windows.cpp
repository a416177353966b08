// The patch run's host on Windows: wide paths, the UTF-8 console, the journal's lock.
#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <malloc.h>
#include <shellapi.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <new>
#include <utility>

#include "host/host.hpp"

namespace patcher::host {
namespace {

// This limits both the name's bytes and the wide buffer. UTF-8 needs at least one byte for each
// UTF-16 unit, so a name within the limit fits once converted.
constexpr std::size_t longestPath = 32767;

// A UTF-8 name as the wide calls take it, ended by a zero; null when it cannot be converted.
class WidePath {
 public:
  explicit WidePath(std::string_view name) {
    // The cut keeps the cast to int in range; a name that was cut is still refused below, by its
    // full size.
    const int size = static_cast<int>(std::min(name.size(), longestPath));
    // MultiByteToWideChar fails on a size of zero, so an empty name skips it and becomes an empty
    // wide string.
    const int length = name.empty()
                           ? 0
                           : MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), size,
                                                 text_.data(), longestPath);
    valid_ = name.size() <= longestPath && (name.empty() || length > 0);
    // The call was given an explicit size and so adds no ending zero. A failed conversion puts the
    // zero at index 0.
    text_[valid_ ? static_cast<std::size_t>(length) : 0] = L'\0';
  }
  const wchar_t* get() const { return valid_ ? text_.data() : nullptr; }

 private:
  // 32768 wide characters of two bytes make 64 KiB, which each WidePath on the stack takes up.
  std::array<wchar_t, longestPath + 1> text_;
  bool valid_ = false;
};

// One call moves at most a DWORD's worth; a gibibyte keeps well inside it.
DWORD chunkOf(std::size_t size) {
  // A larger request is cut, not refused: readAt asked for 3 GiB moves at most 1 GiB and returns
  // that count, so callers must go by the count.
  return size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
}

// Splits the offset into its low and high 32 bits: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
OVERLAPPED positionAt(std::int64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xffffffffu);
  position.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  return position;
}

// Writes everything or gives up at the first error; a console that went away is ignored.
void writeAll(HANDLE stream, const char* data, std::size_t size) {
  // GetStdHandle gives null when the program has no such stream, and INVALID_HANDLE_VALUE on an
  // error.
  if (stream == nullptr || stream == INVALID_HANDLE_VALUE) return;
  while (size > 0) {
    DWORD put = 0;
    // A write that succeeds with nothing written must also end the loop, or it would spin with
    // size unchanged.
    if (!WriteFile(stream, data, chunkOf(size), &put, nullptr) || put == 0) return;
    data += put;
    size -= put;
  }
}

// A FileId here is an index into files_, not a system handle; openFile fills a slot, handle looks
// it up and close frees it.
class WindowsHost final : public Host {
 public:
  WindowsHost();
  ~WindowsHost();

  void* allocate(std::size_t size, std::size_t alignment) override {
    // Size zero asks for one byte, so that null can only mean failure. The block must go back
    // through _aligned_free, not free.
    return _aligned_malloc(size == 0 ? 1 : size, alignment);
  }
  void release(void* block) override { _aligned_free(block); }
  bool arguments(std::span<const std::string_view>& out) override;
  void writeOutput(std::string_view text) override;
  void flushOutput() override;
  void writeError(std::string_view text) override;
  int readInput() override;
  FileId openRead(std::string_view name) override {
    return openFile(name, GENERIC_READ, OPEN_EXISTING);
  }
  FileId openUpdate(std::string_view name) override {
    return openFile(name, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
  }
  std::int64_t read(FileId file, void* data, std::size_t size) override;
  std::int64_t readAt(FileId file, std::int64_t offset, void* data, std::size_t size) override;
  std::int64_t writeAt(FileId file, std::int64_t offset, const void* data,
                       std::size_t size) override;
  std::int64_t size(FileId file) override;
  bool truncate(FileId file, std::int64_t size) override;
  SyncResult sync(FileId file) override;
  FileKind kind(FileId file) override;
  bool close(FileId file) override;
  bool findFixedName(std::string_view name, FoundName& found) override;
  LockResult lockJournal(bool wait) override;
  LocalTime localTime() override;

 private:
  FileId openFile(std::string_view name, DWORD access, DWORD disposition);
  HANDLE handle(FileId file) const;

  // INVALID_HANDLE_VALUE marks a free slot. With all 16 in use, a further open gives noFile.
  std::array<HANDLE, 16> files_;
  // Start of one block holding both the views and their text; spans given out by arguments stay
  // valid until the destructor releases it.
  std::string_view* argViews_ = nullptr;
  std::size_t argCount_ = 0;
  std::array<char, 4096> output_;
  std::size_t pending_ = 0;
  bool inputEnded_ = false;
  UINT consoleCodePage_ = 0;  // the console's own, to give back at the end
  HANDLE lock_ = nullptr;
  // Checked before waiting: a thread that owns a mutex may take it again, which would only raise
  // its count.
  bool locked_ = false;
};

WindowsHost::WindowsHost() {
  files_.fill(INVALID_HANDLE_VALUE);
  // Names are written as UTF-8 bytes; a console in its OEM code page would show them garbled.
  const UINT current = GetConsoleOutputCP();
  // Zero means there is no console. The old code page is kept only when the switch worked, so the
  // destructor restores only what was changed.
  if (current != 0 && current != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
    consoleCodePage_ = current;
  }
}

WindowsHost::~WindowsHost() {
  // The held text is UTF-8, so it must go out before the console gets its old code page back.
  flushOutput();
  if (consoleCodePage_ != 0) SetConsoleOutputCP(consoleCodePage_);
  release(argViews_);
}

// The first call measures the arguments, then converts them into one block; later calls return the
// same views. For "a" and "bc" the text takes 2 + 3 = 5 bytes with ending zeros, placed after
// three views' worth of space.
bool WindowsHost::arguments(std::span<const std::string_view>& out) {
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
    // A length of -1 converts up to and including the ending zero, so the sum has room for every
    // terminator.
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
      // The count includes the ending zero, which the view leaves out: "bc" uses 3 bytes and gives
      // a view of 2.
      new (argViews_ + i) std::string_view(text, used - 1);
      text += used;
      bytes -= used;
    }
    argCount_ = args;
    out = {argViews_, argCount_};
  }
  // Needed whether or not the block was had; the views point into the copied text, not into this
  // list.
  LocalFree(wide);
  return block != nullptr;
}

// "\n" goes out as CR LF, as the console and redirected text expect on this host.
void WindowsHost::writeOutput(std::string_view text) {
  for (char c : text) {
    // Room for two bytes is kept because a "\n" becomes two; the flush comes once 4095 bytes are
    // held.
    if (pending_ + 2 > output_.size()) flushOutput();
    if (c == '\n') output_[pending_++] = '\r';
    output_[pending_++] = c;
  }
}

void WindowsHost::flushOutput() {
  writeAll(GetStdHandle(STD_OUTPUT_HANDLE), output_.data(), pending_);
  // Reset even when the write failed, so text that could not be written is dropped and not tried
  // again.
  pending_ = 0;
}

void WindowsHost::writeError(std::string_view text) {
  std::array<char, 512> piece;
  std::size_t used = 0;
  const HANDLE stream = GetStdHandle(STD_ERROR_HANDLE);
  for (char c : text) {
    // std::exchange passes the old count to writeAll and sets used to zero for the next piece.
    if (used + 2 > piece.size()) writeAll(stream, piece.data(), std::exchange(used, 0));
    if (c == '\n') piece[used++] = '\r';
    piece[used++] = c;
  }
  writeAll(stream, piece.data(), used);
}

int WindowsHost::readInput() {
  unsigned char byte = 0;
  DWORD got = 0;
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (inputEnded_ || input == nullptr || input == INVALID_HANDLE_VALUE) return -1;
  // A Ctrl-Z ends text input here, typed or piped.
  if (!ReadFile(input, &byte, 1, &got, nullptr) || got != 1 || byte == 26) {
    // Remembered because a console can deliver more bytes after a Ctrl-Z; later calls keep
    // returning -1.
    inputEnded_ = true;
    return -1;
  }
  return byte;
}

FileId WindowsHost::openFile(std::string_view name, DWORD access, DWORD disposition) {
  // The lowest free slot is taken, so a FileId is reused after close and an old copy of it may
  // then name another file.
  const auto slot = std::find(files_.begin(), files_.end(), INVALID_HANDLE_VALUE);
  const WidePath path(name);
  // Checked before CreateFileW, so a full table neither creates a file nor leaves a handle without
  // a slot.
  if (slot == files_.end() || path.get() == nullptr) return noFile;
  const HANDLE file =
      CreateFileW(path.get(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return noFile;
  *slot = file;
  return static_cast<FileId>(slot - files_.begin());
}

HANDLE WindowsHost::handle(FileId file) const {
  // noFile and other numbers out of range become the invalid handle, on which the system calls
  // report an error.
  if (file < 0 || static_cast<std::size_t>(file) >= files_.size()) return INVALID_HANDLE_VALUE;
  return files_[static_cast<std::size_t>(file)];
}

std::int64_t WindowsHost::read(FileId file, void* data, std::size_t size) {
  DWORD got = 0;
  if (ReadFile(handle(file), data, chunkOf(size), &got, nullptr)) return got;
  const DWORD error = GetLastError();
  // A pipe whose writer has closed reports ERROR_BROKEN_PIPE, which is the end of the data and not
  // a failure.
  return error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE ? 0 : -1;
}

std::int64_t WindowsHost::readAt(FileId file, std::int64_t offset, void* data, std::size_t size) {
  OVERLAPPED position = positionAt(offset);
  DWORD got = 0;
  if (ReadFile(handle(file), data, chunkOf(size), &got, &position)) return got;
  // With an explicit offset, a read starting at or past the end fails with ERROR_HANDLE_EOF
  // instead of succeeding with zero bytes.
  return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
}

std::int64_t WindowsHost::writeAt(FileId file, std::int64_t offset, const void* data,
                                  std::size_t size) {
  OVERLAPPED position = positionAt(offset);
  DWORD put = 0;
  if (WriteFile(handle(file), data, chunkOf(size), &put, &position)) return put;
  return -1;
}

std::int64_t WindowsHost::size(FileId file) {
  LARGE_INTEGER size{};
  return GetFileSizeEx(handle(file), &size) ? size.QuadPart : -1;
}

bool WindowsHost::truncate(FileId file, std::int64_t size) {
  LARGE_INTEGER end{};
  end.QuadPart = size;
  // SetEndOfFile cuts at the file's position, so that is moved first and stays at size afterwards,
  // where the next read would start.
  return SetFilePointerEx(handle(file), end, nullptr, FILE_BEGIN) && SetEndOfFile(handle(file));
}

SyncResult WindowsHost::sync(FileId file) {
  // FlushFileBuffers needs write access, so a file from openRead gives Failed.
  if (FlushFileBuffers(handle(file))) return SyncResult::Done;
  return GetLastError() == ERROR_INVALID_FUNCTION ? SyncResult::NotSupported : SyncResult::Failed;
}

FileKind WindowsHost::kind(FileId file) {
  switch (GetFileType(handle(file))) {
    case FILE_TYPE_DISK: return FileKind::Regular;
    // This value stands both for an odd kind of file and for a failed call; only the last error
    // tells them apart.
    case FILE_TYPE_UNKNOWN: return GetLastError() == NO_ERROR ? FileKind::Other : FileKind::Unknown;
    default: return FileKind::Other;
  }
}

bool WindowsHost::close(FileId file) {
  const HANDLE open = handle(file);
  if (open == INVALID_HANDLE_VALUE) return false;
  // The slot is freed before the handle is closed, so it can be used again even if the close
  // reports an error; closing the same id twice gives false.
  files_[static_cast<std::size_t>(file)] = INVALID_HANDLE_VALUE;
  return CloseHandle(open) != 0;
}

// Names are compared without case here, so the name itself finds any variant that exists.
bool WindowsHost::findFixedName(std::string_view name, FoundName& found) {
  // The disk is not asked; false means only that the name is over 259 bytes, and found is then
  // unchanged.
  if (name.size() >= found.text.size()) return false;
  std::copy(name.begin(), name.end(), found.text.begin());
  found.length = name.size();
  return true;
}

LockResult WindowsHost::lockJournal(bool wait) {
  if (locked_) return LockResult::Held;
  // Made once and kept, so a call that waits after a Busy uses the same mutex. Opening a directory
  // needs FILE_FLAG_BACKUP_SEMANTICS.
  if (lock_ == nullptr) {
    // Mutex names cannot hold a backslash, so the directory is named by its volume and index.
    const HANDLE directory = CreateFileW(
        L".", FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (directory == INVALID_HANDLE_VALUE) return LockResult::Unsupported;
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = GetFileInformationByHandle(directory, &information) != 0;
    CloseHandle(directory);
    if (!known) return LockResult::Unsupported;
    // The name takes 22 + 8 + 1 + 16 = 47 characters, so it fits with its ending zero.
    std::array<wchar_t, 64> name{};
    std::swprintf(name.data(), name.size(), L"Local\\patcher-journal-%08lx-%08lx%08lx",
                  information.dwVolumeSerialNumber, information.nFileIndexHigh,
                  information.nFileIndexLow);
    // FALSE asks for no ownership at creation: the mutex may already exist, and the wait below
    // takes it in both cases.
    lock_ = CreateMutexW(nullptr, FALSE, name.data());
    if (lock_ == nullptr) return LockResult::Unsupported;
  }
  // A run that ended without letting go leaves the mutex abandoned: it is ours then.
  switch (WaitForSingleObject(lock_, wait ? INFINITE : 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED: locked_ = true; return LockResult::Held;
    case WAIT_TIMEOUT: return LockResult::Busy;
    default: return LockResult::Unsupported;
  }
}

LocalTime WindowsHost::localTime() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  // SYSTEMTIME already counts months from 1 and weekdays from Sunday as 0, so nothing is adjusted.
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wDayOfWeek};
}

}  // namespace

// The arguments are ignored because WindowsHost reads the command line from the system. The static
// host is destroyed at a normal exit, which writes the output still held.
Host& systemHost(int, char**) {
  static WindowsHost host;
  return host;
}

}  // namespace patcher::host
