// A child for the process runner's own tests: does the actions named by its arguments, in order.
//   out TEXT | err TEXT      write TEXT to standard output / error (unbuffered)
//   flood N                  write N bytes to standard output; status 32 on a broken pipe
//   ignore-pipe-signal       a broken pipe is then an error, not a kill (POSIX)
//   echo                     copy standard input to standard output as it comes, to its end
//   open-streams             end with a status whose bits 0, 1, 2 say which of the standard
//                            streams are open
//   write-file NAME N        write N bytes to a new file; status 27 when it stops short
//   allocate N               status 12 when N bytes of memory cannot be had
//   wait-for NAME            wait until a file of that name exists
//   touch NAME               create an empty file of that name
//   sleep                    sleep until killed
//   getenv NAME              write the variable's value to standard output
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int brokenPipeStatus = 32;
constexpr int shortFileStatus = 27;
constexpr int noMemoryStatus = 12;

// Writes everything, or reports how it failed: 0, or the status of a broken pipe or other error.
int writeAll(int fd, const char* data, std::size_t size) {
#ifdef _WIN32
  HANDLE handle = GetStdHandle(fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  while (size > 0) {
    DWORD done = 0;
    if (!WriteFile(handle, data, static_cast<DWORD>(size), &done, nullptr)) {
      DWORD error = GetLastError();
      return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE ? brokenPipeStatus : 1;
    }
    data += done;
    size -= done;
  }
#else
  while (size > 0) {
    ssize_t done = write(fd, data, size);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return errno == EPIPE ? brokenPipeStatus : 1;
    data += done;
    size -= static_cast<std::size_t>(done);
  }
#endif
  return 0;
}

bool isOpen(int fd) {
#ifdef _WIN32
  const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  HANDLE handle = GetStdHandle(which[fd]);
  DWORD flags = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetHandleInformation(handle, &flags);
#else
  return fcntl(fd, F_GETFD) != -1;
#endif
}

// Copies standard input to standard output, each piece as soon as it comes.
int echo() {
  char buffer[4096];
  for (;;) {
#ifdef _WIN32
    DWORD got = 0;
    if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr)) got = 0;
#else
    ssize_t got = read(0, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
#endif
    if (got <= 0) return 0;
    if (int failed = writeAll(1, buffer, static_cast<std::size_t>(got))) return failed;
  }
}

int writeFile(const std::string& name, std::size_t size) {
  std::ofstream file(name, std::ios::binary);
  const std::string block(4096, 'f');
  for (std::size_t written = 0; written < size && file; written += block.size()) {
    file.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - written)));
  }
  return file.flush() ? 0 : shortFileStatus;
}

int allocate(std::size_t size) {
  // Touched, so that the allocation cannot be left out.
  auto* memory = static_cast<volatile char*>(std::malloc(size));
  if (memory == nullptr) return noMemoryStatus;
  memory[size - 1] = 1;
  std::free(const_cast<char*>(memory));
  return 0;
}

void waitFor(const std::string& name) {
  while (!std::filesystem::exists(name)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Does one action, consuming its operands; a status other than 0 ends the program.
int act(const std::vector<std::string>& args, std::size_t& next) {
  const std::string& action = args[next++];
  auto operand = [&]() -> const std::string& { return args.at(next++); };
  if (action == "out" || action == "err") {
    const std::string& text = operand();
    return writeAll(action == "out" ? 1 : 2, text.data(), text.size());
  }
  if (action == "flood") {
    const std::string bytes(std::stoul(operand()), 'x');
    return writeAll(1, bytes.data(), bytes.size());
  }
#ifndef _WIN32
  if (action == "ignore-pipe-signal") return signal(SIGPIPE, SIG_IGN) == SIG_ERR;
#endif
  if (action == "echo") return echo();
  if (action == "open-streams") return isOpen(0) | isOpen(1) << 1 | isOpen(2) << 2;
  if (action == "write-file") {
    const std::string& name = operand();
    return writeFile(name, std::stoul(operand()));
  }
  if (action == "allocate") return allocate(std::stoull(operand()));
  if (action == "wait-for") return waitFor(operand()), 0;
  if (action == "touch") return std::ofstream(operand()) ? 0 : 1;
  if (action == "sleep") {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (action == "getenv") {
    const char* value = std::getenv(operand().c_str());
    return value ? writeAll(1, value, std::strlen(value)) : 1;
  }
  std::fprintf(stderr, "kit_child: unknown action %s\n", action.c_str());
  return 125;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t next = 0; next < args.size();) {
    if (int status = act(args, next); status != 0) return status;
  }
  return 0;
}
