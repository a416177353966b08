// debrief run as a program in a fresh directory: streams, exit status and the result file
// untouched.
#include <gtest/gtest.h>

#include <algorithm>

#include "temp_dir.hpp"

namespace {

using kittest::console;

// The program writes the message and its line end separately; the expected text holds both, with a
// plain "\n" that console() adapts when the runs are compared.
const std::string unableToOpen = "\aUnable to open file dataxchg\\gameplay.out\n";
const std::string incomplete = "\aIncomplete result file dataxchg\\gameplay.out\n";

// The launcher is destroyed and trucks 2 and 3 are intact, so neither warning appears. Truck 1 is
// destroyed as well, which shows that it has no say in the verdict.
const std::string workedExampleReport =
    "Nr of MAZ 543 TEL (SCUD) destroyed: 1\n"
    "\n"
    "Status of enemy convoy:\n"
    "=======================\n"
    "Truck # 1 (guardsmen/technicians):destroyed\n"
    "SCUD TEL                         :destroyed\n"
    "Truck # 2 (POWs)                 :intact\n"
    "Truck # 3 (POWs)                 :intact\n"
    "The mission was a success\n";

// Result file bytes: filler that reads as line ends and Ctrl-Z, with the worked example's values.
std::string workedExample(std::size_t length) {
  std::string bytes;
  // Built to at least 12755 bytes whatever the length asked for, so that the assignments below
  // stay in range. A reader that translated line ends or stopped at Ctrl-Z would miss the right
  // offsets.
  for (std::size_t i = 0; i < std::max<std::size_t>(length, 12755); ++i)
    bytes.push_back("\r\n\x1a"[i % 3]);
  bytes[769] = 1;
  bytes[12634] = 0;
  bytes[12674] = 0;
  bytes[12714] = 1;
  bytes[12754] = 1;
  // Cutting comes last: a length of 12754 loses just the status byte of truck 3, and 0 leaves an
  // empty file.
  bytes.resize(length);
  return bytes;
}

class Debrief : public kittest::TempDirTest {
 protected:
  kittest::RunResult debrief(const std::vector<std::string>& args = {}) {
    return run(DEBRIEF_PROGRAM, args);
  }
};

// out and err are written with "\n" and converted in the test body. name also becomes part of the
// test's name, so it must be unique and hold only letters, digits or underscores.
struct FileCase {
  const char* name;
  const char* path;  // where the result file is put
  std::size_t length;
  std::vector<std::string> args;
  int exitStatus;
  std::string out;
  std::string err;
};

// The lengths 12755 and 12754 lie on either side of the smallest complete file. In
// ArgumentsIgnored, "-h" comes with other arguments and so must not bring up the usage.
const FileCase fileCases[] = {
    {"ExactMinimumSize", "dataxchg/gameplay.out", 12755, {}, 0, workedExampleReport, ""},
    {"LongerFile", "dataxchg/gameplay.out", 40000, {}, 0, workedExampleReport, ""},
    {"UpperCaseNames", "DATAXCHG/GAMEPLAY.OUT", 12755, {}, 0, workedExampleReport, ""},
    {"MixedCaseNames", "DataXchg/GamePlay.Out", 12755, {}, 0, workedExampleReport, ""},
    {"ArgumentsIgnored",
     "dataxchg/gameplay.out",
     12755,
     {"-h", "other.out", ""},
     0,
     workedExampleReport,
     ""},
    {"ShortFile", "dataxchg/gameplay.out", 12754, {}, 3, "", incomplete},
    {"EmptyFile", "dataxchg/gameplay.out", 0, {}, 3, "", incomplete},
    {"WrongFileName", "dataxchg/gameplay.dat", 12755, {}, 3, "", unableToOpen},
    {"FileOutsideDirectory", "gameplay.out", 12755, {}, 3, "", unableToOpen},
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name in place of a dump
// of its bytes.
void PrintTo(const FileCase& row, std::ostream* os) { *os << row.name; }

class DebriefFiles : public Debrief, public testing::WithParamInterface<FileCase> {};

TEST_P(DebriefFiles, RunMatches) {
  const FileCase& row = GetParam();
  const std::string content = workedExample(row.length);
  writeFile(row.path, content);
  auto result = debrief(row.args);
  EXPECT_TRUE(sameRun(result, row.exitStatus, console(row.out), console(row.err)));
  // Read again after the run, to catch a program that changed or truncated its input.
  EXPECT_EQ(readFile(row.path), content) << "the result file must only be read";
}

INSTANTIATE_TEST_SUITE_P(Cases, DebriefFiles, testing::ValuesIn(fileCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Debrief, MissingDirectory) {
  EXPECT_TRUE(sameRun(debrief(), 3, "", console(unableToOpen)));
  EXPECT_FALSE(exists("dataxchg")) << "nothing may be created";
}

TEST_F(Debrief, MissingFile) {
  std::filesystem::create_directory(path("dataxchg"));
  EXPECT_TRUE(sameRun(debrief(), 3, "", console(unableToOpen)));
  EXPECT_FALSE(exists("dataxchg/gameplay.out")) << "nothing may be created";
}

TEST_F(Debrief, DirectoryInPlaceOfFile) {
  // Creates a directory under the result file's own name. It must count as a file that cannot be
  // opened, not as an incomplete one.
  std::filesystem::create_directories(path("dataxchg/gameplay.out"));
  EXPECT_TRUE(sameRun(debrief(), 3, "", console(unableToOpen)));
}

TEST_F(Debrief, ReportFromOtherValues) {
  std::string bytes(12755, '\0');
  // The largest count, 255, would come out as -1 if the byte were taken as signed.
  bytes[769] = static_cast<char>(255);
  // Ctrl-Z, line feed and carriage return serve as status bytes: each is nonzero, so each must
  // read as intact. Truck 3's 0 and the intact launcher then bring out both warnings, the report
  // at its full 11 lines.
  bytes[12634] = 26;
  bytes[12674] = 10;
  bytes[12714] = 13;
  bytes[12754] = 0;
  writeFile("dataxchg/gameplay.out", bytes);
  const std::string report =
      "Nr of MAZ 543 TEL (SCUD) destroyed: 255\n"
      "\n"
      "Status of enemy convoy:\n"
      "=======================\n"
      "Truck # 1 (guardsmen/technicians):intact\n"
      "SCUD TEL                         :intact\n"
      "Truck # 2 (POWs)                 :intact\n"
      "Truck # 3 (POWs)                 :destroyed\n"
      "Blue POWs were killed during the attack!\n"
      "You failed to destroy the SCUD in the convoy\n"
      "The mission was a failure\n";
  EXPECT_TRUE(sameRun(debrief(), 0, console(report), ""));
}

// --help, -h and /? alone print the usage, --version the version; the result file is not
// needed for either.
TEST_F(Debrief, HelpAndVersionAlone) {
  // No result file is created here, so status 0 also shows that the option is answered before the
  // file is looked for; otherwise the run would end with 3.
  for (const char* option : {"--help", "-h", "/?"}) {
    SCOPED_TRACE(option);
    const kittest::RunResult result = debrief({option});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, "");
    // rfind with position 0 can match only at the start, so this checks the first line and leaves
    // the rest of the wording free.
    EXPECT_EQ(result.out.rfind(kittest::console("usage: debrief\n"), 0), 0u)
        << kittest::visible(result.out);
    EXPECT_GE(std::count(result.out.begin(), result.out.end(), '\n'), 3);
  }
  // The number comes from KIT_VERSION in the program, so this text has to change along with it.
  EXPECT_TRUE(sameRun(debrief({"--version"}), 0, kittest::console("debrief 1.0.0\n"), ""));
}

}  // namespace
