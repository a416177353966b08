// The fake host's own promises that the run's fault sweeps rely on.
#include "fake_host.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using patcher::FakeHost;
using Call = FakeHost::Call;
using Effect = FakeHost::Effect;

TEST(FakeHost, FaultHitsTheNthCallOnceOrFromThenOn) {
  for (bool persist : {false, true}) {
    SCOPED_TRACE(persist);
    FakeHost host;
    host.files["a"] = {"abcdef"};
    host.inject({Call::Read, 2, Effect::Fail, persist});
    const patcher::host::FileId file = host.openRead("a");
    char data[2];
    EXPECT_EQ(host.read(file, data, 2), 2);
    EXPECT_EQ(host.read(file, data, 2), -1);
    EXPECT_EQ(host.read(file, data, 2), persist ? -1 : 2);
    EXPECT_EQ(host.fired(), persist ? 2 : 1);
    EXPECT_EQ(host.calls(Call::Read), 3);
    EXPECT_TRUE(host.close(file));
    EXPECT_TRUE(host.clean());
  }
}

TEST(FakeHost, FaultOnANamedFileCountsOnlyItsCalls) {
  FakeHost host;
  host.files["a"] = {"x"};
  host.files["b"] = {"y"};
  host.inject({Call::Close, 1}, "b");
  const patcher::host::FileId a = host.openRead("a");
  const patcher::host::FileId b = host.openRead("b");
  EXPECT_TRUE(host.close(a));
  EXPECT_FALSE(host.close(b));
  EXPECT_EQ(host.calls(Call::Close), 2);
  EXPECT_TRUE(host.clean()) << "a failed close still closes";
}

TEST(FakeHost, ShortAndOtherBytes) {
  FakeHost host;
  host.files["a"] = {"abcd"};
  host.inject({Call::WriteAt, 1, Effect::Short});
  host.inject({Call::ReadAt, 1, Effect::OtherBytes});
  host.inject({Call::ReadAt, 3, Effect::Short});
  const patcher::host::FileId file = host.openUpdate("a");
  EXPECT_EQ(host.writeAt(file, 6, "wxyz", 4), 2);
  EXPECT_EQ(host.contents("a"), std::string("abcd\0\0wx", 8));
  char data[4];
  ASSERT_EQ(host.readAt(file, 0, data, 1), 1);
  EXPECT_EQ(data[0], 'a') << "bytes this host did not write read as they are";
  ASSERT_EQ(host.readAt(file, 6, data, 2), 2);
  EXPECT_EQ(data[0], static_cast<char>(~'w'));
  EXPECT_EQ(host.readAt(file, 0, data, 4), 2);
  EXPECT_EQ(host.readAt(file, 7, data, 4), 1);
  EXPECT_EQ(data[0], 'x');
  EXPECT_TRUE(host.close(file));
}

TEST(FakeHost, OutputReachesTheConsoleOnlyWhenFlushed) {
  FakeHost host;
  host.writeOutput("banner\n");
  host.writeError("message\n");
  host.flushOutput();
  EXPECT_EQ(host.console(), "message\nbanner\n");
  EXPECT_EQ(host.output(), "banner\n");
  EXPECT_EQ(host.error(), "message\n");
  EXPECT_EQ(host.pendingOutput(), "");
}

TEST(FakeHost, CleanNamesWhatIsLeftOver) {
  FakeHost host;
  host.files["a"] = {"x"};
  host.failAllocation(2);
  void* first = host.allocate(8, 8);
  EXPECT_EQ(host.allocate(8, 8), nullptr);
  EXPECT_EQ(host.fired(), 1);
  ASSERT_NE(host.openRead("a"), patcher::host::noFile);
  const testing::AssertionResult left = host.clean();
  EXPECT_FALSE(left);
  EXPECT_NE(std::string(left.message()).find("8 bytes not released"), std::string::npos);
  EXPECT_NE(std::string(left.message()).find("file a not closed"), std::string::npos);
  host.release(first);
  host.release(first);
  EXPECT_FALSE(host.clean());
}

TEST(FakeHost, FilesByKind) {
  FakeHost host;
  host.files["dir"] = {"", FakeHost::FileType::Directory};
  host.files["tty"] = {"", FakeHost::FileType::Device};
  host.files["PATCH.LOG"] = {"journal"};
  EXPECT_EQ(host.openRead("dir"), patcher::host::noFile);
  EXPECT_EQ(host.openUpdate("dir"), patcher::host::noFile);
  EXPECT_EQ(host.openRead("missing"), patcher::host::noFile);
  const patcher::host::FileId tty = host.openUpdate("tty");
  EXPECT_EQ(host.kind(tty), patcher::host::FileKind::Other);
  EXPECT_EQ(host.sync(tty), patcher::host::SyncResult::NotSupported);
  EXPECT_TRUE(host.close(tty));
  const patcher::host::FileId readOnly = host.openRead("PATCH.LOG");
  EXPECT_EQ(host.writeAt(readOnly, 0, "x", 1), -1);
  EXPECT_TRUE(host.close(readOnly));
  EXPECT_FALSE(host.close(readOnly));

  patcher::host::FoundName found;
  ASSERT_TRUE(host.findFixedName("patch.log", found));
  EXPECT_EQ(found.view(), "PATCH.LOG");
  ASSERT_TRUE(host.findFixedName("other.log", found));
  EXPECT_EQ(found.view(), "other.log");
}

TEST(FakeHost, LockBusyFirstThenHeldWhenWaiting) {
  FakeHost host;
  host.inject({Call::LockJournal, 1, Effect::Busy});
  EXPECT_EQ(host.lockJournal(false), patcher::host::LockResult::Busy);
  EXPECT_EQ(host.lockJournal(true), patcher::host::LockResult::Held);
  EXPECT_EQ(host.lockWaits(), (std::vector<bool>{false, true}));
}

}  // namespace
