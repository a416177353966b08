// The fake system's own promises that the cores' fault sweeps rely on.
#include "platform/fake/fake_system.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::Error;
using platform::fake::FakeSystem;
using Call = FakeSystem::Call;
using Effect = FakeSystem::Effect;

// Three reads of two bytes fit the six-byte file exactly, so a short count can come only from the
// fault. Hit once, the results run 2, -1, 2; hit from then on, they run 2, -1, -1.
TEST(FakeSystem, FaultHitsTheNthCallOnceOrFromThenOn) {
  for (bool persist : {false, true}) {
    SCOPED_TRACE(persist);
    FakeSystem system;
    system.files["a"] = {"abcdef"};
    system.inject({Call::Read, 2, Effect::Fail, persist});
    platform::File file = system.openRead("a").file;
    char data[2];
    EXPECT_EQ(file.read(data, 2), 2);
    EXPECT_EQ(file.read(data, 2), -1);
    EXPECT_EQ(file.read(data, 2), persist ? -1 : 2);
    // The two counters differ: fired() counts the calls a fault hit, while calls() also counts
    // those that went through, so it is 3 in both rounds.
    EXPECT_EQ(system.fired(), persist ? 2 : 1);
    EXPECT_EQ(system.calls(Call::Read), 3);
    EXPECT_TRUE(file.close());
    EXPECT_TRUE(system.clean());
  }
}

TEST(FakeSystem, FaultOnANamedFileCountsOnlyItsCalls) {
  FakeSystem system;
  system.files["a"] = {"x"};
  system.files["b"] = {"y"};
  // The count of 1 runs over the closes of b alone. The close of a comes first and must not use it
  // up, though calls() still counts both.
  system.inject({Call::Close, 1}, "b");
  platform::File a = system.openRead("a").file;
  platform::File b = system.openRead("b").file;
  EXPECT_TRUE(a.close());
  EXPECT_FALSE(b.close());
  EXPECT_EQ(system.calls(Call::Close), 2);
  EXPECT_TRUE(system.clean()) << "a failed close still closes";
}

// Faults are numbered separately for each kind of call, so the order of the calls below is part of
// the test: an extra ReadAt or Read would shift the later faults onto other lines.
TEST(FakeSystem, ShortEndAndOtherBytes) {
  FakeSystem system;
  system.files["a"] = {"abcd"};
  system.inject({Call::WriteAt, 1, Effect::Short});
  system.inject({Call::ReadAt, 1, Effect::OtherBytes});
  system.inject({Call::ReadAt, 3, Effect::Short});
  system.inject({Call::ReadAt, 5, Effect::End});
  system.inject({Call::Read, 1, Effect::Short});
  system.inject({Call::Read, 2, Effect::End});
  platform::UpdateFile file = system.openUpdate("a").file;
  // Short halves the four bytes asked for, so only "wx" lands at 6 and 7. The gap at 4 and 5 fills
  // with zeros, making the file eight bytes long.
  EXPECT_EQ(file.writeAt(6, "wxyz", 4), 2);
  EXPECT_EQ(system.contents("a"), std::string("abcd\0\0wx", 8));
  char data[4];
  ASSERT_EQ(file.readAt(0, data, 1), 1);
  EXPECT_EQ(data[0], 'a') << "bytes this system did not write read as they are";
  // The OtherBytes fault shows here, on the first ReadAt to reach bytes written through the
  // system, and comes back as their complement. It is spent after that: the read at 7 gives a
  // plain 'x'.
  ASSERT_EQ(file.readAt(6, data, 2), 2);
  EXPECT_EQ(data[0], static_cast<char>(~'w'));
  EXPECT_EQ(file.readAt(0, data, 4), 2);
  EXPECT_EQ(file.readAt(7, data, 4), 1);
  EXPECT_EQ(data[0], 'x');
  EXPECT_EQ(file.readAt(0, data, 4), 0) << "as at the end";
  EXPECT_EQ(file.read(data, 4), 2) << "half of what was asked";
  EXPECT_EQ(std::string(data, 2), "ab");
  EXPECT_EQ(file.read(data, 4), 0) << "as at the end";
  // The calls at offsets left the position at 0, the short read moved it to 2 and the faked end
  // left it there, so this read takes bytes 2 to 5.
  EXPECT_EQ(file.read(data, 4), 4) << "the position moved only by what was read";
  EXPECT_EQ(std::string(data, 4), std::string("cd\0\0", 4));
  EXPECT_TRUE(file.close());
}

TEST(FakeSystem, OutputReachesTheConsoleOnlyWhenFlushed) {
  FakeSystem system;
  system.writeOutput("banner\n");
  system.writeError("message\n");
  system.flushOutput();
  // Errors reach the console at once and output waits for the flush, so the message written second
  // comes first.
  EXPECT_EQ(system.console(), "message\nbanner\n");
  EXPECT_EQ(system.output(), "banner\n");
  EXPECT_EQ(system.error(), "message\n");
  EXPECT_EQ(system.pendingOutput(), "");
}

TEST(FakeSystem, FileCallsThatFindOutputPendingAreNamed) {
  FakeSystem system;
  system.files["a"] = {"abcd"};
  platform::UpdateFile file = system.openUpdate("a").file;
  char data[2];
  system.writeOutput("flushed");
  system.flushOutput();
  EXPECT_EQ(file.read(data, 2), 2);
  EXPECT_TRUE(system.flushedBeforeFileCalls());
  system.writeOutput(".");
  EXPECT_EQ(file.readAt(0, data, 2), 2);
  EXPECT_EQ(file.writeAt(0, "x", 1), 1);
  // After this flush the last read adds no line, so the report names just the two calls made while
  // "." was waiting.
  system.flushOutput();
  EXPECT_EQ(file.read(data, 2), 2);
  const testing::AssertionResult flushed = system.flushedBeforeFileCalls();
  EXPECT_FALSE(flushed);
  EXPECT_EQ(std::string(flushed.message()),
            "ReadAt of a with \".\" pending\nWriteAt of a with \".\" pending\n");
  EXPECT_TRUE(file.close());
}

TEST(FakeSystem, CleanNamesWhatIsLeftOver) {
  FakeSystem system;
  system.files["a"] = {"x"};
  system.failAllocation(2);
  void* first = system.allocate(8, 8);
  EXPECT_EQ(system.allocate(8, 8), nullptr);
  EXPECT_EQ(system.fired(), 1);
  platform::File file = system.openRead("a").file;
  ASSERT_TRUE(file.isOpen());
  const testing::AssertionResult left = system.clean();
  EXPECT_FALSE(left);
  EXPECT_NE(std::string(left.message()).find("8 bytes not released"), std::string::npos);
  EXPECT_NE(std::string(left.message()).find("file a not closed"), std::string::npos);
  file.close();
  system.release(first);
  // With the file closed and the block given back, the second release of the same pointer is what
  // keeps clean() false.
  system.release(first);
  EXPECT_FALSE(system.clean());
}

TEST(FakeSystem, OpensSayWhatFailed) {
  FakeSystem system;
  system.files["dir"] = {"", FakeSystem::FileType::Directory};
  system.files["locked"] = {"x", FakeSystem::FileType::Regular, true};
  // Tied to "a", the fault is not used up by the opens of other names before it. It may be set
  // before the file exists.
  system.inject({Call::OpenRead, 1, Effect::Fail, false, Error::Denied}, "a");
  system.files["a"] = {"x"};
  EXPECT_EQ(system.openRead("dir").error, Error::IsDirectory);
  EXPECT_EQ(system.openUpdate("dir").error, Error::IsDirectory);
  EXPECT_EQ(system.openRead("missing").error, Error::NotFound);
  EXPECT_EQ(system.openExisting("missing").error, Error::NotFound);
  EXPECT_EQ(system.contents("missing"), "<missing>") << "openExisting creates nothing";
  // The locked file refuses opening for update but can still be read.
  EXPECT_EQ(system.openExisting("locked").error, Error::Denied);
  EXPECT_TRUE(system.openRead("locked").file.isOpen());
  EXPECT_EQ(system.openRead("a").error, Error::Denied);
  EXPECT_TRUE(system.openRead("a").file.isOpen());

  platform::Opened<platform::UpdateFile> created = system.openUpdate("new");
  EXPECT_TRUE(created.file.isOpen());
  EXPECT_TRUE(created.created);
  // The first open made the file, so this one finds it, even with the first handle still open.
  EXPECT_FALSE(system.openUpdate("new").created);
  EXPECT_EQ(system.contents("new"), "");
}

TEST(FakeSystem, FilesByKindAndFixedNames) {
  FakeSystem system;
  system.files["tty"] = {"", FakeSystem::FileType::Device};
  system.files["PATCH.LOG"] = {"journal"};
  platform::UpdateFile tty = system.openUpdate("tty").file;
  EXPECT_EQ(tty.kind(), platform::FileKind::Device);
  EXPECT_EQ(tty.sync(), platform::SyncResult::NotSupported);
  EXPECT_TRUE(tty.close());
  // A second close reports failure but leaves nothing for clean() to complain of.
  EXPECT_FALSE(tty.close());
  EXPECT_TRUE(system.clean());

  platform::FoundName found;
  ASSERT_TRUE(system.findFixedName("patch.log", found));
  EXPECT_EQ(found.view(), "PATCH.LOG");
  // With no file under any spelling, the call still succeeds and hands back the name as asked.
  ASSERT_TRUE(system.findFixedName("other.log", found));
  EXPECT_EQ(found.view(), "other.log");
}

TEST(FakeSystem, LockBusyFirstThenHeldWhenWaiting) {
  FakeSystem system;
  system.inject({Call::LockJournal, 1, Effect::Busy});
  EXPECT_EQ(system.lockJournal(false), platform::LockResult::Busy);
  EXPECT_EQ(system.lockJournal(true), platform::LockResult::Held);
  // Each call's wait argument is recorded, that of the Busy one included.
  EXPECT_EQ(system.lockWaits(), (std::vector<bool>{false, true}));
}

}  // namespace
