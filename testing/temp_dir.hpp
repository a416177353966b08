// A fresh directory per end-to-end test, with helpers to lay out files and run a program in it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "run_program.hpp"

namespace kittest {

// True where the programs run on DOS inside the emulator: console line ends are CR LF, files
// that DOS creates are named in capitals, and what DOS cannot hold (names outside 8.3 or
// ASCII, files past 2 GiB, host devices) is not tested.
#ifdef KIT_DOS_TESTS
inline constexpr bool dosHost = true;
#else
inline constexpr bool dosHost = false;
#endif

// A file name as the tests compare it: in lower case on DOS, which names files in any case.
std::string comparedName(std::string name);

// Base fixture: each test gets an empty directory of its own to run programs in, and beside it a
// scratch directory for their streams; both are removed when the test passes and kept (their
// path printed) when it fails, so the files can be looked at.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::filesystem::path& dir() const { return dir_; }
  const std::filesystem::path& scratch() const { return scratch_; }
  // A name under the directory; names are UTF-8 text.
  // On DOS a name that does not exist as given is the existing one that differs only in letter
  // case, if any.
  std::filesystem::path path(const std::string& name) const;

  // Writes bytes to a file under the directory, creating parent directories.
  void writeFile(const std::string& name, const std::string& bytes) const;
  // The file's bytes, or nothing when it does not exist.
  std::optional<std::string> readFile(const std::string& name) const;
  bool exists(const std::string& name) const;
  // Every file under the directory with its size, one per line, for failure messages.
  std::string listing() const;

  // A request to run the program through the build's runner with the directory as its working
  // directory, its streams in the scratch directory; change its modes and limits as needed.
  RunRequest request(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::string& input = {}) const;
  RunResult run(const RunRequest& request) { return runProgram(request); }
  // Starts it, to run several at once or to feed its input as it runs.
  RunningProgram start(const RunRequest& request) { return RunningProgram(request); }

  // Runs the program in the directory, standard input from the given bytes.
  RunResult run(const std::filesystem::path& program, const std::vector<std::string>& args,
                const std::string& input = {});
  // The same with both streams into one file, as a console shows them: RunResult::out holds
  // everything, in the order written.
  RunResult runMerged(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::string& input = {});

  // Compares a run with what was expected, byte for byte; on a difference the message names the
  // command, the directory's files and both streams as they came.
  ::testing::AssertionResult sameRun(const RunResult& actual, int exitStatus,
                                     const std::string& out, const std::string& err) const;

 private:
  std::filesystem::path root_;
  std::filesystem::path dir_;
  std::filesystem::path scratch_;
};

// A string from bytes given as numbers, for binary fixtures: bytes({0x41, 0, 255}).
std::string bytes(std::initializer_list<int> values);

// Console text as a program writes it on this host: "\n" becomes CR LF where the console is in
// text mode (Windows, DOS), and stays a plain line feed elsewhere.
std::string console(const std::string& text);

// Shows control characters (bell, CR, LF, ...) as escapes, so differences are visible.
std::string visible(const std::string& text);

}  // namespace kittest
