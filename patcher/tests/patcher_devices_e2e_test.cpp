// patcher on Windows and DOS given a device name (NUL, CON, in any directory and with any
// extension) for one of its files: the open refuses it as it refuses a missing file, and the run
// ends with that file's message instead of reading nothing from the device or writing into it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace {

using kittest::console;
using Files = std::map<std::string, std::string>;

const std::string banner =
    "Corvane patching program V1.0\n"
    "Writes replacement bytes where a byte template first occurs in a file\n"
    "\n";

// Standard output of a run that finds the template at offset 5 and names the replacement.
std::string untilReplacement(const std::string& replacement) {
  return banner +
         "\nLoading template tmpl.bin\n\nLooking for template tmpl.bin inside file game.exe\n."
         "\nFound template tmpl.bin at offset 5\n\nReplacement: " +
         replacement + "\n";
}

const Files files{
    {"game.exe", "xABxAABCDyz"}, {"tmpl.bin", "ABCD"}, {"repl.bin", "wxyz"}, {"sub/keep", ""}};

struct DeviceCase {
  const char* name;
  std::vector<std::string> args;
  std::string out;
  std::string err;
};

void PrintTo(const DeviceCase& row, std::ostream* os) { *os << row.name; }

const DeviceCase deviceCases[] = {
    {"Template",
     {"NUL", "game.exe", "4", "game.exe", "repl.bin", "fix1"},
     banner,
     "read file error NUL\n"},
    {"TemplateConsole",
     {"CON", "game.exe", "4", "game.exe", "repl.bin", "fix1"},
     banner,
     "read file error CON\n"},
    {"SearchedFile",
     {"tmpl.bin", "nul.bin", "4", "game.exe", "repl.bin", "fix1"},
     banner,
     "read file error nul.bin\n"},
    {"FileToPatch",
     {"tmpl.bin", "game.exe", "4", "NUL", "repl.bin", "fix1"},
     untilReplacement("repl.bin") + "\nerror opening NUL for output\a\n",
     ""},
    {"FileToPatchConsole",
     {"tmpl.bin", "game.exe", "4", "CON", "repl.bin", "fix1"},
     untilReplacement("repl.bin") + "\nerror opening CON for output\a\n",
     ""},
    {"Replacement",
     {"tmpl.bin", "game.exe", "4", "game.exe", "sub\\NUL", "fix1"},
     untilReplacement("sub\\NUL") + "\nerror opening sub\\NUL for input\a\n",
     ""},
};

class PatcherDevices : public kittest::TempDirTest, public testing::WithParamInterface<DeviceCase> {
 protected:
  Files snapshot() const {
    Files found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir())) {
      if (!entry.is_regular_file()) continue;
      const std::string name = std::filesystem::relative(entry.path(), dir()).generic_string();
      found[name] = *readFile(name);
    }
    return found;
  }
};

TEST_P(PatcherDevices, AreRefusedLikeMissingFiles) {
  const DeviceCase& row = GetParam();
  for (const auto& [name, content] : files) writeFile(name, content);
  EXPECT_TRUE(sameRun(run(PATCHER_PROGRAM, row.args), 2, console(row.out), console(row.err)));
  EXPECT_EQ(snapshot(), files) << "no file patched, no journal started";
}

INSTANTIATE_TEST_SUITE_P(Devices, PatcherDevices, testing::ValuesIn(deviceCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
