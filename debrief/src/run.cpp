// The debriefing run: open the result file, read it, print the report or one failure message.
#include "run.hpp"

#include <span>
#include <string_view>

#include "report.hpp"

namespace debrief {
namespace {

constexpr std::string_view resultFilePath = "dataxchg\\gameplay.out";

constexpr std::string_view unableToOpen = "\aUnable to open file dataxchg\\gameplay.out";
constexpr std::string_view incompleteFile = "\aIncomplete result file dataxchg\\gameplay.out";

constexpr std::string_view version = "debrief " KIT_VERSION;
constexpr std::string_view usage =
    "usage: debrief\n"
    "Prints the fate of the enemy convoy and the mission verdict from the game's\n"
    "result file dataxchg\\gameplay.out, read in the current directory (the game\n"
    "directory). Other arguments are ignored.\n"
    "Exit status: 0 report written, 3 result file missing or incomplete.";

constexpr int exitSuccess = 0;
constexpr int exitNoResult = 3;

// Ends the run with a message on standard error, after what standard output still holds.
int fail(platform::Console& console, std::string_view message, int status) {
  console.flushOutput();
  console.writeError(message);
  console.writeError("\n");
  return status;
}

void writeLine(platform::Console& console, std::string_view text) {
  console.writeOutput(text);
  console.writeOutput("\n");
  console.flushOutput();
}

// --help, -h and /? alone print the usage, --version alone the version; any other arguments
// are ignored, as they always were.
bool answeredAlone(platform::ReadSystem& system) {
  std::span<const std::string_view> args;
  if (!system.arguments(args) || args.size() != 1) return false;
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "/?") {
    writeLine(system, usage);
    return true;
  }
  if (args[0] == "--version") {
    writeLine(system, version);
    return true;
  }
  return false;
}

}  // namespace

int run(platform::ReadSystem& system) {
  if (answeredAlone(system)) return exitSuccess;
  platform::FoundName path;
  if (!system.findFixedName(resultFilePath, path)) return fail(system, unableToOpen, exitNoResult);
  platform::File file = system.openRead(path.view()).file;
  if (!file.isOpen()) return fail(system, unableToOpen, exitNoResult);

  const auto result = readMissionResult(file);
  if (!result) return fail(system, incompleteFile, exitNoResult);

  // Write errors on the report are not reported: the verdict was reached.
  const Report report = reportLines(*result);
  for (const ReportLine& line : report.lines()) writeLine(system, line.text());
  return exitSuccess;
}

}  // namespace debrief
