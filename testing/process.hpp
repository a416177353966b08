// What the two platform halves of the process runner share: the command and the stream files.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "run_program.hpp"

namespace kittest::detail {

using Clock = std::chrono::steady_clock;

// The files of one run. `owned` is a directory made for this run alone (no scratch directory
// was given), removed once the result has been read.
struct StreamFiles {
  std::filesystem::path input;
  std::filesystem::path output;  // the joined console when merged
  std::filesystem::path error;
  std::filesystem::path owned;
};

// Names the run's files and writes its input file. Throws std::runtime_error on failure.
StreamFiles makeStreamFiles(const RunRequest& request);
void removeOwned(const StreamFiles& files);

// The words of the command: the prefix, the limit setter (after the helper runner) when limits
// are asked for, the runner, the program (as given) and its arguments. Throws where limits
// cannot be had.
std::vector<std::string> commandWords(const RunRequest& request, const std::string& program);

// A file's bytes; empty when it cannot be read.
std::string readWholeFile(const std::filesystem::path& path);

// The result from the exit status and what the streams caught: the files of Stream::File, the
// bytes that a Pipe's reader took.
RunResult collect(const RunRequest& request, const StreamFiles& files, std::string outPipe,
                  std::string errPipe);

int processId();

// What the readers of the child's output pipes took, each on a thread of its own until its
// limit, the pipe's end or the deadline.
struct PipeReaders {
  std::string out, err;
  std::thread outThread, errThread;
};

// A child that this system started: the parts of its life that each system does its own way.
class Process {
 public:
  virtual ~Process() = default;
  // Waits until the child ends, at most until the deadline (Clock::time_point::max() for as long
  // as it takes): its exit status, 128 + the signal's number when a signal ended it; nothing
  // when the deadline came first.
  virtual std::optional<int> wait(Clock::time_point deadline) = 0;
  // Ends the child at once, and on POSIX whatever it started.
  virtual void kill() = 0;
  // Writes to its standard input (Stream::Pipe); false when there is none or the child has
  // closed its end.
  virtual bool feed(std::string_view bytes) = 0;
  // Closes the test's end of that pipe.
  virtual void closeInput() = 0;
};

// Starts the request's command with its streams as the request says, the readers of its output
// pipes on `readers`. Throws std::runtime_error when it cannot be started; the readers then end
// at once, the child's ends of their pipes being closed.
std::unique_ptr<Process> spawn(const RunRequest& request, const StreamFiles& files,
                               Clock::time_point deadline, PipeReaders& readers);

}  // namespace kittest::detail
