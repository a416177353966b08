// POSIX process runner: fork, exec, and pump the three pipes with poll so no pipe can fill up.
#include "run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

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
  dup2(err.writeEnd, STDERR_FILENO);
  int failure = 0;
  if (!request.workingDirectory.empty() && chdir(request.workingDirectory.c_str()) != 0) {
    failure = errno;
  } else {
    std::vector<char*> argv;
    std::string program = request.program.string();
    argv.push_back(program.data());
    std::vector<std::string> args = request.args;
    for (auto& arg : args) argv.push_back(arg.data());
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
    throw std::runtime_error("cannot start " + request.program.string() + ": " + std::strerror(startError));
  }
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.exitStatus = 128 + WTERMSIG(status);
  return result;
}

std::string describeCommand(const RunRequest& request) {
  std::string text = "cd '" + request.workingDirectory.string() + "' && '" + request.program.string() + "'";
  for (const auto& arg : request.args) text += " '" + arg + "'";
  if (!request.input.empty()) text += " (" + std::to_string(request.input.size()) + " bytes of input)";
  return text;
}

}  // namespace kittest
