// The POSIX host on real directories: which spelling of a DOS name it opens, and its reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/host.hpp"
#include "temp_dir.hpp"

namespace {

using debrief::host::noFile;
using debrief::host::systemHost;

// An entry to lay out: a file with its bytes, or a directory when bytes is null.
struct Entry {
  const char* path;
  const char* bytes;
};

struct NameCase {
  const char* name;
  std::vector<Entry> entries;
  const char* opened;  // the bytes of the file expected to be opened; null: none may be
};

const NameCase nameCases[] = {
    {"ExactBeforeCapitals",
     {{"dataxchg/gameplay.out", "exact"}, {"DATAXCHG/GAMEPLAY.OUT", "caps"}},
     "exact"},
    {"CapitalsBeforeOtherSpellings",
     {{"dataxchg/gameplay.out/", nullptr},
      {"dataxchg/GAMEPLAY.OUT", "caps"},
      {"dataxchg/GamePlay.Out", "mixed"}},
     "caps"},
    {"OtherSpellingsInByteOrder",
     {{"dataXCHG/gameplay.out", "second"},
      {"DataXchg/gameplay.out", "first"},
      {"dataxchG/gameplay.out", "third"}},
     "first"},
    {"FileInPlaceOfDirectorySkipped",
     {{"dataxchg", "not a directory"}, {"DATAXCHG/gameplay.out", "file"}},
     "file"},
    {"DirectoryInPlaceOfFileSkipped",
     {{"dataxchg/gameplay.out/", nullptr}, {"dataxchg/gamePLAY.out", "file"}},
     "file"},
    {"OnlyADirectory", {{"dataxchg/GAMEPLAY.OUT/", nullptr}}, nullptr},
    {"OtherNameOnly",
     {{"dataxchg/gameplay.ou", "near"}, {"dataxchg/gameplay.outt", "near"}},
     nullptr},
};

void PrintTo(const NameCase& row, std::ostream* os) { *os << row.name; }

class PosixHost : public kittest::TempDirTest {
 protected:
  // openFixed works on the current directory: the test's own while it runs.
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_NE(::getcwd(previous_, sizeof previous_), nullptr);
    ASSERT_EQ(::chdir(dir().c_str()), 0);
  }
  void TearDown() override {
    EXPECT_EQ(::chdir(previous_), 0);
    TempDirTest::TearDown();
  }

 private:
  char previous_[4096] = {};
};

class PosixHostNames : public PosixHost, public testing::WithParamInterface<NameCase> {};

TEST_P(PosixHostNames, OpensTheExpectedSpelling) {
  for (const Entry& entry : GetParam().entries) {
    if (entry.bytes == nullptr) {
      std::filesystem::create_directories(path(entry.path));
    } else {
      writeFile(entry.path, entry.bytes);
    }
  }
  auto& host = systemHost();
  const auto file = host.openFixed("dataxchg\\gameplay.out");
  if (GetParam().opened == nullptr) {
    EXPECT_EQ(file, noFile);
    return;
  }
  ASSERT_NE(file, noFile) << listing();
  char bytes[64] = {};
  const auto count = host.readAt(file, 0, bytes, sizeof bytes);
  host.close(file);
  EXPECT_EQ(std::string(bytes, count > 0 ? static_cast<std::size_t>(count) : 0), GetParam().opened);
}

INSTANTIATE_TEST_SUITE_P(Cases, PosixHostNames, testing::ValuesIn(nameCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PosixHost, ReadsAtOffsetsAndMeetsTheEnd) {
  writeFile("dataxchg/gameplay.out", "0123456789");
  auto& host = systemHost();
  const auto file = host.openFixed("dataxchg\\gameplay.out");
  ASSERT_NE(file, noFile);
  char byte = 0;
  EXPECT_EQ(host.readAt(file, 7, &byte, 1), 1);
  EXPECT_EQ(byte, '7');
  EXPECT_EQ(host.readAt(file, 9, &byte, 1), 1);
  EXPECT_EQ(byte, '9');
  EXPECT_EQ(host.readAt(file, 10, &byte, 1), 0);
  EXPECT_EQ(host.readAt(file, 12754, &byte, 1), 0);
  host.close(file);
}

}  // namespace
