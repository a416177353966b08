// The POSIX host's own error paths, on the real code: its system calls swapped in the table for
// ones that fail the Nth call of a kind, once or from then on, or move fewer bytes than asked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "fault_book.hpp"
#include "host_test.hpp"
#include "platform/posix/syscalls.hpp"
#include "platform/system.hpp"

namespace {

using platform::Error;
using platform::LockResult;
using platform::ReadWhole;
using platform::SyncResult;
using platform::posix::syscalls;

// The entries of the table that faults are put on.
enum class Kind {
  Open,
  Read,
  Pread,
  Write,
  Pwrite,
  Fstat,
  Stat,
  Ftruncate,
  Fsync,
  Close,
  Socket,
  Bind
};
constexpr std::size_t kinds = static_cast<std::size_t>(Kind::Bind) + 1;

struct Fault {
  Kind kind;
  int nth = 1;             // counted from 1 over the calls of the kind
  int error = 0;           // the call fails with this errno...
  int shortTo = 0;         // ...or, for reads and writes, moves at most this many bytes
  bool none = false;       // ...or, for writes, returns 0 without writing
  bool persist = false;    // also every later call of the kind
  bool afterCall = false;  // the system's call is made first: close lets the descriptor go,
                           // open makes the file (and the descriptor is closed again)
};

Fault fails(Kind kind, int error, int nth = 1, bool persist = false) {
  return {.kind = kind, .nth = nth, .error = error, .persist = persist};
}
Fault shortens(Kind kind, int to, int nth = 1, bool persist = false) {
  return {.kind = kind, .nth = nth, .shortTo = to, .persist = persist};
}

// Puts counting entries in the table, the system's calls behind them, and makes the calls that
// the injected faults name fail; puts the system's calls back when it goes. One at a time.
class SyscallFaults : public kittest::FaultBook<Fault, kinds> {
 public:
  SyscallFaults() { syscalls = counting(); }
  ~SyscallFaults() { syscalls = platform::posix::systemCalls(); }

 private:
  static int failed(const Fault& fault) {
    errno = fault.error;
    return -1;
  }
  static std::size_t sized(const Fault* fault, std::size_t size) {
    return fault != nullptr ? std::min(size, static_cast<std::size_t>(fault->shortTo)) : size;
  }

  static platform::posix::Syscalls counting() {
    platform::posix::Syscalls table = platform::posix::systemCalls();
    table.open = [](const char* path, int flags, mode_t mode) {
      const Fault* fault = hit(Kind::Open);
      if (fault == nullptr) return real().open(path, flags, mode);
      if (fault->afterCall) {
        const int fd = real().open(path, flags, mode);
        if (fd >= 0) real().close(fd);
      }
      return failed(*fault);
    };
    table.read = [](int fd, void* data, size_t size) -> ssize_t {
      const Fault* fault = hit(Kind::Read);
      if (failing(fault)) return failed(*fault);
      return real().read(fd, data, sized(fault, size));
    };
    table.pread = [](int fd, void* data, size_t size, off_t offset) -> ssize_t {
      const Fault* fault = hit(Kind::Pread);
      if (failing(fault)) return failed(*fault);
      return real().pread(fd, data, sized(fault, size), offset);
    };
    table.write = [](int fd, const void* data, size_t size) -> ssize_t {
      const Fault* fault = hit(Kind::Write);
      if (failing(fault)) return failed(*fault);
      if (fault != nullptr && fault->none) return 0;
      return real().write(fd, data, sized(fault, size));
    };
    table.pwrite = [](int fd, const void* data, size_t size, off_t offset) -> ssize_t {
      const Fault* fault = hit(Kind::Pwrite);
      if (failing(fault)) return failed(*fault);
      if (fault != nullptr && fault->none) return 0;
      return real().pwrite(fd, data, sized(fault, size), offset);
    };
    table.fstat = [](int fd, struct stat* status) {
      const Fault* fault = hit(Kind::Fstat);
      return fault != nullptr ? failed(*fault) : real().fstat(fd, status);
    };
    table.stat = [](const char* path, struct stat* status) {
      const Fault* fault = hit(Kind::Stat);
      return fault != nullptr ? failed(*fault) : real().stat(path, status);
    };
    table.ftruncate = [](int fd, off_t size) {
      const Fault* fault = hit(Kind::Ftruncate);
      return fault != nullptr ? failed(*fault) : real().ftruncate(fd, size);
    };
    table.fsync = [](int fd) {
      const Fault* fault = hit(Kind::Fsync);
      return fault != nullptr ? failed(*fault) : real().fsync(fd);
    };
    table.close = [](int fd) {
      const Fault* fault = hit(Kind::Close);
      if (fault == nullptr) return real().close(fd);
      if (fault->afterCall) real().close(fd);
      return failed(*fault);
    };
    table.socket = [](int domain, int type, int protocol) {
      const Fault* fault = hit(Kind::Socket);
      return fault != nullptr ? failed(*fault) : real().socket(domain, type, protocol);
    };
    table.bind = [](int fd, const sockaddr* address, socklen_t length) {
      const Fault* fault = hit(Kind::Bind);
      return fault != nullptr ? failed(*fault) : real().bind(fd, address, length);
    };
    return table;
  }
  static const platform::posix::Syscalls& real() {
    static const platform::posix::Syscalls calls = platform::posix::systemCalls();
    return calls;
  }
};

using kittest::fileBytes;
using PosixSystem = kittest::HostTest;

// A descriptor of this process on a file of the test's directory while it lives, so that the
// host's console calls can be watched.
class Redirected {
 public:
  Redirected(int fd, const std::filesystem::path& file, int flags) : fd_(fd), saved_(::dup(fd)) {
    const int opened = ::open(file.c_str(), flags | O_CLOEXEC, 0644);
    ::dup2(opened, fd);
    ::close(opened);
  }
  ~Redirected() {
    if (saved_ >= 0) {
      ::dup2(saved_, fd_);
      ::close(saved_);
    } else {
      ::close(fd_);
    }
  }
  Redirected(const Redirected&) = delete;
  Redirected& operator=(const Redirected&) = delete;

 private:
  int fd_;
  int saved_;
};

// ---------------------------------------------------------------------------------------------
// Reads: one read gives what the call gave, a short count included; a whole read goes on until
// the buffer is full, the file ends or a call fails, never retrying a failure for ever.

struct ReadCase {
  const char* name;
  std::vector<Fault> faults;  // on the read kind of the test (Read or Pread)
  std::size_t asked;          // bytes asked for, from the start of the file
  std::int64_t once;          // what one read gives
  int onceCalls;
  platform::ReadWhole whole;  // what a whole read gives, on calls of its own
  int wholeCalls;
};

void PrintTo(const ReadCase& row, std::ostream* os) { *os << row.name; }

// clang-format off: one row per case reads better than the formatter's one field per line.
const ReadCase readCases[] = {
    {"Interrupted", {fails(Kind::Read, EINTR)}, 12, 12, 2, ReadWhole::Full, 2},
    {"InterruptedThreeTimes",
     {fails(Kind::Read, EINTR, 1), fails(Kind::Read, EINTR, 2), fails(Kind::Read, EINTR, 3)},
     12,
     12,
     4,
     ReadWhole::Full,
     4},
    {"Short", {shortens(Kind::Read, 5, 1, true)}, 12, 5, 1, ReadWhole::Full, 3},
    {"ShortThenInterrupted",
     {shortens(Kind::Read, 5), fails(Kind::Read, EINTR, 2)},
     12,
     5,
     1,
     ReadWhole::Full,
     3},
    {"ShortToTheEnd", {shortens(Kind::Read, 5, 1, true)}, 20, 5, 1, ReadWhole::End, 5},
    {"IoError", {fails(Kind::Read, EIO)}, 12, -1, 1, ReadWhole::Failed, 1},
    {"IoErrorFromThenOn", {fails(Kind::Read, EIO, 1, true)}, 12, -1, 1, ReadWhole::Failed, 1},
    {"IoErrorAfterShort",
     {shortens(Kind::Read, 5), fails(Kind::Read, EIO, 2, true)},
     12,
     5,
     1,
     ReadWhole::Failed,
     2},
};
// clang-format on

class PosixReads : public PosixSystem, public testing::WithParamInterface<ReadCase> {
 protected:
  // The row's faults on the given read kind.
  static std::vector<Fault> on(Kind kind) {
    std::vector<Fault> faults = GetParam().faults;
    for (Fault& fault : faults) fault.kind = kind;
    return faults;
  }
};

TEST_P(PosixReads, Sequential) {
  const ReadCase& row = GetParam();
  platform::File file = openTestFile();
  ASSERT_TRUE(file.isOpen());
  std::string data(row.asked, '-');
  {
    SyscallFaults faults;
    faults.inject(on(Kind::Read));
    EXPECT_EQ(file.read(data.data(), row.asked), row.once);
    EXPECT_EQ(faults.calls(Kind::Read), row.onceCalls);
  }
  file = openTestFile();
  std::string whole(row.asked, '-');
  SyscallFaults faults;
  faults.inject(on(Kind::Read));
  EXPECT_EQ(platform::readWhole(file, {reinterpret_cast<std::uint8_t*>(whole.data()), row.asked}),
            row.whole);
  EXPECT_EQ(faults.calls(Kind::Read), row.wholeCalls);
  if (row.whole != ReadWhole::Failed) {
    const std::size_t there = std::min(row.asked, fileBytes.size());
    EXPECT_EQ(whole.substr(0, there), fileBytes.substr(0, there)) << "no byte lost or moved";
  }
}

TEST_P(PosixReads, Positioned) {
  const ReadCase& row = GetParam();
  platform::File file = openTestFile();
  ASSERT_TRUE(file.isOpen());
  std::string data(row.asked, '-');
  {
    SyscallFaults faults;
    faults.inject(on(Kind::Pread));
    EXPECT_EQ(file.readAt(0, data.data(), row.asked), row.once);
    EXPECT_EQ(faults.calls(Kind::Pread), row.onceCalls);
  }
  std::string whole(row.asked, '-');
  SyscallFaults faults;
  faults.inject(on(Kind::Pread));
  EXPECT_EQ(
      platform::readWholeAt(file, 0, {reinterpret_cast<std::uint8_t*>(whole.data()), row.asked}),
      row.whole);
  EXPECT_EQ(faults.calls(Kind::Pread), row.wholeCalls);
  if (row.whole != ReadWhole::Failed) {
    const std::size_t there = std::min(row.asked, fileBytes.size());
    EXPECT_EQ(whole.substr(0, there), fileBytes.substr(0, there)) << "no byte lost or moved";
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, PosixReads, testing::ValuesIn(readCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Writes at an offset: one write gives what the call gave; a whole write goes on until every
// byte is written and stops at the first error or a call that writes nothing.

struct WriteCase {
  const char* name;
  std::vector<Fault> faults;
  std::int64_t once;  // what one write of the 10 bytes gives
  int onceCalls;
  bool whole;  // what a whole write gives, on calls of its own
  int wholeCalls;
  std::size_t wholeWritten;  // bytes of the whole write on disk afterwards
};

void PrintTo(const WriteCase& row, std::ostream* os) { *os << row.name; }

const std::string written = "ABCDEFGHIJ";
constexpr std::int64_t writeOffset = 4;

// clang-format off
const WriteCase writeCases[] = {
    {"Interrupted", {fails(Kind::Pwrite, EINTR)}, 10, 2, true, 2, 10},
    {"Short", {shortens(Kind::Pwrite, 3, 1, true)}, 3, 1, true, 4, 10},
    {"ShortThenInterrupted", {shortens(Kind::Pwrite, 3), fails(Kind::Pwrite, EINTR, 2)},
     3, 1, true, 3, 10},
    {"DiskFull", {fails(Kind::Pwrite, ENOSPC, 1, true)}, -1, 1, false, 1, 0},
    {"DiskFullAfterShort", {shortens(Kind::Pwrite, 3), fails(Kind::Pwrite, ENOSPC, 2, true)},
     3, 1, false, 2, 3},
    {"IoError", {fails(Kind::Pwrite, EIO, 1, true)}, -1, 1, false, 1, 0},
    {"NothingWritten", {{.kind = Kind::Pwrite, .none = true, .persist = true}}, 0, 1, false, 1, 0},
};
// clang-format on

class PosixWrites : public PosixSystem, public testing::WithParamInterface<WriteCase> {};

TEST_P(PosixWrites, AtAnOffset) {
  const WriteCase& row = GetParam();
  {
    platform::UpdateFile file = updateTestFile();
    ASSERT_TRUE(file.isOpen());
    SyscallFaults faults;
    faults.inject(row.faults);
    EXPECT_EQ(file.writeAt(writeOffset, written.data(), written.size()), row.once);
    EXPECT_EQ(faults.calls(Kind::Pwrite), row.onceCalls);
  }
  platform::UpdateFile file = updateTestFile();
  {
    SyscallFaults faults;
    faults.inject(row.faults);
    EXPECT_EQ(platform::writeWholeAt(
                  file, writeOffset,
                  {reinterpret_cast<const std::uint8_t*>(written.data()), written.size()}),
              row.whole);
    EXPECT_EQ(faults.calls(Kind::Pwrite), row.wholeCalls);
  }
  EXPECT_TRUE(file.close());
  std::string expected = fileBytes;
  expected.replace(static_cast<std::size_t>(writeOffset), row.wholeWritten,
                   written.substr(0, row.wholeWritten));
  EXPECT_EQ(readFile("file"), expected);
}

INSTANTIATE_TEST_SUITE_P(Faults, PosixWrites, testing::ValuesIn(writeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Truncate, sync and close: retried when interrupted, except close, whose descriptor is gone
// by then; a sync that the file cannot take is told from one that failed.

TEST_F(PosixSystem, TruncateRetriesAnInterruptionAndReportsAFailure) {
  struct Row {
    const char* name;
    Fault fault;
    bool done;
    int calls;
  };
  for (const Row& row : {Row{"Interrupted", fails(Kind::Ftruncate, EINTR), true, 2},
                         Row{"IoError", fails(Kind::Ftruncate, EIO, 1, true), false, 1}}) {
    SCOPED_TRACE(row.name);
    platform::UpdateFile file = updateTestFile();
    {
      SyscallFaults faults;
      faults.inject(row.fault);
      EXPECT_EQ(file.truncate(3), row.done);
      EXPECT_EQ(faults.calls(Kind::Ftruncate), row.calls);
    }
    EXPECT_TRUE(file.close());
    EXPECT_EQ(readFile("file"), row.done ? fileBytes.substr(0, 3) : fileBytes);
  }
}

TEST_F(PosixSystem, SyncTellsNotSupportedFromFailed) {
  struct Row {
    const char* name;
    Fault fault;
    platform::SyncResult result;
    int calls;
    bool syncedRegular;  // what synced() makes of it for a regular file
  };
  const Row rows[] = {
      {"Interrupted", fails(Kind::Fsync, EINTR), SyncResult::Done, 2, true},
      {"IoError", fails(Kind::Fsync, EIO, 1, true), SyncResult::Failed, 1, false},
      {"NoSpace", fails(Kind::Fsync, ENOSPC, 1, true), SyncResult::Failed, 1, false},
      {"Invalid", fails(Kind::Fsync, EINVAL, 1, true), SyncResult::NotSupported, 1, false},
      {"ReadOnlyFileSystem", fails(Kind::Fsync, EROFS, 1, true), SyncResult::NotSupported, 1,
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    platform::UpdateFile file = updateTestFile();
    ASSERT_TRUE(file.isOpen());
    {
      SyscallFaults faults;
      faults.inject(row.fault);
      EXPECT_EQ(file.sync(), row.result);
      EXPECT_EQ(faults.calls(Kind::Fsync), row.calls);
    }
    SyscallFaults faults;
    faults.inject(row.fault);
    EXPECT_EQ(platform::synced(file), row.syncedRegular);
  }
  // A device has nothing to push: a sync it cannot take loses nothing.
  platform::UpdateFile device = host().openUpdate("/dev/null").file;
  ASSERT_TRUE(device.isOpen());
  SyscallFaults faults;
  faults.inject(fails(Kind::Fsync, EINVAL, 1, true));
  EXPECT_TRUE(platform::synced(device));
}

TEST_F(PosixSystem, CloseIsNeverRetried) {
  for (int error : {EINTR, EIO}) {
    SCOPED_TRACE(std::strerror(error));
    platform::UpdateFile file = updateTestFile();
    ASSERT_TRUE(file.isOpen());
    SyscallFaults faults;
    faults.inject({.kind = Kind::Close, .error = error, .persist = true, .afterCall = true});
    EXPECT_FALSE(file.close());
    EXPECT_EQ(faults.calls(Kind::Close), 1) << "a descriptor let go may be another file's now";
    EXPECT_FALSE(file.isOpen());
    EXPECT_FALSE(file.close());
    EXPECT_EQ(faults.calls(Kind::Close), 1);
  }
}

TEST_F(PosixSystem, SizeAndKindWithoutStatus) {
  platform::File file = openTestFile();
  ASSERT_TRUE(file.isOpen());
  EXPECT_EQ(file.size(), static_cast<std::int64_t>(fileBytes.size()));
  EXPECT_EQ(file.kind(), platform::FileKind::Regular);
  SyscallFaults faults;
  faults.inject(fails(Kind::Fstat, EIO, 1, true));
  EXPECT_EQ(file.size(), -1);
  EXPECT_EQ(file.kind(), platform::FileKind::Unknown);
}

// ---------------------------------------------------------------------------------------------
// Opens: retried when interrupted; each failure as the caller tells it.

TEST_F(PosixSystem, OpensRetryAnInterruptionAndSayWhatFailed) {
  struct Row {
    const char* name;
    Fault fault;
    platform::Error error;
    int calls;
  };
  const Row rows[] = {
      {"Interrupted", fails(Kind::Open, EINTR), Error::None, 2},
      {"Missing", fails(Kind::Open, ENOENT), Error::NotFound, 1},
      {"NotADirectoryOnTheWay", fails(Kind::Open, ENOTDIR), Error::NotFound, 1},
      {"AccessRefused", fails(Kind::Open, EACCES), Error::Denied, 1},
      {"ReadOnlyFileSystem", fails(Kind::Open, EROFS), Error::Denied, 1},
      {"NameTooLong", fails(Kind::Open, ENAMETOOLONG), Error::BadName, 1},
      {"NoDescriptorsLeft", fails(Kind::Open, EMFILE), Error::Other, 1},
      {"IoError", fails(Kind::Open, EIO, 1, true), Error::Other, 1},
  };
  writeFile("file", fileBytes);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SyscallFaults faults;
    faults.inject(row.fault);
    platform::Opened<platform::File> opened = host().openRead(name("file"));
    EXPECT_EQ(opened.error, row.error);
    EXPECT_EQ(opened.file.isOpen(), row.error == Error::None);
    EXPECT_EQ(faults.calls(Kind::Open), row.calls);
  }
}

// The file made by another program between the open that finds it missing and the create:
// opened as it is, and not called created.
TEST_F(PosixSystem, OpenUpdateOfAFileMadeMeanwhile) {
  SyscallFaults faults;
  faults.inject({.kind = Kind::Open, .nth = 2, .error = EEXIST, .afterCall = true});
  platform::Opened<platform::UpdateFile> opened = host().openUpdate(name("new"));
  EXPECT_TRUE(opened.file.isOpen());
  EXPECT_EQ(opened.error, Error::None);
  EXPECT_FALSE(opened.created);
  EXPECT_EQ(faults.calls(Kind::Open), 3);
  EXPECT_EQ(readFile("new"), "");
}

// ---------------------------------------------------------------------------------------------
// The console: every byte of a message arrives through short and interrupted writes; a stream
// that fails is given up at once; input reads on through an interruption.

TEST_F(PosixSystem, ConsoleWritesWholeThroughShortAndInterruptedCalls) {
  const std::string message = "short replacement file repl.bin\n";
  struct Row {
    const char* name;
    std::vector<Fault> faults;
    bool arrives;
    int calls;  // per stream
  };
  const Row rows[] = {
      {"Short", {shortens(Kind::Write, 5, 1, true)}, true, 7},
      {"ShortAndInterrupted",
       {shortens(Kind::Write, 5, 1), fails(Kind::Write, EINTR, 2), fails(Kind::Write, EINTR, 3)},
       true,
       4},
      {"IoError", {fails(Kind::Write, EIO, 1, true)}, false, 1},
      {"NothingWritten", {{.kind = Kind::Write, .none = true, .persist = true}}, false, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (int fd : {1, 2}) {
      SCOPED_TRACE(fd);
      const std::string file = "stream" + std::to_string(fd);
      int calls = 0;
      {
        Redirected stream(fd, path(file), O_WRONLY | O_CREAT | O_TRUNC);
        SyscallFaults faults;
        faults.inject(row.faults);
        if (fd == 1) {
          host().writeOutput(message);
          host().flushOutput();
        } else {
          host().writeError(message);
        }
        calls = faults.calls(Kind::Write);
      }
      EXPECT_EQ(calls, row.calls);
      EXPECT_EQ(readFile(file), row.arrives ? message : std::string());
    }
  }
}

TEST_F(PosixSystem, InputReadsOnThroughAnInterruption) {
  writeFile("input", "y");
  struct Row {
    const char* name;
    Fault fault;
    int byte;
  };
  for (const Row& row : {Row{"Interrupted", fails(Kind::Read, EINTR), 'y'},
                         Row{"IoError", fails(Kind::Read, EIO, 1, true), -1}}) {
    SCOPED_TRACE(row.name);
    Redirected input(0, path("input"), O_RDONLY);
    SyscallFaults faults;
    faults.inject(row.fault);
    EXPECT_EQ(host().readInput(), row.byte);
    EXPECT_EQ(faults.calls(Kind::Read), row.fault.error == EINTR ? 2 : 1);
  }
}

// ---------------------------------------------------------------------------------------------
// The journal's lock: no socket or a name that cannot be had is no lock (the run goes on
// alone); a name in use is Busy without waiting, and waited for with. One test, in order: once
// held, the lock stays held for the life of the process.

TEST_F(PosixSystem, LockFailuresThenTurns) {
  char previous[4096] = {};
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(dir().c_str()), 0);
  struct Step {
    const char* name;
    std::vector<Fault> faults;
    bool wait;
    platform::LockResult result;
    int sockets;
    int binds;
  };
  // clang-format off
  const Step steps[] = {
      {"DirectoryUnknown", {fails(Kind::Stat, EACCES)}, true, LockResult::Unsupported, 0, 0},
      {"NoSocket", {fails(Kind::Socket, EMFILE)}, true, LockResult::Unsupported, 1, 0},
      {"NameRefused", {fails(Kind::Bind, EACCES, 1, true)}, true, LockResult::Unsupported, 1, 1},
      {"InUseNoWait", {fails(Kind::Bind, EADDRINUSE, 1, true)}, false, LockResult::Busy, 0, 1},
      {"InUseUntilTheOtherEnds",
       {fails(Kind::Bind, EADDRINUSE, 1), fails(Kind::Bind, EADDRINUSE, 2)},
       true, LockResult::Held, 0, 3},
      {"HeldAlready", {fails(Kind::Bind, EADDRINUSE, 1, true)}, false, LockResult::Held, 0, 0},
  };
  // clang-format on
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    SyscallFaults faults;
    faults.inject(step.faults);
    EXPECT_EQ(host().lockJournal(step.wait), step.result);
    EXPECT_EQ(faults.calls(Kind::Socket), step.sockets);
    EXPECT_EQ(faults.calls(Kind::Bind), step.binds);
  }
  EXPECT_EQ(::chdir(previous), 0);
}

// ---------------------------------------------------------------------------------------------
// Standard descriptors closed when the program starts are the null device's before the host
// opens anything, whatever else it opens or fails to (here the lock's socket): the file to patch
// never takes one of them, so no message lands in it.

TEST_F(PosixSystem, ClosedStandardDescriptorsBecomeTheNullDevice) {
  const std::string game = "xABxAABCDyz";
  for (const char* closed : {"0", "1", "2", "012"}) {
    SCOPED_TRACE(std::string("closed: ") + closed);
    writeFile("game.exe", game);
    const std::filesystem::path report = scratch() / "report";
    kittest::RunRequest request = this->request(
        CLOSED_STREAMS_PROGRAM, {name("game.exe"), kittest::pathText(report), closed});
    request.runner = kittest::helperRunner();  // the tests' own program, not the kit's
    const kittest::RunResult result = kittest::runProgram(request);
    EXPECT_EQ(result.exitStatus, 0);
    std::ifstream findings(report, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(findings), {}), "");
    EXPECT_EQ(readFile("game.exe"), game) << "a message landed in the file";
  }
}

// ---------------------------------------------------------------------------------------------
// The local time as the C library gives it: months counted from 1, years in full.

TEST_F(PosixSystem, LocalTimeFromTheCalendarFields) {
  SyscallFaults faults;
  syscalls.time = [](time_t* out) -> time_t {
    if (out != nullptr) *out = 978685387;
    return 978685387;
  };
  syscalls.localtime_r = [](const time_t*, tm* out) {
    *out = tm{};
    out->tm_year = 101;
    out->tm_mon = 0;
    out->tm_mday = 5;
    out->tm_hour = 9;
    out->tm_min = 3;
    out->tm_sec = 7;
    out->tm_wday = 5;
    return out;
  };
  const platform::LocalTime time = host().localTime();
  EXPECT_EQ(time.year, 2001);
  EXPECT_EQ(time.month, 1);
  EXPECT_EQ(time.day, 5);
  EXPECT_EQ(time.hour, 9);
  EXPECT_EQ(time.minute, 3);
  EXPECT_EQ(time.second, 7);
  EXPECT_EQ(time.weekday, 5);
}

}  // namespace
