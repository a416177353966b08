// Process runner on POSIX: posix_spawn with the streams on files or pipes, a deadline per child.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

#include "process.hpp"
#include "run_program.hpp"

extern char** environ;

namespace kittest {
namespace {

using detail::Clock;

[[noreturn]] void throwError(const std::string& what, int error = errno) {
  throw std::runtime_error(what + ": " + std::strerror(error));
}

// Owns one file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Above the standard three, so that a test started with one of them closed cannot hand the child
// a descriptor that its own file actions would close or overwrite.
Fd aboveStandard(int fd, const std::string& what) {
  if (fd < 0) throwError(what);
  Fd owned(fd);
  if (fd > STDERR_FILENO) return owned;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) throwError(what);
  return Fd(moved);
}

Fd openFile(const std::filesystem::path& path, int flags) {
  return aboveStandard(open(path.c_str(), flags | O_CLOEXEC, 0644), "open " + pathText(path));
}

struct Pipe {
  Fd readEnd;
  Fd writeEnd;
};

Pipe makePipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throwError("pipe");
  Fd readEnd = aboveStandard(fds[0], "pipe");
  return {std::move(readEnd), aboveStandard(fds[1], "pipe")};
}

// Milliseconds left until the deadline, for poll: at least 0, rounded up.
int millisecondsUntil(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, 1 << 30));
}

// The early-quitting reader: takes up to `limit` bytes, then closes its end.
void readThenQuit(Fd fd, std::size_t limit, Clock::time_point deadline, std::string& caught) {
  char buffer[65536];
  while (caught.size() < limit) {
    pollfd ready{fd.get(), POLLIN, 0};
    int polled = poll(&ready, 1, millisecondsUntil(deadline));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    ssize_t got = read(fd.get(), buffer, std::min(sizeof buffer, limit - caught.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    caught.append(buffer, static_cast<std::size_t>(got));
  }
}

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }
  void dup2(int from, int to) { check(posix_spawn_file_actions_adddup2(&actions_, from, to)); }
  void close(int fd) { check(posix_spawn_file_actions_addclose(&actions_, fd)); }
  void chdir(const std::filesystem::path& dir) {
    check(posix_spawn_file_actions_addchdir_np(&actions_, dir.c_str()));
  }

 private:
  static void check(int error) {
    if (error != 0) throwError("posix_spawn_file_actions", error);
  }
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  // Default signal handling and an empty mask, whatever the test program set for itself, and a
  // process group of its own, so that a timeout ends whatever the child started too.
  SpawnAttributes() {
    posix_spawnattr_init(&attributes_);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    posix_spawnattr_setpgroup(&attributes_, 0);
    posix_spawnattr_setflags(
        &attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// A child spawned with posix_spawn, in a process group of its own.
class PosixProcess final : public detail::Process {
 public:
  PosixProcess(const RunRequest& request, const detail::StreamFiles& files,
               Clock::time_point deadline, detail::PipeReaders& readers);
  std::optional<int> wait(Clock::time_point deadline) override;
  void kill() override {
    if (pid_ >= 0) ::kill(-pid_, SIGKILL);
  }
  bool feed(std::string_view bytes) override;
  void closeInput() override { inputPipe_.reset(); }

 private:
  void connectStreams(FileActions& actions, std::vector<Fd>& childEnds);
  void connectOutput(FileActions& actions, std::vector<Fd>& childEnds, Stream mode, int target);
  bool waitForEnd(Clock::time_point deadline);
  int reap();

  const RunRequest& request_;
  const detail::StreamFiles& files_;
  Clock::time_point deadline_;
  detail::PipeReaders& readers_;
  pid_t pid_ = -1;
  Fd exitNotice_;  // a pidfd, readable once the child has ended; none on older kernels
  Fd inputPipe_;   // the test's end of a Pipe input
};

void PosixProcess::connectOutput(FileActions& actions, std::vector<Fd>& childEnds, Stream mode,
                                 int target) {
  if (mode == Stream::Closed) {
    actions.close(target);
    return;
  }
  const auto& path = target == STDOUT_FILENO ? files_.output : files_.error;
  if (mode == Stream::File) {
    childEnds.push_back(openFile(path, O_WRONLY | O_CREAT | O_TRUNC));
  } else {
    Pipe pipe = makePipe();
    std::string& caught = target == STDOUT_FILENO ? readers_.out : readers_.err;
    std::thread& reader = target == STDOUT_FILENO ? readers_.outThread : readers_.errThread;
    reader = std::thread(readThenQuit, std::move(pipe.readEnd), request_.pipeReadLimit, deadline_,
                         std::ref(caught));
    childEnds.push_back(std::move(pipe.writeEnd));
  }
  actions.dup2(childEnds.back().get(), target);
}

void PosixProcess::connectStreams(FileActions& actions, std::vector<Fd>& childEnds) {
  if (request_.inputMode == Stream::Closed) {
    actions.close(STDIN_FILENO);
  } else if (request_.inputMode == Stream::File) {
    childEnds.push_back(openFile(files_.input, O_RDONLY));
    actions.dup2(childEnds.back().get(), STDIN_FILENO);
  } else {
    Pipe pipe = makePipe();
    inputPipe_ = std::move(pipe.writeEnd);
    childEnds.push_back(std::move(pipe.readEnd));
    actions.dup2(childEnds.back().get(), STDIN_FILENO);
  }
  connectOutput(actions, childEnds, request_.outputMode, STDOUT_FILENO);
  if (!request_.mergeErrors) {
    connectOutput(actions, childEnds, request_.errorMode, STDERR_FILENO);
  } else if (request_.outputMode == Stream::Closed) {
    actions.close(STDERR_FILENO);
  } else {
    // One open file (or pipe) for both: writes land in the order made, as on a console.
    actions.dup2(STDOUT_FILENO, STDERR_FILENO);
  }
}

PosixProcess::PosixProcess(const RunRequest& request, const detail::StreamFiles& files,
                           Clock::time_point deadline, detail::PipeReaders& readers)
    : request_(request), files_(files), deadline_(deadline), readers_(readers) {
  FileActions actions;
  std::vector<Fd> childEnds;  // the parent's copies close once the child holds its own
  connectStreams(actions, childEnds);
  if (!request.workingDirectory.empty()) actions.chdir(request.workingDirectory);
  std::vector<std::string> words = detail::commandWords(request, request.program.string());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  SpawnAttributes attributes;
  int error = posix_spawnp(&pid_, argv[0], actions.get(), attributes.get(), argv.data(), environ);
  if (error != 0) {
    pid_ = -1;
    throwError("cannot start " + words.front(), error);
  }
#ifdef SYS_pidfd_open
  exitNotice_ = Fd(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)));
#endif
}

// Waits until the child ends or the deadline passes; false at the deadline.
bool PosixProcess::waitForEnd(Clock::time_point deadline) {
  if (exitNotice_.get() >= 0) {
    for (;;) {
      pollfd ended{exitNotice_.get(), POLLIN, 0};
      int polled = poll(&ended, 1, millisecondsUntil(deadline));
      if (polled > 0) return true;
      if (polled == 0) return false;
      if (errno != EINTR) break;
    }
  }
  for (auto pause = std::chrono::milliseconds(1); Clock::now() < deadline;) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid_) {
      return true;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  return false;
}

int PosixProcess::reap() {
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

std::optional<int> PosixProcess::wait(Clock::time_point deadline) {
  if (pid_ < 0) return -1;
  if (deadline != Clock::time_point::max() && !waitForEnd(deadline)) return std::nullopt;
  return reap();
}

bool PosixProcess::feed(std::string_view bytes) {
  int fd = inputPipe_.get();
  if (fd < 0) return false;
  // A child that has gone must not end the test by SIGPIPE: block it for this thread, and take
  // back the one that a broken pipe raises.
  sigset_t pipeSignal, previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  bool whole = true;
  while (!bytes.empty()) {
    ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      if (errno == EPIPE) {
        const timespec now{};
        sigtimedwait(&pipeSignal, nullptr, &now);
      }
      whole = false;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return whole;
}

}  // namespace

std::unique_ptr<detail::Process> detail::spawn(const RunRequest& request, const StreamFiles& files,
                                               Clock::time_point deadline, PipeReaders& readers) {
  return std::make_unique<PosixProcess>(request, files, deadline, readers);
}

}  // namespace kittest
