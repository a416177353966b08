// The Windows host's own error paths, on the real code: its system calls swapped in the table for
// ones that fail the Nth call of a kind, once or from then on, or move fewer bytes than asked.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "fault_book.hpp"
#include "host_test.hpp"
#include "platform/system.hpp"
#include "platform/windows/syscalls.hpp"

namespace {

using platform::Error;
using platform::LockResult;
using platform::ReadWhole;
using platform::SyncResult;
using platform::windows::syscalls;

// The entries of the table that faults are put on.
enum class Kind {
  CreateFile,
  ReadFile,
  WriteFile,
  GetFileSize,
  GetFileType,
  SetFileInformation,
  Flush,
  Close,
  GetFileInformation,
  CreateMutex,
  Wait
};
constexpr std::size_t kinds = static_cast<std::size_t>(Kind::Wait) + 1;

struct Fault {
  Kind kind;
  int nth = 1;             // counted from 1 over the calls of the kind
  DWORD error = 0;         // the call fails with this last error...
  DWORD shortTo = 0;       // ...or, for reads and writes, moves at most this many bytes
  bool none = false;       // ...or, for writes, succeeds without writing
  bool persist = false;    // also every later call of the kind
  bool afterCall = false;  // the system's call is made first (close lets the handle go)
  DWORD result = 0;        // what a faulted wait gives
};

Fault fails(Kind kind, DWORD error, int nth = 1, bool persist = false) {
  return {.kind = kind, .nth = nth, .error = error, .persist = persist};
}
Fault shortens(Kind kind, DWORD to, int nth = 1, bool persist = false) {
  return {.kind = kind, .nth = nth, .shortTo = to, .persist = persist};
}
Fault waitGives(DWORD result, DWORD error = 0) {
  return {
      .kind = Kind::Wait, .error = error, .afterCall = result == WAIT_ABANDONED, .result = result};
}

// Puts counting entries in the table, the system's calls behind them, and makes the calls that
// the injected faults name fail; puts the system's calls back when it goes. One at a time.
class SyscallFaults : public kittest::FaultBook<Fault, kinds> {
 public:
  SyscallFaults() { syscalls = counting(); }
  ~SyscallFaults() { syscalls = platform::windows::systemCalls(); }

 private:
  static BOOL failed(const Fault& fault) {
    SetLastError(fault.error);
    return FALSE;
  }
  static DWORD sized(const Fault* fault, DWORD size) {
    return fault != nullptr ? std::min(size, fault->shortTo) : size;
  }

  static platform::windows::Syscalls counting() {
    platform::windows::Syscalls table = platform::windows::systemCalls();
    table.createFile = [](LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD flags, HANDLE model) -> HANDLE {
      const Fault* fault = hit(Kind::CreateFile);
      if (fault == nullptr) {
        return real().createFile(name, access, share, security, disposition, flags, model);
      }
      failed(*fault);
      return INVALID_HANDLE_VALUE;
    };
    table.readFile = [](HANDLE file, LPVOID data, DWORD size, LPDWORD got,
                        LPOVERLAPPED at) -> BOOL {
      const Fault* fault = hit(Kind::ReadFile);
      if (failing(fault)) return failed(*fault);
      return real().readFile(file, data, sized(fault, size), got, at);
    };
    table.writeFile = [](HANDLE file, LPCVOID data, DWORD size, LPDWORD put,
                         LPOVERLAPPED at) -> BOOL {
      const Fault* fault = hit(Kind::WriteFile);
      if (failing(fault)) return failed(*fault);
      if (fault != nullptr && fault->none) {
        *put = 0;
        return TRUE;
      }
      return real().writeFile(file, data, sized(fault, size), put, at);
    };
    table.getFileSize = [](HANDLE file, PLARGE_INTEGER size) -> BOOL {
      const Fault* fault = hit(Kind::GetFileSize);
      return fault != nullptr ? failed(*fault) : real().getFileSize(file, size);
    };
    table.getFileType = [](HANDLE file) -> DWORD {
      const Fault* fault = hit(Kind::GetFileType);
      if (fault == nullptr) return real().getFileType(file);
      failed(*fault);
      return FILE_TYPE_UNKNOWN;
    };
    table.setFileInformation = [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID data,
                                  DWORD size) -> BOOL {
      const Fault* fault = hit(Kind::SetFileInformation);
      return fault != nullptr ? failed(*fault) : real().setFileInformation(file, kind, data, size);
    };
    table.flushFileBuffers = [](HANDLE file) -> BOOL {
      const Fault* fault = hit(Kind::Flush);
      return fault != nullptr ? failed(*fault) : real().flushFileBuffers(file);
    };
    table.closeHandle = [](HANDLE handle) -> BOOL {
      const Fault* fault = hit(Kind::Close);
      if (fault == nullptr) return real().closeHandle(handle);
      if (fault->afterCall) real().closeHandle(handle);
      return failed(*fault);
    };
    table.getFileInformation = [](HANDLE file, LPBY_HANDLE_FILE_INFORMATION out) -> BOOL {
      const Fault* fault = hit(Kind::GetFileInformation);
      return fault != nullptr ? failed(*fault) : real().getFileInformation(file, out);
    };
    table.createMutex = [](LPSECURITY_ATTRIBUTES security, BOOL owned, LPCWSTR name) -> HANDLE {
      const Fault* fault = hit(Kind::CreateMutex);
      if (fault == nullptr) return real().createMutex(security, owned, name);
      failed(*fault);
      return nullptr;
    };
    table.waitForSingleObject = [](HANDLE object, DWORD milliseconds) -> DWORD {
      const Fault* fault = hit(Kind::Wait);
      if (fault == nullptr) return real().waitForSingleObject(object, milliseconds);
      if (fault->afterCall) real().waitForSingleObject(object, milliseconds);
      SetLastError(fault->error);
      return fault->result;
    };
    return table;
  }
  static const platform::windows::Syscalls& real() {
    static const platform::windows::Syscalls calls = platform::windows::systemCalls();
    return calls;
  }
};

using kittest::fileBytes;
using WindowsFaults = kittest::HostTest;

// A standard handle of this process on a file of the test's directory while it lives, so that
// the host's console calls can be watched.
class Redirected {
 public:
  Redirected(DWORD which, const std::filesystem::path& file, bool forWriting)
      : which_(which), saved_(GetStdHandle(which)) {
    file_ = CreateFileW(file.c_str(), forWriting ? GENERIC_WRITE : GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        forWriting ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    SetStdHandle(which_, file_);
  }
  ~Redirected() {
    SetStdHandle(which_, saved_);
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  }
  Redirected(const Redirected&) = delete;
  Redirected& operator=(const Redirected&) = delete;

 private:
  DWORD which_;
  HANDLE saved_;
  HANDLE file_;
};

// ---------------------------------------------------------------------------------------------
// Reads: one read gives what the call gave, a short count included; a whole read goes on until
// the buffer is full, the file ends or a call fails, never retrying a failure for ever. The end
// of a pipe and a read past the end are the end of the file, not an error.

struct ReadCase {
  const char* name;
  std::vector<Fault> faults;
  std::size_t asked;  // bytes asked for, from the start of the file
  std::int64_t once;  // what one read gives
  ReadWhole whole;    // what a whole read gives, on calls of its own
  int wholeCalls;
};

void PrintTo(const ReadCase& row, std::ostream* os) { *os << row.name; }

// clang-format off: one row per case reads better than the formatter's one field per line.
const ReadCase readCases[] = {
    {"Short", {shortens(Kind::ReadFile, 5, 1, true)}, 12, 5, ReadWhole::Full, 3},
    {"ShortToTheEnd", {shortens(Kind::ReadFile, 5, 1, true)}, 20, 5, ReadWhole::End, 5},
    {"IoError", {fails(Kind::ReadFile, ERROR_IO_DEVICE, 1, true)}, 12, -1, ReadWhole::Failed, 1},
    {"IoErrorAfterShort",
     {shortens(Kind::ReadFile, 5), fails(Kind::ReadFile, ERROR_IO_DEVICE, 2, true)},
     12,
     5,
     ReadWhole::Failed,
     2},
    {"EndOfFile", {fails(Kind::ReadFile, ERROR_HANDLE_EOF, 1, true)}, 12, 0, ReadWhole::End, 1},
};
// clang-format on

class WindowsReads : public WindowsFaults, public testing::WithParamInterface<ReadCase> {
 protected:
  // Runs one read and then a whole read, each over the row's faults, and checks their results
  // and that the bytes read are the file's own.
  template <typename Once, typename Whole>
  void check(Once once, Whole whole) {
    const ReadCase& row = GetParam();
    std::string data(row.asked, '-');
    {
      SyscallFaults faults;
      faults.inject(row.faults);
      EXPECT_EQ(once(openTestFile(), data), row.once);
      EXPECT_EQ(faults.calls(Kind::ReadFile), 1);
    }
    std::string all(row.asked, '-');
    SyscallFaults faults;
    faults.inject(row.faults);
    EXPECT_EQ(whole(openTestFile(), all), row.whole);
    EXPECT_EQ(faults.calls(Kind::ReadFile), row.wholeCalls);
    if (row.whole != ReadWhole::Failed && row.once != 0) {
      const std::size_t there = std::min(row.asked, fileBytes.size());
      EXPECT_EQ(all.substr(0, there), fileBytes.substr(0, there)) << "no byte lost or moved";
    }
  }
  static std::span<std::uint8_t> bytesOf(std::string& text) {
    return {reinterpret_cast<std::uint8_t*>(text.data()), text.size()};
  }
};

TEST_P(WindowsReads, Sequential) {
  check([](platform::File file, std::string& data) { return file.read(data.data(), data.size()); },
        [](platform::File file, std::string& data) {
          return platform::readWhole(file, bytesOf(data));
        });
}

TEST_P(WindowsReads, Positioned) {
  check([](platform::File file,
           std::string& data) { return file.readAt(0, data.data(), data.size()); },
        [](platform::File file, std::string& data) {
          return platform::readWholeAt(file, 0, bytesOf(data));
        });
}

INSTANTIATE_TEST_SUITE_P(Faults, WindowsReads, testing::ValuesIn(readCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A pipe whose writer has gone ends the sequential read.
TEST_F(WindowsFaults, BrokenPipeIsTheEnd) {
  platform::File file = openTestFile();
  SyscallFaults faults;
  faults.inject(fails(Kind::ReadFile, ERROR_BROKEN_PIPE));
  std::string data(4, '-');
  EXPECT_EQ(file.read(data.data(), data.size()), 0);
}

// ---------------------------------------------------------------------------------------------
// Writes at an offset: one write gives what the call gave; a whole write goes on until every
// byte is written and stops at the first error or a call that writes nothing.

struct WriteCase {
  const char* name;
  std::vector<Fault> faults;
  std::int64_t once;  // what one write of the 10 bytes gives
  bool whole;         // what a whole write gives, on calls of its own
  int wholeCalls;
  std::size_t wholeWritten;  // bytes of the whole write on disk afterwards
};

void PrintTo(const WriteCase& row, std::ostream* os) { *os << row.name; }

const std::string written = "ABCDEFGHIJ";
constexpr std::int64_t writeOffset = 4;

// clang-format off
const WriteCase writeCases[] = {
    {"Short", {shortens(Kind::WriteFile, 3, 1, true)}, 3, true, 4, 10},
    {"DiskFull", {fails(Kind::WriteFile, ERROR_DISK_FULL, 1, true)}, -1, false, 1, 0},
    {"DiskFullAfterShort",
     {shortens(Kind::WriteFile, 3), fails(Kind::WriteFile, ERROR_HANDLE_DISK_FULL, 2, true)},
     3, false, 2, 3},
    {"IoError", {fails(Kind::WriteFile, ERROR_IO_DEVICE, 1, true)}, -1, false, 1, 0},
    {"NothingWritten", {{.kind = Kind::WriteFile, .none = true, .persist = true}}, 0, false, 1, 0},
};
// clang-format on

class WindowsWrites : public WindowsFaults, public testing::WithParamInterface<WriteCase> {};

TEST_P(WindowsWrites, AtAnOffset) {
  const WriteCase& row = GetParam();
  {
    platform::UpdateFile file = updateTestFile();
    ASSERT_TRUE(file.isOpen());
    SyscallFaults faults;
    faults.inject(row.faults);
    EXPECT_EQ(file.writeAt(writeOffset, written.data(), written.size()), row.once);
    EXPECT_EQ(faults.calls(Kind::WriteFile), 1);
  }
  platform::UpdateFile file = updateTestFile();
  {
    SyscallFaults faults;
    faults.inject(row.faults);
    EXPECT_EQ(platform::writeWholeAt(
                  file, writeOffset,
                  {reinterpret_cast<const std::uint8_t*>(written.data()), written.size()}),
              row.whole);
    EXPECT_EQ(faults.calls(Kind::WriteFile), row.wholeCalls);
  }
  EXPECT_TRUE(file.close());
  std::string expected = fileBytes;
  expected.replace(static_cast<std::size_t>(writeOffset), row.wholeWritten,
                   written.substr(0, row.wholeWritten));
  EXPECT_EQ(readFile("file"), expected);
}

INSTANTIATE_TEST_SUITE_P(Faults, WindowsWrites, testing::ValuesIn(writeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Truncate, flush and close: a failure is reported once, never retried; a flush that the handle
// cannot take is told from one that failed.

TEST_F(WindowsFaults, TruncateReportsAFailure) {
  platform::UpdateFile file = updateTestFile();
  {
    SyscallFaults faults;
    faults.inject(fails(Kind::SetFileInformation, ERROR_DISK_FULL, 1, true));
    EXPECT_FALSE(file.truncate(3));
    EXPECT_EQ(faults.calls(Kind::SetFileInformation), 1);
  }
  EXPECT_TRUE(file.close());
  EXPECT_EQ(readFile("file"), fileBytes);
}

TEST_F(WindowsFaults, FlushTellsNotSupportedFromFailed) {
  struct Row {
    const char* name;
    DWORD error;
    SyncResult result;
  };
  const Row rows[] = {
      {"IoError", ERROR_IO_DEVICE, SyncResult::Failed},
      {"DiskFull", ERROR_DISK_FULL, SyncResult::Failed},
      {"NotForThisHandle", ERROR_INVALID_FUNCTION, SyncResult::NotSupported},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    platform::UpdateFile file = updateTestFile();
    ASSERT_TRUE(file.isOpen());
    SyscallFaults faults;
    faults.inject(fails(Kind::Flush, row.error, 1, true));
    EXPECT_EQ(file.sync(), row.result);
    EXPECT_EQ(faults.calls(Kind::Flush), 1);
    EXPECT_FALSE(platform::synced(file)) << "a regular file whose flush failed is not on disk";
  }
}

TEST_F(WindowsFaults, CloseIsNeverRetried) {
  platform::UpdateFile file = updateTestFile();
  ASSERT_TRUE(file.isOpen());
  SyscallFaults faults;
  faults.inject(
      {.kind = Kind::Close, .error = ERROR_IO_DEVICE, .persist = true, .afterCall = true});
  EXPECT_FALSE(file.close());
  EXPECT_EQ(faults.calls(Kind::Close), 1);
  EXPECT_FALSE(file.isOpen());
  EXPECT_FALSE(file.close());
  EXPECT_EQ(faults.calls(Kind::Close), 1) << "a handle let go may be another file's now";
}

TEST_F(WindowsFaults, SizeAndKindWithoutTheirCalls) {
  platform::File file = openTestFile();
  ASSERT_TRUE(file.isOpen());
  SyscallFaults faults;
  faults.inject(fails(Kind::GetFileSize, ERROR_IO_DEVICE, 1, true));
  faults.inject(fails(Kind::GetFileType, ERROR_INVALID_HANDLE, 1, true));
  EXPECT_EQ(file.size(), -1);
  EXPECT_EQ(file.kind(), platform::FileKind::Unknown);
}

// ---------------------------------------------------------------------------------------------
// The console: every byte of a message arrives through short writes; a stream that fails or
// takes nothing is given up at once.

TEST_F(WindowsFaults, ConsoleWritesWholeThroughShortCalls) {
  const std::string message = "short replacement file repl.bin\n";
  const std::string arrived = "short replacement file repl.bin\r\n";
  struct Row {
    const char* name;
    Fault fault;
    bool arrives;
    int calls;  // per stream
  };
  const Row rows[] = {
      {"Short", shortens(Kind::WriteFile, 5, 1, true), true, 7},
      {"IoError", fails(Kind::WriteFile, ERROR_IO_DEVICE, 1, true), false, 1},
      {"DiskFull", fails(Kind::WriteFile, ERROR_DISK_FULL, 1, true), false, 1},
      {"NothingWritten", {.kind = Kind::WriteFile, .none = true, .persist = true}, false, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
      const bool output = which == STD_OUTPUT_HANDLE;
      SCOPED_TRACE(output ? "output" : "error");
      const std::string file = output ? "output" : "error";
      int calls = 0;
      {
        Redirected stream(which, path(file), true);
        SyscallFaults faults;
        faults.inject(row.fault);
        if (output) {
          host().writeOutput(message);
          host().flushOutput();
        } else {
          host().writeError(message);
        }
        calls = faults.calls(Kind::WriteFile);
      }
      EXPECT_EQ(calls, row.calls);
      EXPECT_EQ(readFile(file), row.arrives ? arrived : std::string());
    }
  }
}

TEST_F(WindowsFaults, InputThatFailsEnds) {
  writeFile("input", "yy");
  Redirected input(STD_INPUT_HANDLE, path("input"), false);
  SyscallFaults faults;
  faults.inject(fails(Kind::ReadFile, ERROR_IO_DEVICE));
  EXPECT_EQ(host().readInput(), -1);
  EXPECT_EQ(host().readInput(), -1) << "input that ended stays ended";
  EXPECT_EQ(faults.calls(Kind::ReadFile), 1);
}

// ---------------------------------------------------------------------------------------------
// The journal's lock: a directory that cannot be named or no mutex is no lock (the run goes on
// alone); a mutex held elsewhere is Busy without waiting; one abandoned by a run that ended is
// taken. One test, in order: once held, the lock stays held for the life of the process.

TEST_F(WindowsFaults, LockFailuresThenTurns) {
  std::array<wchar_t, MAX_PATH> previous{};
  ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, previous.data()), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(dir().c_str()));
  struct Step {
    const char* name;
    std::vector<Fault> faults;
    bool wait;
    LockResult result;
    int mutexes;
    int waits;
  };
  // clang-format off
  const Step steps[] = {
      {"DirectoryNotOpened", {fails(Kind::CreateFile, ERROR_ACCESS_DENIED)}, true,
       LockResult::Unsupported, 0, 0},
      {"DirectoryUnknown", {fails(Kind::GetFileInformation, ERROR_IO_DEVICE)}, true,
       LockResult::Unsupported, 0, 0},
      {"NoMutex", {fails(Kind::CreateMutex, ERROR_ACCESS_DENIED)}, true,
       LockResult::Unsupported, 1, 0},
      {"WaitFailed", {waitGives(WAIT_FAILED, ERROR_INVALID_HANDLE)}, true,
       LockResult::Unsupported, 1, 1},
      {"HeldElsewhereNoWait", {waitGives(WAIT_TIMEOUT)}, false, LockResult::Busy, 0, 1},
      {"AbandonedByARunThatEnded", {waitGives(WAIT_ABANDONED)}, true, LockResult::Held, 0, 1},
      {"HeldAlready", {waitGives(WAIT_TIMEOUT)}, false, LockResult::Held, 0, 0},
  };
  // clang-format on
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    SyscallFaults faults;
    faults.inject(step.faults);
    EXPECT_EQ(host().lockJournal(step.wait), step.result);
    EXPECT_EQ(faults.calls(Kind::CreateMutex), step.mutexes);
    EXPECT_EQ(faults.calls(Kind::Wait), step.waits);
  }
  EXPECT_TRUE(SetCurrentDirectoryW(previous.data()));
}

}  // namespace
