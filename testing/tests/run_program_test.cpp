// The process runner's modes, each where it can go wrong, on a child program built for the tests.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#endif

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "temp_dir.hpp"

namespace {

using kittest::RunRequest;
using kittest::Stream;
using namespace std::chrono_literals;

constexpr int brokenPipeStatus = 32;  // as kit_child reports them
constexpr int noMemoryStatus = 12;

class Runner : public kittest::TempDirTest {
 protected:
  RunRequest child(const std::vector<std::string>& args) const {
    RunRequest request = TempDirTest::request(KIT_CHILD_PROGRAM, args);
    // One of the tests' own programs, whatever runner the kit's programs need.
    request.runner = kittest::helperRunner();
    request.timeout = 60s;
    return request;
  }
};

TEST_F(Runner, ClosedStreamIsClosedInTheChild) {
  struct Row {
    const char* name;
    Stream input, output, error;
    bool merged;
    int openBits;  // bit 0 standard input, 1 output, 2 error
  };
  const Row rows[] = {
      {"InputClosed", Stream::Closed, Stream::File, Stream::File, false, 0b110},
      {"OutputClosed", Stream::File, Stream::Closed, Stream::File, false, 0b101},
      {"ErrorClosed", Stream::File, Stream::File, Stream::Closed, false, 0b011},
      {"NoneClosed", Stream::File, Stream::File, Stream::File, false, 0b111},
      {"ConsoleClosed", Stream::File, Stream::Closed, Stream::File, true, 0b001},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RunRequest request = child({"open-streams"});
    request.inputMode = row.input;
    request.outputMode = row.output;
    request.errorMode = row.error;
    request.mergeErrors = row.merged;
    EXPECT_EQ(run(request).exitStatus, row.openBits);
  }
}

TEST_F(Runner, EarlyQuittingReaderBreaksThePipe) {
#ifdef _WIN32
  constexpr int killedByPipe = brokenPipeStatus;  // no signals: the write fails
#else
  constexpr int killedByPipe = 128 + SIGPIPE;
#endif
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::size_t limit;
    int exitStatus;
    std::size_t caught;
  };
  // More than a pipe holds, so the child is still writing when the reader quits.
  const std::string flood = std::to_string(4 << 20);
  const Row rows[] = {
      {"Signal", {"flood", flood}, 10, killedByPipe, 10},
      {"ReaderQuitsAtOnce", {"flood", flood}, 0, killedByPipe, 0},
#ifndef _WIN32
      {"SignalIgnored", {"ignore-pipe-signal", "flood", flood}, 10, brokenPipeStatus, 10},
#endif
      {"OutputWithinLimit", {"flood", "100"}, 1000, 0, 100},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RunRequest request = child(row.args);
    request.outputMode = Stream::Pipe;
    request.pipeReadLimit = row.limit;
    EXPECT_TRUE(sameRun(run(request), row.exitStatus, std::string(row.caught, 'x'), ""));
  }
}

TEST_F(Runner, InputIsFedAsItComes) {
  RunRequest request = child({"echo"});
  request.inputMode = Stream::Pipe;
  auto program = start(request);
  ASSERT_TRUE(program.feed("first\n"));
  // The child answers the first line while the test still holds the rest.
  EXPECT_TRUE(program.waitForOutput("first\n", 30s));
  ASSERT_TRUE(program.feed("second\n"));
  EXPECT_TRUE(sameRun(program.wait(), 0, "first\nsecond\n", ""));
}

TEST_F(Runner, FeedingAChildThatHasEndedFails) {
  RunRequest request = child({"touch", "ended"});
  request.inputMode = Stream::Pipe;
  auto program = start(request);
  while (!exists("ended")) std::this_thread::sleep_for(1ms);
  // More than the pipe holds: the write can only end when the child's end goes away.
  EXPECT_FALSE(program.feed(std::string(4 << 20, 'i')));
  EXPECT_TRUE(sameRun(program.wait(), 0, "", ""));
}

TEST_F(Runner, MergedStreamsKeepTheirOrder) {
  RunRequest request = child({"out", "1 out ", "err", "2 err ", "out", "3 out"});
  request.mergeErrors = true;
  EXPECT_TRUE(sameRun(run(request), 0, "1 out 2 err 3 out", ""));
}

TEST_F(Runner, LimitsHoldInTheChild) {
#ifdef _WIN32
  GTEST_SKIP() << "no resource limits on this host";
#else
  struct Row {
    const char* name;
    std::vector<std::string> args;
    kittest::Limits limits;
    int exitStatus;
  };
  const std::string quarterGibibyte = std::to_string(256 << 20);
  const Row rows[] = {
      {"FileSizeKills", {"write-file", "big", "100000"}, {4096, {}}, 128 + SIGXFSZ},
      {"AddressSpaceRefusesMemory", {"allocate", quarterGibibyte}, {{}, 64 << 20}, noMemoryStatus},
      {"NoLimit", {"allocate", quarterGibibyte}, {}, 0},
  };
  bool skipped = false;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (kittest::userEmulator && row.limits.addressSpace) {
      skipped = true;
      continue;
    }
    RunRequest request = child(row.args);
    request.limits = row.limits;
    EXPECT_TRUE(sameRun(run(request), row.exitStatus, "", ""));
  }
  EXPECT_EQ(std::filesystem::file_size(path("big")), 4096u);
  if (skipped)
    GTEST_SKIP() << "the address-space row: qemu-user keeps RLIMIT_AS to itself, and on the "
                    "emulator the limit counts its own translation buffer";
#endif
}

TEST_F(Runner, TimeoutKillsTheChild) {
  RunRequest request = child({"out", "started", "sleep"});
  // Long enough for a child to start on a loaded machine under an emulator, so that what it
  // wrote before the kill is there to check.
  request.timeout = 3s;
  const auto began = std::chrono::steady_clock::now();
  auto result = run(request);
  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.out, "started");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
#ifndef _WIN32
  EXPECT_EQ(result.exitStatus, 128 + SIGKILL);
#endif
}

TEST_F(Runner, SeveralChildrenRunAtOnce) {
  // The first two wait for a file that only the last one makes: they end only if all run at once.
  auto results =
      kittest::runTogether({child({"wait-for", "go", "out", "a"}),
                            child({"wait-for", "go", "err", "b"}), child({"touch", "go"})});
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(sameRun(results[0], 0, "a", ""));
  EXPECT_TRUE(sameRun(results[1], 0, "", "b"));
  EXPECT_TRUE(sameRun(results[2], 0, "", ""));
}

TEST_F(Runner, PrefixRunsTheCommand) {
#ifdef _WIN32
  GTEST_SKIP() << "no env program on this host";
#else
  RunRequest request = child({"getenv", "KIT_MARK"});
  request.prefix = {"env", "KIT_MARK=set by the prefix"};
  EXPECT_TRUE(sameRun(run(request), 0, "set by the prefix", ""));
#endif
}

TEST_F(Runner, MissingProgramCannotStart) {
  if (kittest::userEmulator)
    GTEST_SKIP() << "qemu-user runs posix_spawn's vfork as a fork, so the failed exec is not "
                    "seen by the caller";
  RunRequest request = child({});
  request.program = path("no-such-program");
  EXPECT_THROW(run(request), std::runtime_error);
}

}  // namespace
