// Process runner, the parts every host shares: the command's words, the stream files, the result.
#include "run_program.hpp"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "process.hpp"

namespace kittest {
namespace fs = std::filesystem;

// Carries one child process from request to result. The constructor fixes the deadline, makes the
// stream files and spawns the child; waiting or destruction then leads to a single finish step,
// which joins the pipe readers, collects the output and removes a temporary directory. A stored
// result marks the run as finished, so later waits return it without touching the process. The
// command line is assembled in one place, commandWords, which the failure messages use too.
const std::vector<std::string>& programRunner() {
#ifdef KIT_PROGRAM_RUNNER
  // The macro expands inside the braces, so it may be several string literals separated by commas.
  static const std::vector<std::string> words{KIT_PROGRAM_RUNNER};
#else
  static const std::vector<std::string> words;
#endif
  return words;
}

const std::vector<std::string>& helperRunner() {
#ifdef KIT_HELPER_RUNNER
  static const std::vector<std::string> words{KIT_HELPER_RUNNER};
#else
  static const std::vector<std::string> words;
#endif
  return words;
}

// A run's life, the same on every system: its files made, the child spawned, waited for (or
// killed at its deadline), its pipes' readers joined and its result read once.
struct RunningProgram::Child {
  RunRequest request;
  detail::StreamFiles files;
  detail::Clock::time_point deadline;
  std::unique_ptr<detail::Process> process;
  detail::PipeReaders readers;
  std::optional<RunResult> result;

  // One that was never waited for is killed.
  ~Child() {
    // Without a process there is nothing to kill: the stream files could not be made, or the spawn
    // threw.
    if (result || !process) return;
    process->kill();
    // The unlimited wait lets the killed child end before finish joins the readers; destroying a
    // thread that is still joinable would terminate the test program.
    finish(true, process->wait(detail::Clock::time_point::max()).value_or(-1));
  }
  void finish(bool timedOut, int status);
};

// The order matters: the readers fill the strings in `readers`, so both are joined before those
// are moved out, and the files are read before their directory is removed. The process is null
// when the spawn failed.
void RunningProgram::Child::finish(bool timedOut, int status) {
  if (process) process->closeInput();
  if (readers.outThread.joinable()) readers.outThread.join();
  if (readers.errThread.joinable()) readers.errThread.join();
  result = detail::collect(request, files, std::move(readers.out), std::move(readers.err));
  result->exitStatus = status;
  result->timedOut = timedOut;
  detail::removeOwned(files);
}

RunningProgram::RunningProgram(RunRequest request) : child_(std::make_unique<Child>()) {
  Child& child = *child_;
  child.request = std::move(request);
  // Taken before the files are made, so the timeout covers the set-up as well, and the pipe
  // readers get the same deadline.
  child.deadline = detail::Clock::now() + child.request.timeout;
  child.files = detail::makeStreamFiles(child.request);
  try {
    child.process = detail::spawn(child.request, child.files, child.deadline, child.readers);
  } catch (...) {
    // Stores a result with status -1, so that ~Child, which runs as the exception leaves, returns
    // at once.
    child.finish(false, -1);
    throw;
  }
}

RunningProgram::RunningProgram(RunningProgram&&) noexcept = default;
RunningProgram& RunningProgram::operator=(RunningProgram&&) noexcept = default;
RunningProgram::~RunningProgram() = default;

bool RunningProgram::feed(std::string_view bytes) { return child_->process->feed(bytes); }

void RunningProgram::closeInput() { child_->process->closeInput(); }

std::string RunningProgram::outputSoFar() const {
  return detail::readWholeFile(child_->files.output);
}

RunResult RunningProgram::wait() {
  Child& child = *child_;
  if (child.result) return *child.result;
  // A child that reads its input to the end would otherwise wait for more until the deadline.
  child.process->closeInput();
  std::optional<int> status = child.process->wait(child.deadline);
  // No status means that the deadline came first. The second wait then supplies the killed child's
  // status, but the run still counts as timed out.
  const bool timedOut = !status;
  if (timedOut) {
    child.process->kill();
    status = child.process->wait(detail::Clock::time_point::max());
  }
  child.finish(timedOut, status.value_or(-1));
  return *child.result;
}

RunResult runProgram(const RunRequest& request) { return RunningProgram(request).wait(); }

std::vector<RunResult> runTogether(const std::vector<RunRequest>& requests) {
  // If a later start throws, destroying this vector kills the programs already started.
  std::vector<RunningProgram> programs;
  for (const auto& request : requests) programs.emplace_back(request);
  std::vector<RunResult> results;
  for (auto& program : programs) results.push_back(program.wait());
  return results;
}

// The file is read before the clock is checked, so even a zero limit gets one look. The child's
// end is not noticed here: one that exits without writing the text costs the whole limit.
bool RunningProgram::waitForOutput(std::string_view text, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (outputSoFar().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::filesystem::path pathFromUtf8(const std::string& text) {
  // The char8_t string makes the path read the bytes as UTF-8; a plain char string would go
  // through the narrow code page on Windows.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string pathText(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string describeCommand(const RunRequest& request) {
  std::string text = "cd '" + pathText(request.workingDirectory) + "' &&";
  for (const auto& word : detail::commandWords(request, pathText(request.program))) {
    text += " '" + word + "'";
  }
  if (!request.input.empty()) {
    text += " (" + std::to_string(request.input.size()) + " bytes of input)";
  }
  return text;
}

namespace detail {

int processId() {
#ifdef _WIN32
  return _getpid();
#else
  return getpid();
#endif
}

StreamFiles makeStreamFiles(const RunRequest& request) {
  // Atomic, so runs started from several threads get different names even in one shared scratch
  // directory.
  static std::atomic<unsigned> counter{0};
  const std::string run = "run-" + std::to_string(counter++);
  StreamFiles files;
  fs::path scratch = request.scratchDirectory;
  if (scratch.empty()) {
    scratch = fs::temp_directory_path() / ("kit-" + run + "-" + std::to_string(processId()));
    // Only a directory made here is marked for removal; one given by the request is left in place.
    files.owned = scratch;
  }
  fs::create_directories(scratch);
  files.input = scratch / (run + ".in");
  files.output = scratch / (run + (request.mergeErrors ? ".console" : ".out"));
  files.error = scratch / (run + ".err");
  std::ofstream input(files.input, std::ios::binary | std::ios::trunc);
  input.write(request.input.data(), static_cast<std::streamsize>(request.input.size()));
  // Flushing brings a write error, such as a full disk, to light before the child starts.
  if (!input.flush()) throw std::runtime_error("cannot write " + pathText(files.input));
  return files;
}

void removeOwned(const StreamFiles& files) {
  // The error code overload does not throw for a file system error, which matters because ~Child
  // comes through here.
  std::error_code ignored;
  if (!files.owned.empty()) fs::remove_all(files.owned, ignored);
}

// With the prefix "setpriv" and only a file size limit of 4096, the words are setpriv, the helper
// runner's, the limit setter, "4096", "-", the runner's, the program and its arguments.
std::vector<std::string> commandWords(const RunRequest& request, const std::string& program) {
  std::vector<std::string> words = request.prefix;
  const Limits& limits = request.limits;
  if (limits.fileSize || limits.addressSpace) {
#ifdef KIT_LIMITS_PROGRAM
    // The limit setter takes each limit in bytes, "-" for none, then execs the rest.
    auto limit = [](const std::optional<std::uint64_t>& value) {
      return value ? std::to_string(*value) : std::string("-");
    };
    words.insert(words.end(), helperRunner().begin(), helperRunner().end());
    words.insert(words.end(),
                 {KIT_LIMITS_PROGRAM, limit(limits.fileSize), limit(limits.addressSpace)});
#else
    throw std::runtime_error("resource limits cannot be set on this host");
#endif
  }
  words.insert(words.end(), request.runner.begin(), request.runner.end());
  words.push_back(program);
  words.insert(words.end(), request.args.begin(), request.args.end());
  return words;
}

std::string readWholeFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  if (file) content << file.rdbuf();
  return content.str();
}

RunResult collect(const RunRequest& request, const StreamFiles& files, std::string outPipe,
                  std::string errPipe) {
  // A closed stream yields an empty string, as does standard error when merged, its text being in
  // `out` already.
  auto caught = [](Stream mode, const fs::path& file, std::string& pipe) {
    if (mode == Stream::File) return readWholeFile(file);
    return mode == Stream::Pipe ? std::move(pipe) : std::string();
  };
  RunResult result;
  result.out = caught(request.outputMode, files.output, outPipe);
  if (!request.mergeErrors) result.err = caught(request.errorMode, files.error, errPipe);
  result.command = describeCommand(request);
  return result;
}

}  // namespace detail
}  // namespace kittest
