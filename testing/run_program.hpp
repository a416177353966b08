// Runs a built program as a child process and captures what it did.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kittest {

struct RunResult {
  int exitStatus = -1;  // the program's exit status, or 128 + signal when it was killed
  std::string out;      // everything written to standard output
  std::string err;      // everything written to standard error
};

struct RunRequest {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::string input;                     // fed to standard input, which is then closed
  std::filesystem::path workingDirectory;  // empty: the test's own
  bool mergeErrors = false;  // standard error into standard output's pipe, as on one console
};

// The build's runner: the words that go before every program of the kit, so that a build for an
// emulated host runs its programs through the emulator. Empty where they run natively.
const std::vector<std::string>& programRunner();

// Runs the program to its end. Throws std::runtime_error when it cannot be started.
RunResult runProgram(const RunRequest& request);

// A path from UTF-8 text and back: file names in the tests are UTF-8 on every host, whatever
// the narrow code page of the system.
std::filesystem::path pathFromUtf8(const std::string& text);
std::string pathText(const std::filesystem::path& path);

// A one-line shell-like rendering of the command, for failure messages.
std::string describeCommand(const RunRequest& request);

}  // namespace kittest
