// The debriefing run on the fake system: the report, each failure's message and status, the order
// of the console and of the reads, and the result file closed on every path.
#include "run.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake/fake_system.hpp"

namespace {

using platform::fake::FakeSystem;
using Call = FakeSystem::Call;
using Effect = FakeSystem::Effect;
using ReadCall = FakeSystem::ReadCall;
using Stream = FakeSystem::Stream;

const std::string resultPath = "dataxchg\\gameplay.out";
const std::string unableToOpen = "\aUnable to open file dataxchg\\gameplay.out\n";
const std::string incomplete = "\aIncomplete result file dataxchg\\gameplay.out\n";

const std::vector<std::string> workedExampleLines = {
    "Nr of MAZ 543 TEL (SCUD) destroyed: 1\n",
    "\n",
    "Status of enemy convoy:\n",
    "=======================\n",
    "Truck # 1 (guardsmen/technicians):destroyed\n",
    "SCUD TEL                         :destroyed\n",
    "Truck # 2 (POWs)                 :intact\n",
    "Truck # 3 (POWs)                 :intact\n",
    "The mission was a success\n",
};

// The worked example's bytes in a file of the given length, cut short when it is below 12755.
std::string workedExample(std::size_t length) {
  std::string bytes(std::max<std::size_t>(length, 12755), '\x1a');
  bytes[769] = 1;
  bytes[12634] = 0;
  bytes[12674] = 0;
  bytes[12714] = 1;
  bytes[12754] = 1;
  bytes.resize(length);
  return bytes;
}

// Nothing left unflushed, nothing left open, no operation on a file that was not open.
void expectTidyEnd(const FakeSystem& system) {
  EXPECT_EQ(system.pendingOutput(), "");
  EXPECT_TRUE(system.clean()) << "the result file must be closed";
}

TEST(Run, WorkedExampleLineByLine) {
  FakeSystem system;
  system.files[resultPath] = {workedExample(12755)};
  EXPECT_EQ(debrief::run(system), 0);
  // Each line reaches the console on its own, flushed as it is written.
  std::vector<std::string> pieces;
  for (const FakeSystem::Piece& piece : system.transcript()) {
    EXPECT_EQ(piece.stream, Stream::Output);
    pieces.push_back(piece.text);
  }
  EXPECT_EQ(pieces, workedExampleLines);
  expectTidyEnd(system);
}

TEST(Run, ReadsFiveSingleBytesInOrder) {
  FakeSystem system;
  system.files[resultPath] = {workedExample(40000)};
  EXPECT_EQ(debrief::run(system), 0);
  const std::vector<ReadCall> expected = {{769, 1}, {12634, 1}, {12674, 1}, {12714, 1}, {12754, 1}};
  EXPECT_EQ(system.readsAt(), expected);
}

TEST(Run, ResultFileFoundInAnyLetterCase) {
  FakeSystem system;
  system.files["DATAXCHG\\GAMEPLAY.OUT"] = {workedExample(12755)};
  EXPECT_EQ(debrief::run(system), 0);
  EXPECT_EQ(system.error(), "");
  expectTidyEnd(system);
}

struct FailureCase {
  const char* name;
  bool fileExists;
  bool failOpen;
  std::size_t length;
  std::string err;
};

const FailureCase failureCases[] = {
    {"FileMissing", false, false, 12755, unableToOpen},
    {"OpenRefused", true, true, 12755, unableToOpen},
    {"EmptyFile", true, false, 0, incomplete},
    {"EndsBeforeCount", true, false, 769, incomplete},
    {"EndsAfterCount", true, false, 770, incomplete},
    {"LastByteMissing", true, false, 12754, incomplete},
};

void PrintTo(const FailureCase& row, std::ostream* os) { *os << row.name; }

class RunFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(RunFailure, MessageStatusAndNoReport) {
  const FailureCase& row = GetParam();
  FakeSystem system;
  if (row.fileExists) system.files[resultPath] = {workedExample(row.length)};
  if (row.failOpen)
    system.inject({Call::OpenRead, 1, Effect::Fail, false, platform::Error::Denied});
  EXPECT_EQ(debrief::run(system), 3);
  EXPECT_EQ(system.error(), row.err);
  EXPECT_EQ(system.output(), "");
  expectTidyEnd(system);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunFailure, testing::ValuesIn(failureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each of the five reads failing in turn, by an error or by meeting the end of the file.
TEST(Run, EveryReadFailingGivesIncomplete) {
  for (Effect effect : {Effect::Fail, Effect::End}) {
    for (int call = 1; call <= 5; ++call) {
      SCOPED_TRACE(std::string(effect == Effect::Fail ? "error" : "end") + " at read " +
                   std::to_string(call));
      FakeSystem system;
      system.files[resultPath] = {workedExample(12755)};
      system.inject({Call::ReadAt, call, effect});
      EXPECT_EQ(debrief::run(system), 3);
      EXPECT_EQ(system.error(), incomplete);
      EXPECT_EQ(system.output(), "");
      EXPECT_EQ(system.readsAt().size(), static_cast<std::size_t>(call))
          << "no read after a failure";
      expectTidyEnd(system);
    }
  }
}

}  // namespace
