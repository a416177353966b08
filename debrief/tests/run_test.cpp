// The debriefing run on the fake host: the report, each failure's message and status, the order
// of the console and of the reads, and the result file closed on every path.
#include "run.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_host.hpp"

namespace {

using debrief::test::ConsolePiece;
using debrief::test::FakeHost;
using debrief::test::ReadCall;
using debrief::test::Stream;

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

FakeHost hostWith(const std::string& bytes) {
  FakeHost host;
  host.files[resultPath] = bytes;
  return host;
}

// Nothing left unflushed, nothing left open, no operation on a file that was not open.
void expectTidyEnd(const FakeHost& host) {
  EXPECT_EQ(host.pendingOutput(), "");
  EXPECT_EQ(host.openCount(), 0u) << "the result file must be closed";
  EXPECT_EQ(host.misuses(), 0);
}

TEST(Run, WorkedExampleLineByLine) {
  FakeHost host = hostWith(workedExample(12755));
  EXPECT_EQ(debrief::run(host), 0);
  // Each line reaches the console on its own, flushed as it is written.
  std::vector<ConsolePiece> expected;
  for (const auto& line : workedExampleLines) expected.push_back({Stream::Output, line});
  EXPECT_EQ(host.transcript(), expected);
  expectTidyEnd(host);
}

TEST(Run, ReadsFiveSingleBytesInOrder) {
  FakeHost host = hostWith(workedExample(40000));
  EXPECT_EQ(debrief::run(host), 0);
  const std::vector<ReadCall> expected = {{769, 1}, {12634, 1}, {12674, 1}, {12714, 1}, {12754, 1}};
  EXPECT_EQ(host.reads(), expected);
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
  FakeHost host;
  if (row.fileExists) host.files[resultPath] = workedExample(row.length);
  host.failOpen = row.failOpen;
  EXPECT_EQ(debrief::run(host), 3);
  EXPECT_EQ(host.text(Stream::Error), row.err);
  EXPECT_EQ(host.text(Stream::Output), "");
  expectTidyEnd(host);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunFailure, testing::ValuesIn(failureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each of the five reads failing in turn, by an error or by meeting the end of the file.
TEST(Run, EveryReadFailingGivesIncomplete) {
  for (auto fault : {FakeHost::ReadFault::Error, FakeHost::ReadFault::End}) {
    for (int call = 1; call <= 5; ++call) {
      SCOPED_TRACE(std::string(fault == FakeHost::ReadFault::Error ? "error" : "end") +
                   " at read " + std::to_string(call));
      FakeHost host = hostWith(workedExample(12755));
      host.readFault = fault;
      host.readFaultCall = call;
      EXPECT_EQ(debrief::run(host), 3);
      EXPECT_EQ(host.text(Stream::Error), incomplete);
      EXPECT_EQ(host.text(Stream::Output), "");
      EXPECT_EQ(host.reads().size(), static_cast<std::size_t>(call)) << "no read after a failure";
      expectTidyEnd(host);
    }
  }
}

}  // namespace
