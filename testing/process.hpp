// What the two platform halves of the process runner share: the command and the stream files.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "run_program.hpp"

namespace kittest::detail {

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

}  // namespace kittest::detail
