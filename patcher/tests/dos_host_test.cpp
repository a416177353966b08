// The DOS system in the emulator: PROBE.EXE calls each operation, this compares what they gave,
// the files they left and the standard handles.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "temp_dir.hpp"

namespace {

using kittest::console;

// What the probe prints up to its memory checks; the arguments come first.
const std::string filesPart =
    "[one]\n[two words]\n[]\n"
    "created 1\ncreated size 0\nwrite past end 4\nsize 8\nread back 8\n" +
    std::string(4, '\0') +
    "abcd\n"
    "kind regular 1\nsynced 1\ntruncated 1\nsize 6\nclosed 1\n"
    "reopened created 0\nreopened size 6\nread at 4\nread from start 6\nexisting size 6\n"
    "missing 1\nmissing directory 1\nmissing not created 1\n"
    "directory read 1\ndirectory update 1\ndirectory existing 1\n"
    "device read 1\ndevice update 1\ndevice existing 1\nempty name 1\nlong name 1\n"
    "freed neighbours reused 1\nheap whole again 1\n";
const std::string runtimePart =
    "quotient 184467440737095516\nremainder 5\nsigned quotient -3\nsigned remainder -1\n"
    "power quotient 366503875925\nbcdecdeh\n";
const std::string endPart =
    "journal found 1\npath as given 1\nlock unsupported 1\nplausible time 1\n"
    "input:97,98, then -1\n";

class DosHost : public kittest::TempDirTest {
 protected:
  // The directory that the probe tries to open as a file.
  void SetUp() override {
    TempDirTest::SetUp();
    std::filesystem::create_directory(dir() / "SUB");
  }
  void TearDown() override {
    unsetenv("KITMEM");
    TempDirTest::TearDown();
  }
  // The bytes of the megabyte the probe writes: each 4 KiB page starts with its number.
  static std::string largeFile() {
    std::string bytes(std::size_t{1} << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); i += 4096) bytes[i] = static_cast<char>(i >> 12);
    return bytes;
  }
};

// Files grow with zeros, are cut back by truncate, keep their bytes when opened again; opens
// fail as what stands in their way, and a failed one creates nothing; a Ctrl-Z ends standard
// input; a megabyte comes from the far heap.
TEST_F(DosHost, EveryOperation) {
  auto result = run(PROBE_PROGRAM, {"one", "two words", ""},
                    "ab\x1a"
                    "cd");
  EXPECT_TRUE(sameRun(
      result, 42,
      console(filesPart +
              "small aligned 1\nlargest free 1\nfar reach 1\nlarge 1\nlarge written 1048576\n" +
              runtimePart + endPart),
      console("to standard error\n")));
  EXPECT_EQ(readFile("new.bin"), std::string(4, '\0') + "ab");
  EXPECT_EQ(readFile("large.bin"), largeFile());
  EXPECT_FALSE(exists("none.bin"));
}

// With the near heap forced, small blocks still come and a megabyte does not.
TEST_F(DosHost, NearHeapOnly) {
  setenv("KITMEM", "NEAR", 1);
  auto result = run(PROBE_PROGRAM, {"one", "two words", ""}, "ab");
  EXPECT_TRUE(
      sameRun(result, 42,
              console(filesPart + "small aligned 1\nlargest free 0\nfar reach 0\nlarge 0\n" +
                      runtimePart + endPart),
              console("to standard error\n")));
  EXPECT_FALSE(exists("large.bin"));
}

// However a run ends, the program gives its extended block back: in one emulator session the
// driver's largest free block is the same before and after runs that fail, complete and are
// refused (standard input ends at the question).
TEST_F(DosHost, ExtendedMemoryGivenBack) {
  writeFile("tmpl.bin", "ABCD");
  writeFile("game.exe", "xxABCDxx");
  writeFile("repl.bin", "wxyz");
  const std::string patch = "PATCHER tmpl.bin game.exe 4 game.exe repl.bin fix1\r\n";
  writeFile("runs.bat", "@ECHO OFF\r\nXMSFREE\r\nPATCHER\r\n" + patch + patch + "XMSFREE\r\n");
  setenv("DOSRUN_TOOLS", XMS_FREE_PROGRAM " " PATCHER_PROGRAM, 1);
  const auto result = run(path("runs.bat"), {});
  unsetenv("DOSRUN_TOOLS");
  ASSERT_TRUE(sameRun(result, 0, result.out, console("syntax error\n")));
  // The first line, and the end of the last one, which follows the question.
  std::smatch first, last;
  ASSERT_TRUE(std::regex_search(result.out, first, std::regex("^([0-9]+)\r\n")) &&
              std::regex_search(result.out, last, std::regex("([0-9]+)\r\n$")))
      << kittest::visible(result.out);
  EXPECT_GT(std::stoul(first[1]), 1024u) << "the emulator has extended memory";
  EXPECT_EQ(last[1], first[1]) << kittest::visible(result.out);
  EXPECT_NE(result.out.find("Patch completed"), std::string::npos);
  EXPECT_NE(result.out.find("Proceed? (Y/N) "), std::string::npos);
  EXPECT_EQ(readFile("game.exe"), "xxwxyzxx");
}

}  // namespace
