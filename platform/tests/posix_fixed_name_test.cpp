// The POSIX host on real directories: which spelling of a DOS name it opens, and its reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/system.hpp"
#include "temp_dir.hpp"

namespace {

// Opens the result file as the debriefing does: its name found, then opened for reading.
platform::File openResult() {
  platform::ReadSystem& system = platform::readSystem(0, nullptr);
  platform::FoundName found;
  if (!system.findFixedName("dataxchg\\gameplay.out", found)) return {};
  return std::move(system.openRead(found.view()).file);
}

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
  platform::File file = openResult();
  if (GetParam().opened == nullptr) {
    EXPECT_FALSE(file.isOpen());
    return;
  }
  ASSERT_TRUE(file.isOpen()) << listing();
  char bytes[64] = {};
  const auto count = file.readAt(0, bytes, sizeof bytes);
  file.close();
  EXPECT_EQ(std::string(bytes, count > 0 ? static_cast<std::size_t>(count) : 0), GetParam().opened);
}

INSTANTIATE_TEST_SUITE_P(Cases, PosixHostNames, testing::ValuesIn(nameCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PosixHost, ReadsAtOffsetsAndMeetsTheEnd) {
  writeFile("dataxchg/gameplay.out", "0123456789");
  platform::File file = openResult();
  ASSERT_TRUE(file.isOpen());
  char byte = 0;
  EXPECT_EQ(file.readAt(7, &byte, 1), 1);
  EXPECT_EQ(byte, '7');
  EXPECT_EQ(file.readAt(9, &byte, 1), 1);
  EXPECT_EQ(byte, '9');
  EXPECT_EQ(file.readAt(10, &byte, 1), 0);
  EXPECT_EQ(file.readAt(12754, &byte, 1), 0);
  EXPECT_TRUE(file.close());
}

}  // namespace
