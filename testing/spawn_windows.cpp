// Process runner on Windows: CreateProcessW with the streams on inherited files or pipe ends.
#include <windows.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "process.hpp"
#include "run_program.hpp"

namespace kittest {
namespace {

using detail::Clock;

// Owns one kernel handle.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  // The source is left null, which reset skips, so the handle is closed once, by its new owner.
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    // The swap hands the old handle to the moved-from object, which closes it when it is destroyed
    // or reset.
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~Handle() { reset(); }
  HANDLE get() const { return handle_; }
  void reset() {
    // Both null and INVALID_HANDLE_VALUE count as no handle, because the Windows calls differ in
    // which one they use for failure.
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

[[noreturn]] void throwLastError(const std::string& what, DWORD error = GetLastError()) {
  throw std::runtime_error(what + ": Windows error " + std::to_string(error));
}

std::wstring wideFromUtf8(const std::string& text) {
  // MultiByteToWideChar fails on a length of zero, so empty text is answered here. Otherwise the
  // first call measures and the second converts into a string of exactly that length.
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

// One argument as the C runtime's command-line parser splits it back out: quotes around it when
// needed, backslashes doubled only where they come before a quote.
std::wstring quoted(const std::wstring& arg) {
  // An empty argument needs quotes too, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring text = L"\"";
  for (auto it = arg.begin();; ++it) {
    std::size_t backslashes = 0;
    for (; it != arg.end() && *it == L'\\'; ++it) ++backslashes;
    if (it == arg.end()) {
      text.append(backslashes * 2, L'\\');
      break;
    }
    // Before a quote inside the argument the run is doubled and one more backslash escapes the
    // quote: one backslash and a quote become three and the quote. Before any other character the
    // run stays as it is.
    text.append(*it == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    text.push_back(*it);
  }
  return text + L"\"";
}

// The build passes the program as a host path; under wine the host's root is drive Z:.
std::filesystem::path programPath(const std::filesystem::path& program) {
#ifdef KIT_HOST_ROOT_DRIVE
  // Only a path that is rooted but has no drive is changed: with drive Z:, /tmp/a.exe becomes
  // Z:\tmp\a.exe. The empty wide literal makes the macro's literal wide as well.
  if (program.has_root_directory() && !program.has_root_name()) {
    std::wstring drive = L"" KIT_HOST_ROOT_DRIVE;
    return std::filesystem::path(drive + program.wstring()).make_preferred();
  }
#endif
  return program;
}

// Writing empties an existing file, while reading requires one. The handle is not inheritable yet;
// the WindowsProcess constructor changes that just before it starts the child.
Handle openFile(const std::filesystem::path& path, bool forWriting) {
  HANDLE handle =
      CreateFileW(path.c_str(), forWriting ? GENERIC_WRITE : GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  forWriting ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throwLastError("cannot open " + pathText(path));
  return Handle(handle);
}

struct Pipe {
  Handle readEnd;
  Handle writeEnd;
};

Pipe makePipe() {
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  // Null security attributes make both ends non-inheritable, so the test's own end never reaches a
  // child.
  if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0)) throwLastError("CreatePipe");
  return {Handle(readEnd), Handle(writeEnd)};
}

// The early-quitting reader: takes up to `limit` bytes, then closes its end.
void readThenQuit(Handle from, std::size_t limit, std::string& caught) {
  char buffer[65536];
  while (caught.size() < limit) {
    // Asking for no more than what remains keeps the total within the limit: with 100000, a full
    // first read of 65536 leaves 34464.
    DWORD want = static_cast<DWORD>(std::min(sizeof buffer, limit - caught.size()));
    DWORD got = 0;
    // ReadFile fails once the last write end is closed and the pipe is drained, which is the
    // normal end of the output.
    if (!ReadFile(from.get(), buffer, want, &got, nullptr) || got == 0) break;
    caught.append(buffer, got);
  }
}

std::wstring commandLine(const std::vector<std::string>& words) {
  std::wstring line;
  // quoted never returns an empty string, so an empty line means the first word, which gets no
  // space before it.
  for (const auto& word : words) line += (line.empty() ? L"" : L" ") + quoted(wideFromUtf8(word));
  return line;
}

// A child started with CreateProcessW; its handle stays open until it has been waited for.
class WindowsProcess final : public detail::Process {
 public:
  WindowsProcess(const RunRequest& request, const detail::StreamFiles& files,
                 Clock::time_point deadline, detail::PipeReaders& readers);
  std::optional<int> wait(Clock::time_point deadline) override;
  void kill() override {
    // After a successful wait the handle is null and this does nothing. Otherwise the child ends
    // with exit status 1, and wait must still be called to collect it.
    if (process_.get() != nullptr) TerminateProcess(process_.get(), 1);
  }
  bool feed(std::string_view bytes) override;
  void closeInput() override { inputPipe_.reset(); }

 private:
  HANDLE connectInput(std::vector<Handle>& childEnds);
  HANDLE connectOutput(std::vector<Handle>& childEnds, Stream mode, bool output);

  const RunRequest& request_;
  const detail::StreamFiles& files_;
  // The reader threads write into its strings by reference, so it must stay in place until they
  // have been joined.
  detail::PipeReaders& readers_;
  Handle process_;
  Handle inputPipe_;  // the test's end of a Pipe input
};

// The returned handle is borrowed: childEnds owns it, and it is valid until the constructor clears
// that vector. Null stands for a closed stream.
HANDLE WindowsProcess::connectInput(std::vector<Handle>& childEnds) {
  if (request_.inputMode == Stream::Closed) return nullptr;
  if (request_.inputMode == Stream::File) {
    childEnds.push_back(openFile(files_.input, false));
  } else {
    Pipe pipe = makePipe();
    inputPipe_ = std::move(pipe.writeEnd);
    childEnds.push_back(std::move(pipe.readEnd));
  }
  return childEnds.back().get();
}

HANDLE WindowsProcess::connectOutput(std::vector<Handle>& childEnds, Stream mode, bool output) {
  if (mode == Stream::Closed) return nullptr;
  if (mode == Stream::File) {
    childEnds.push_back(openFile(output ? files_.output : files_.error, true));
  } else {
    // The reader starts before the child exists and simply blocks. It ends at its limit or when
    // the last write end closes, which is why the constructor must drop the parent's copy.
    Pipe pipe = makePipe();
    (output ? readers_.outThread : readers_.errThread) =
        std::thread(readThenQuit, std::move(pipe.readEnd), request_.pipeReadLimit,
                    std::ref(output ? readers_.out : readers_.err));
    childEnds.push_back(std::move(pipe.writeEnd));
  }
  return childEnds.back().get();
}

WindowsProcess::WindowsProcess(const RunRequest& request, const detail::StreamFiles& files,
                               Clock::time_point, detail::PipeReaders& readers)
    : request_(request), files_(files), readers_(readers) {
  std::vector<Handle> childEnds;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = connectInput(childEnds);
  startup.hStdOutput = connectOutput(childEnds, request_.outputMode, true);
  // Merged errors share the output's handle, so a closed output closes both.
  startup.hStdError = request_.mergeErrors ? startup.hStdOutput
                                           : connectOutput(childEnds, request_.errorMode, false);
  const std::filesystem::path program = programPath(request_.program);
  // CreateProcessW may write into the command line, so it needs a modifiable buffer of its own.
  std::wstring line = commandLine(detail::commandWords(request_, pathText(program)));
  // Without words before it the program is started by its path, not looked up.
  const bool direct = request_.prefix.empty() && request_.runner.empty();
  const std::wstring directory = request_.workingDirectory.wstring();
  PROCESS_INFORMATION started{};
  // The child's ends are inheritable only while it is created, so that a child started at the
  // same time from another thread cannot take them too and keep a pipe from ending.
  static std::mutex starting;
  std::lock_guard<std::mutex> lock(starting);
  for (const Handle& end : childEnds) {
    SetHandleInformation(end.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  // Inheritance must be on for the child to receive its stream handles. With a null program name
  // Windows takes the first word of the line and looks it up; a null directory means the parent's
  // current one.
  BOOL created =
      CreateProcessW(direct ? program.c_str() : nullptr, line.data(), nullptr, nullptr, TRUE, 0,
                     nullptr, directory.empty() ? nullptr : directory.c_str(), &startup, &started);
  // Read before the handles are closed, since those calls may replace the error code.
  DWORD error = GetLastError();
  // Closing happens while the lock is still held, so no other start here sees these handles
  // inheritable. It also leaves the child's side as the holder of the write ends, so that readers
  // see the end of the output.
  childEnds.clear();
  if (!created) throwLastError("cannot start " + pathText(program), error);
  process_ = Handle(started.hProcess);
  CloseHandle(started.hThread);
}

// Returns nothing when the deadline passes and keeps the handle, so the caller can kill the child
// and wait again. Once the exit code has been collected, a further call returns -1.
std::optional<int> WindowsProcess::wait(Clock::time_point deadline) {
  if (process_.get() == nullptr) return -1;
  DWORD timeout = INFINITE;
  if (deadline != Clock::time_point::max()) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    // Rounding up turns 0.4 ms into 1 instead of 0. A deadline already past gives 0, a plain
    // check, and the upper bound stays below INFINITE, which would mean waiting forever.
    timeout = static_cast<DWORD>(std::clamp<long long>(left.count(), 0, INFINITE - 1));
  }
  if (WaitForSingleObject(process_.get(), timeout) != WAIT_OBJECT_0) return std::nullopt;
  DWORD exitCode = 0;
  if (!GetExitCodeProcess(process_.get(), &exitCode)) throwLastError("GetExitCodeProcess");
  process_.reset();
  // Codes above the int range come out negative: 0xC0000005 is returned as -1073741819.
  return static_cast<int>(exitCode);
}

// Blocks while the pipe is full and the child does not read. Returns false without an open input
// pipe or when a write fails, in which case part of the bytes may already have been delivered.
bool WindowsProcess::feed(std::string_view bytes) {
  if (inputPipe_.get() == nullptr) return false;
  while (!bytes.empty()) {
    // The cap keeps the size within a DWORD: 100000 bytes go out as 65536 and then 34464.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 65536));
    DWORD done = 0;
    if (!WriteFile(inputPipe_.get(), bytes.data(), chunk, &done, nullptr)) return false;
    bytes.remove_prefix(done);
  }
  return true;
}

}  // namespace

std::unique_ptr<detail::Process> detail::spawn(const RunRequest& request, const StreamFiles& files,
                                               Clock::time_point deadline, PipeReaders& readers) {
  return std::make_unique<WindowsProcess>(request, files, deadline, readers);
}

}  // namespace kittest
