// Process runner for the end-to-end tests: the three pipes are pumped concurrently, so no pipe
// can fill up and stall the program (poll on POSIX, one thread per pipe on Windows).
#include "run_program.hpp"

#include <algorithm>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>

#include <thread>

namespace kittest {
namespace {

// Owns one kernel handle; closes it when it goes out of scope or is reset.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  HANDLE get() const { return handle_; }
  void reset(HANDLE handle = nullptr) {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

[[noreturn]] void throwLastError(const std::string& what) {
  throw std::runtime_error(what + ": Windows error " + std::to_string(GetLastError()));
}

std::wstring wideFromUtf8(const std::string& text) {
  if (text.empty()) return {};
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

// One argument as the C runtime's command-line parser splits it back out: quotes around it when
// needed, backslashes doubled only where they come before a quote.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring text = L"\"";
  for (auto it = arg.begin();; ++it) {
    std::size_t backslashes = 0;
    for (; it != arg.end() && *it == L'\\'; ++it) ++backslashes;
    if (it == arg.end()) {
      text.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') text.append(backslashes * 2 + 1, L'\\');
    else text.append(backslashes, L'\\');
    text.push_back(*it);
  }
  return text + L"\"";
}

// The build passes the program as a host path; under wine the host's root is drive Z:.
std::filesystem::path programPath(const std::filesystem::path& program) {
#ifdef KIT_HOST_ROOT_DRIVE
  if (program.has_root_directory() && !program.has_root_name()) {
    return std::filesystem::path(std::wstring(L"" KIT_HOST_ROOT_DRIVE) + program.wstring()).make_preferred();
  }
#endif
  return program;
}

struct Pipe {
  Handle readEnd;
  Handle writeEnd;
};

// A pipe whose childEnd alone is inherited by the child.
void makePipe(Pipe& pipe, bool childReads) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) throwLastError("CreatePipe");
  pipe.readEnd.reset(readEnd);
  pipe.writeEnd.reset(writeEnd);
  HANDLE parentEnd = childReads ? writeEnd : readEnd;
  if (!SetHandleInformation(parentEnd, HANDLE_FLAG_INHERIT, 0)) throwLastError("SetHandleInformation");
}

void drain(HANDLE from, std::string& sink) {
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0) sink.append(buffer, got);
}

// Writes all input, then closes the pipe so the program sees the end of its input.
void feed(Handle& to, const std::string& input) {
  std::size_t written = 0;
  while (written < input.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(input.size() - written, 65536));
    DWORD done = 0;
    if (!WriteFile(to.get(), input.data() + written, chunk, &done, nullptr)) break;
    written += done;
  }
  to.reset();
}

}  // namespace

RunResult runProgram(const RunRequest& request) {
  Pipe in, out, err;
  makePipe(in, true);
  makePipe(out, false);
  makePipe(err, false);

  std::filesystem::path program = programPath(request.program);
  std::wstring commandLine = quoted(program.wstring());
  for (const auto& arg : request.args) commandLine += L" " + quoted(wideFromUtf8(arg));
  std::wstring directory = request.workingDirectory.wstring();

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in.readEnd.get();
  startup.hStdOutput = out.writeEnd.get();
  startup.hStdError = request.mergeErrors ? out.writeEnd.get() : err.writeEnd.get();
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      directory.empty() ? nullptr : directory.c_str(), &startup, &process)) {
    throwLastError("cannot start " + pathText(program));
  }
  Handle processHandle(process.hProcess);
  Handle threadHandle(process.hThread);
  // Only the child may hold these ends, or the pipes would never report their end.
  in.readEnd.reset();
  out.writeEnd.reset();
  err.writeEnd.reset();

  RunResult result;
  std::thread writer(feed, std::ref(in.writeEnd), std::cref(request.input));
  std::thread errorReader(drain, err.readEnd.get(), std::ref(result.err));
  drain(out.readEnd.get(), result.out);
  errorReader.join();
  writer.join();

  WaitForSingleObject(processHandle.get(), INFINITE);
  DWORD exitCode = 0;
  if (!GetExitCodeProcess(processHandle.get(), &exitCode)) throwLastError("GetExitCodeProcess");
  result.exitStatus = static_cast<int>(exitCode);
  return result;
}

}  // namespace kittest

#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kittest {
namespace {

struct Pipe {
  int readEnd = -1;
  int writeEnd = -1;
};

Pipe makePipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  return {fds[0], fds[1]};
}

void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

[[noreturn]] void execChild(const RunRequest& request, Pipe& in, Pipe& out, Pipe& err, int reportFd) {
  dup2(in.readEnd, STDIN_FILENO);
  dup2(out.writeEnd, STDOUT_FILENO);
  dup2(request.mergeErrors ? out.writeEnd : err.writeEnd, STDERR_FILENO);
  int failure = 0;
  if (!request.workingDirectory.empty() && chdir(request.workingDirectory.c_str()) != 0) {
    failure = errno;
  } else {
    std::vector<std::string> words = programRunner();
    words.push_back(request.program.string());
    words.insert(words.end(), request.args.begin(), request.args.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    const std::string program = words.front();
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    failure = errno;
  }
  // The close-on-exec pipe tells the parent why the program never started.
  ssize_t ignored = write(reportFd, &failure, sizeof failure);
  (void)ignored;
  _exit(127);
}

}  // namespace

RunResult runProgram(const RunRequest& request) {
  Pipe in = makePipe(), out = makePipe(), err = makePipe(), report = makePipe();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) execChild(request, in, out, err, report.writeEnd);

  closeFd(in.readEnd);
  closeFd(out.writeEnd);
  closeFd(err.writeEnd);
  closeFd(report.writeEnd);

  int startError = 0;
  ssize_t got = read(report.readEnd, &startError, sizeof startError);
  closeFd(report.readEnd);

  // A child that exits early must not kill the test with SIGPIPE.
  struct sigaction ignorePipe {}, previous{};
  ignorePipe.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignorePipe, &previous);

  RunResult result;
  std::size_t written = 0;
  if (request.input.empty()) closeFd(in.writeEnd);
  char buffer[65536];
  while (out.readEnd >= 0 || err.readEnd >= 0) {
    pollfd fds[3];
    nfds_t count = 0;
    int* owners[3];
    std::string* sinks[3];
    if (in.writeEnd >= 0) { fds[count] = {in.writeEnd, POLLOUT, 0}; owners[count] = &in.writeEnd; sinks[count++] = nullptr; }
    if (out.readEnd >= 0) { fds[count] = {out.readEnd, POLLIN, 0}; owners[count] = &out.readEnd; sinks[count++] = &result.out; }
    if (err.readEnd >= 0) { fds[count] = {err.readEnd, POLLIN, 0}; owners[count] = &err.readEnd; sinks[count++] = &result.err; }
    if (poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (sinks[i] == nullptr) {
        ssize_t n = write(*owners[i], request.input.data() + written, request.input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        if (n < 0 || written == request.input.size()) closeFd(*owners[i]);
      } else {
        ssize_t n = read(*owners[i], buffer, sizeof buffer);
        if (n > 0) sinks[i]->append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR) closeFd(*owners[i]);
      }
    }
  }
  closeFd(in.writeEnd);
  sigaction(SIGPIPE, &previous, nullptr);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof startError)) {
    throw std::runtime_error("cannot start " + pathText(request.program) + ": " + std::strerror(startError));
  }
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.exitStatus = 128 + WTERMSIG(status);
  return result;
}

}  // namespace kittest

#endif

namespace kittest {

const std::vector<std::string>& programRunner() {
  static const std::vector<std::string> words{KIT_PROGRAM_RUNNER};
  return words;
}

std::filesystem::path pathFromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string pathText(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string describeCommand(const RunRequest& request) {
  std::string text = "cd '" + pathText(request.workingDirectory) + "' && '" + pathText(request.program) + "'";
  for (const auto& arg : request.args) text += " '" + arg + "'";
  if (!request.input.empty()) text += " (" + std::to_string(request.input.size()) + " bytes of input)";
  return text;
}

}  // namespace kittest
