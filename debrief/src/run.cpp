// The debriefing run: open the result file, read it, print the report or one failure message.
#include "run.hpp"

#include <string_view>

#include "report.hpp"

namespace debrief {
namespace {

constexpr std::string_view resultFilePath = "dataxchg\\gameplay.out";

constexpr std::string_view unableToOpen = "\aUnable to open file dataxchg\\gameplay.out";
constexpr std::string_view incompleteFile = "\aIncomplete result file dataxchg\\gameplay.out";

constexpr int exitSuccess = 0;
constexpr int exitNoResult = 3;

// Ends the run with a message on standard error, after what standard output still holds.
int fail(platform::Console& console, std::string_view message, int status) {
  console.flushOutput();
  console.writeError(message);
  console.writeError("\n");
  return status;
}

}  // namespace

int run(platform::ReadSystem& system) {
  platform::FoundName path;
  if (!system.findFixedName(resultFilePath, path)) return fail(system, unableToOpen, exitNoResult);
  platform::File file = system.openRead(path.view()).file;
  if (!file.isOpen()) return fail(system, unableToOpen, exitNoResult);

  const auto result = readMissionResult(file);
  if (!result) return fail(system, incompleteFile, exitNoResult);

  // Write errors on the report are not reported: the verdict was reached.
  const Report report = reportLines(*result);
  for (const ReportLine& line : report.lines()) {
    system.writeOutput(line.text());
    system.writeOutput("\n");
    system.flushOutput();
  }
  return exitSuccess;
}

}  // namespace debrief
