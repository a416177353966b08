// Runs a built program as a child process, its standard streams on files or pipes, and captures
// what it did.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kittest {

// How one of the child's standard streams is connected.
enum class Stream {
  // A file in the scratch directory: standard input reads RunRequest::input from it, an output
  // is kept whole.
  File,
  // The child starts with the descriptor (on Windows the handle) closed.
  Closed,
  // Standard input: a pipe that the test writes while the child runs (RunningProgram::feed).
  // An output: a pipe whose reader takes RunRequest::pipeReadLimit bytes, then closes its end,
  // so that the child's next write meets a broken pipe.
  Pipe,
};

struct RunResult {
  int exitStatus = -1;    // the program's exit status, or 128 + signal when it was killed
  std::string out;        // everything written to standard output (all of it when merged)
  std::string err;        // everything written to standard error
  bool timedOut = false;  // killed when RunRequest::timeout ran out
  std::string command;    // describeCommand() of the request, for failure messages
};

// Resource limits set in the child before the program starts (POSIX only: a request with a limit
// throws elsewhere). Both the soft and the hard limit are set.
struct Limits {
  std::optional<std::uint64_t> fileSize;      // RLIMIT_FSIZE, in bytes
  std::optional<std::uint64_t> addressSpace;  // RLIMIT_AS, in bytes
};

// The build's runner: the words that go before every program of the kit, so that a build for an
// emulated host runs its programs through the emulator. Empty where they run natively.
const std::vector<std::string>& programRunner();

// The words that go before the tests' own programs (the limit setter, the runner's child): the
// user-mode emulator of a build for another processor, empty where they run natively.
const std::vector<std::string>& helperRunner();

// True where every program of the build runs in a user-mode emulator (qemu-user), which keeps
// the address-space limit to itself: a test of that limit cannot hold there.
#ifdef KIT_USER_EMULATOR
inline constexpr bool userEmulator = true;
#else
inline constexpr bool userEmulator = false;
#endif

struct RunRequest {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::string input;                       // standard input's bytes (Stream::File)
  std::filesystem::path workingDirectory;  // empty: the test's own
  // Standard error onto standard output, as on one console.
  bool mergeErrors = false;
  // Where the stream files go; never the working directory, whose files the tests compare.
  // Empty: a temporary directory of the run, removed when the result has been read.
  std::filesystem::path scratchDirectory;
  Stream inputMode = Stream::File;
  Stream outputMode = Stream::File;  // also standard error's when merged
  Stream errorMode = Stream::File;
  std::size_t pipeReadLimit = 0;  // bytes an output Pipe's reader takes before it quits
  Limits limits;
  // Words that run the command, e.g. setpriv with its options, before the runner and program.
  std::vector<std::string> prefix;
  std::vector<std::string> runner = programRunner();
  std::chrono::milliseconds timeout = std::chrono::minutes(5);  // then the child is killed
};

// A child started from a request; several may run at once. Destroying one that was not waited
// for kills it.
class RunningProgram {
 public:
  // Starts the program. Throws std::runtime_error when it cannot be started.
  explicit RunningProgram(RunRequest request);
  RunningProgram(RunningProgram&&) noexcept;
  RunningProgram& operator=(RunningProgram&&) noexcept;
  ~RunningProgram();

  // Writes to standard input (Stream::Pipe). False when the child has closed its end.
  bool feed(std::string_view bytes);
  // Ends standard input (Stream::Pipe); wait() does it too.
  void closeInput();
  // Standard output's file so far (Stream::File), e.g. to see a prompt before answering it.
  std::string outputSoFar() const;
  // Waits until outputSoFar() holds the text; false when the time runs out first.
  bool waitForOutput(std::string_view text, std::chrono::milliseconds limit) const;
  // Waits for the end (killing the child at its timeout) and reads what it wrote.
  RunResult wait();

 private:
  struct Child;
  std::unique_ptr<Child> child_;
};

// Runs the program to its end. Throws std::runtime_error when it cannot be started.
RunResult runProgram(const RunRequest& request);
// Starts them all, then waits for each: they run at the same time. Results in request order.
std::vector<RunResult> runTogether(const std::vector<RunRequest>& requests);

// A path from UTF-8 text and back: file names in the tests are UTF-8 on every host, whatever
// the narrow code page of the system.
std::filesystem::path pathFromUtf8(const std::string& text);
std::string pathText(const std::filesystem::path& path);

// A one-line shell-like rendering of the command, for failure messages.
std::string describeCommand(const RunRequest& request);

}  // namespace kittest
