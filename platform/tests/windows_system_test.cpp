// The Windows system on real files (under wine in the build): what each open says when it
// fails, the positions that reads and writes at an offset leave, and the update opens' flags.
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "host_test.hpp"
#include "platform/system.hpp"

namespace {

using platform::Error;

enum class Open { Read, Update, Existing };

const char* nameOf(Open open) {
  switch (open) {
    case Open::Read: return "openRead";
    case Open::Update: return "openUpdate";
    case Open::Existing: return "openExisting";
  }
  return "?";
}

class WindowsSystemTest : public kittest::HostTest {
 protected:
  // What the open says; a file is open exactly when it says nothing went wrong.
  Error openError(Open open, std::string_view name) {
    switch (open) {
      case Open::Read: return checked(host().openRead(name));
      case Open::Update: return checked(host().openUpdate(name));
      case Open::Existing: return checked(host().openExisting(name));
    }
    return Error::Other;
  }

  template <typename Opened>
  static Error checked(Opened opened) {
    EXPECT_EQ(opened.file.isOpen(), opened.error == Error::None);
    return opened.error;
  }

  std::string readAt(platform::File& file, std::int64_t offset, std::size_t size) {
    std::string bytes(size, '\0');
    const std::int64_t got = file.readAt(offset, bytes.data(), size);
    bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return bytes;
  }
  std::string read(platform::File& file, std::size_t size) {
    std::string bytes(size, '\0');
    const std::int64_t got = file.read(bytes.data(), size);
    bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return bytes;
  }
};

struct FailedOpen {
  const char* what;
  const char* name;  // under the test's directory unless it is a device's
  bool device;
  Error error;
  bool updateCreates = false;  // openUpdate makes the file instead
};

// Every open fails these alike: the run then gives its message for that file.
const FailedOpen failedOpens[] = {
    {"missing file", "missing.bin", false, Error::NotFound, true},
    {"missing directory on the way", "nowhere\\file.bin", false, Error::NotFound},
    {"directory", "sub", false, Error::IsDirectory},
    {"NUL device", "NUL", true, Error::IsDevice},
    {"device in lower case", "nul", true, Error::IsDevice},
    {"device with an extension", "NUL.BIN", true, Error::IsDevice},
    {"device in a directory", "sub\\NUL", false, Error::IsDevice},
    {"invalid UTF-8 byte", "\xff.bin", false, Error::BadName},
    {"UTF-8 sequence cut short", "a\xc3", false, Error::BadName},
    {"overlong UTF-8", "\xc0\xaf.bin", false, Error::BadName},
    {"encoded surrogate", "\xed\xa0\x80.bin", false, Error::BadName},
};

TEST_F(WindowsSystemTest, OpensTellWhyTheyFail) {
  std::filesystem::create_directories(path("sub"));
  for (const FailedOpen& failed : failedOpens) {
    for (Open open : {Open::Read, Open::Update, Open::Existing}) {
      if (open == Open::Update && failed.updateCreates) continue;
      SCOPED_TRACE(std::string(failed.what) + ", " + nameOf(open));
      // Joined as text: a name that is not UTF-8 cannot go through a path.
      const std::string full =
          failed.device ? failed.name : kittest::pathText(dir()) + "\\" + failed.name;
      EXPECT_EQ(openError(open, full), failed.error);
    }
  }
  // Nothing was created in place of a name that failed.
  EXPECT_EQ(listing(), "  sub/\n");
}

// Devices that a machine may lack (no serial or printer port, no console when the streams are
// files) fail whatever the open says, and leave no file of their name.
TEST_F(WindowsSystemTest, OtherDeviceNamesNeverOpen) {
  for (const char* device : {"CON", "CON.TXT", "AUX", "PRN", "COM1", "LPT1", "LPT1.BIN"}) {
    for (Open open : {Open::Read, Open::Update, Open::Existing}) {
      SCOPED_TRACE(std::string(device) + ", " + nameOf(open));
      EXPECT_NE(openError(open, name(device)), Error::None);
    }
  }
  EXPECT_EQ(listing(), "  (empty)\n");
}

TEST_F(WindowsSystemTest, ZeroByteInANameFailsItsOpen) {
  writeFile("a", "bytes");
  const std::string cut = name("a") + std::string(1, '\0') + "b";
  for (Open open : {Open::Read, Open::Update, Open::Existing}) {
    SCOPED_TRACE(nameOf(open));
    EXPECT_EQ(openError(open, cut), Error::BadName);
  }
}

TEST_F(WindowsSystemTest, FileHeldWithoutSharingIsDenied) {
  writeFile("held.bin", "bytes");
  const std::wstring wide = path("held.bin").wstring();
  const HANDLE held = CreateFileW(wide.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  for (Open open : {Open::Read, Open::Update, Open::Existing}) {
    SCOPED_TRACE(nameOf(open));
    EXPECT_EQ(openError(open, name("held.bin")), Error::Denied);
  }
  CloseHandle(held);
}

// A read-only file opens for reading only: the journal is then read but not extended.
TEST_F(WindowsSystemTest, ReadOnlyFileRefusesWriting) {
  writeFile("kept.log", "bytes");
  const std::wstring wide = path("kept.log").wstring();
  ASSERT_TRUE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY));
  const HANDLE probe = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
    GTEST_SKIP() << "this machine writes read-only files (wine run by root)";
  }
  EXPECT_EQ(openError(Open::Existing, name("kept.log")), Error::Denied);
  EXPECT_EQ(openError(Open::Update, name("kept.log")), Error::Denied);
  EXPECT_EQ(openError(Open::Read, name("kept.log")), Error::None);
  SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WindowsSystemTest, UpdateOpensCreateOnlyWhatIsMissing) {
  {
    platform::Opened<platform::UpdateFile> made = host().openUpdate(name("new.bin"));
    ASSERT_EQ(made.error, Error::None);
    EXPECT_TRUE(made.created);
    EXPECT_EQ(made.file.size(), 0);
    EXPECT_EQ(made.file.writeAt(0, "abc", 3), 3);
    EXPECT_TRUE(made.file.close());
  }
  platform::Opened<platform::UpdateFile> again = host().openUpdate(name("new.bin"));
  ASSERT_EQ(again.error, Error::None);
  EXPECT_FALSE(again.created);
  EXPECT_EQ(again.file.size(), 3) << "opened for update, never truncated";
  EXPECT_TRUE(again.file.close());

  platform::Opened<platform::UpdateFile> existing = host().openExisting(name("new.bin"));
  ASSERT_EQ(existing.error, Error::None);
  EXPECT_FALSE(existing.created);
  EXPECT_EQ(readAt(existing.file, 0, 8), "abc");
  EXPECT_EQ(openError(Open::Existing, name("other.bin")), Error::NotFound);
  EXPECT_FALSE(exists("other.bin"));
}

TEST_F(WindowsSystemTest, ReadsAndWritesAtAnOffsetLeaveThePositionAlone) {
  writeFile("file.bin", "abcdefgh");
  platform::Opened<platform::UpdateFile> opened = host().openExisting(name("file.bin"));
  ASSERT_EQ(opened.error, Error::None);
  platform::UpdateFile& file = opened.file;
  EXPECT_EQ(read(file, 2), "ab");
  EXPECT_EQ(readAt(file, 5, 2), "fg");
  EXPECT_EQ(read(file, 2), "cd");
  EXPECT_EQ(file.writeAt(0, "AB", 2), 2);
  EXPECT_EQ(read(file, 1), "e");
  EXPECT_TRUE(file.truncate(6));
  EXPECT_EQ(read(file, 4), "f");
  EXPECT_EQ(read(file, 4), "");
}

TEST_F(WindowsSystemTest, OffsetsPastTheEnd) {
  writeFile("file.bin", "abc");
  platform::Opened<platform::UpdateFile> opened = host().openExisting(name("file.bin"));
  ASSERT_EQ(opened.error, Error::None);
  platform::UpdateFile& file = opened.file;
  EXPECT_EQ(file.readAt(3, std::array<char, 4>{}.data(), 4), 0);
  EXPECT_EQ(file.readAt(100, std::array<char, 4>{}.data(), 4), 0);
  EXPECT_EQ(file.writeAt(6, "xy", 2), 2);
  EXPECT_EQ(file.size(), 8);
  EXPECT_EQ(readAt(file, 0, 16), std::string("abc\0\0\0xy", 8));
  EXPECT_TRUE(file.truncate(2));
  EXPECT_EQ(file.size(), 2);
  EXPECT_EQ(file.kind(), platform::FileKind::Regular);
  EXPECT_EQ(file.sync(), platform::SyncResult::Done);
  EXPECT_TRUE(file.close());
  EXPECT_FALSE(file.close());
  EXPECT_EQ(readFile("file.bin"), "ab");
}

// The offset's high half goes to the call: a write past 4 GiB lands there, not 4 GiB lower.
TEST_F(WindowsSystemTest, OffsetsPastFourGibibytes) {
  // Sparse where the file system can, so that the gap takes no room.
  const std::wstring wide = path("big.bin").wstring();
  const HANDLE made = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(made, INVALID_HANDLE_VALUE);
  DWORD ignored = 0;
  DeviceIoControl(made, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
  CloseHandle(made);

  platform::Opened<platform::UpdateFile> opened = host().openExisting(name("big.bin"));
  ASSERT_EQ(opened.error, Error::None);
  platform::UpdateFile& file = opened.file;
  constexpr std::int64_t beyond = (std::int64_t{5} << 30) + 1;
  ASSERT_EQ(file.writeAt(beyond, "z", 1), 1);
  EXPECT_EQ(file.size(), beyond + 1);
  EXPECT_EQ(readAt(file, beyond, 4), "z");
  EXPECT_EQ(readAt(file, beyond - (std::int64_t{4} << 30), 1), std::string(1, '\0'));
  EXPECT_TRUE(file.truncate(0));
}

TEST_F(WindowsSystemTest, FixedNamesAreTheNameItself) {
  platform::FoundName found;
  ASSERT_TRUE(host().findFixedName("dataxchg\\gameplay.out", found));
  EXPECT_EQ(found.view(), "dataxchg\\gameplay.out");
  EXPECT_FALSE(host().findFixedName(std::string(300, 'a'), found));
  EXPECT_EQ(found.view(), "dataxchg\\gameplay.out");
}

}  // namespace
