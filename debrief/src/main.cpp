// debrief: prints the fate of the enemy convoy and the mission verdict from the game's result file.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string_view>

#include "report.hpp"
#include "result_file.hpp"

namespace {

constexpr std::string_view unableToOpen = "\aUnable to open file dataxchg\\gameplay.out";
constexpr std::string_view incompleteFile = "\aIncomplete result file dataxchg\\gameplay.out";

constexpr int exitSuccess = 0;
constexpr int exitNoResult = 3;

[[noreturn]] void fail(std::string_view message, int status) {
  std::cout.flush();
  std::cerr << message << std::endl;
  std::exit(status);
}

}  // namespace

int main() {
  std::ifstream file;
  if (auto path = debrief::locateResultFile()) file.open(*path, std::ios::binary);
  if (!file.is_open()) fail(unableToOpen, exitNoResult);

  auto result = debrief::readMissionResult(file);
  if (!result) fail(incompleteFile, exitNoResult);

  // Write errors on the report are not reported: the verdict was reached.
  for (const auto& line : debrief::reportLines(*result)) std::cout << line << std::endl;
  return exitSuccess;
}
