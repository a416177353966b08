// The patch run on the fake host: messages, their order, statuses, files and journal, faults.
#include "run.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fake_host.hpp"

namespace {

using patcher::FakeHost;
using Call = FakeHost::Call;
using Effect = FakeHost::Effect;
using FileType = FakeHost::FileType;

const std::string banner =
    "Corvane patching program V1.0\n"
    "Writes replacement bytes where a byte template first occurs in a file\n"
    "\n";
const std::string question = "\aWarning! This patch has already been executed.\nProceed? (Y/N) ";
const std::string loading = "\nLoading template tmpl.bin\n";
const std::string looking = loading + "\nLooking for template tmpl.bin inside file game.exe\n.";
const std::string replacing =
    looking + "\nFound template tmpl.bin at offset 5\n\nReplacement: repl.bin\n";
const std::string completed = replacing + ".\n\nPatch completed\n";
const std::string notUpdated = "warning: patch.log not updated\n";
const std::string searched = "xABxAABCDyz";  // the template ABCD at offset 5
const std::string patched = "xABxAwxyzyz";

// The record the run appends, dated by the fake host's clock.
std::string record(const std::string& file = "game.exe") {
  return "[fix1=YES]\r\nfile       : " + file +
         "\r\ntemplate   : tmpl.bin\r\noffset     : 5\r\nreplacement: repl.bin\r\n"
         "size       : 4\r\ndate       : Fri Jan 05 09:03:07 2001\r\n\r\n\r\n";
}

// The standard game directory: the template found at offset 5 of the file searched, which is
// also the file to patch; no journal.
void standard(FakeHost& host) {
  host.args = {"tmpl.bin", "game.exe", "4", "game.exe", "repl.bin", "fix1"};
  host.files = {{"game.exe", {searched}}, {"tmpl.bin", {"ABCD"}}, {"repl.bin", {"wxyz"}}};
}

// The standard directory with a journal that records the patch, and the answer y.
void recorded(FakeHost& host) {
  standard(host);
  host.files["patch.log"] = {"[fix1=YES]\r\n\r\n"};
  host.input = "y\n";
}

// The standard directory patching another file, with a journal that ends in a Ctrl-Z byte.
void otherTarget(FakeHost& host) {
  standard(host);
  host.args[3] = "copy.exe";
  host.files["copy.exe"] = {std::string(12, 'q')};
  host.files["patch.log"] = {"notes\r\n\x1a"};
}

using Arrange = std::function<void(FakeHost&)>;

Arrange with(Arrange base, Arrange change) {
  return [=](FakeHost& host) {
    base(host);
    change(host);
  };
}

Arrange fault(FakeHost::Fault fault, std::string file = {}) {
  return with(standard, [=](FakeHost& host) { host.inject(fault, file); });
}

Arrange journal(std::string text) {
  return with(standard, [=](FakeHost& host) { host.files["patch.log"] = {text}; });
}

// The number of the first allocation of size bytes in a run without faults.
int allocationOfSize(const Arrange& arrange, std::size_t size, int which = 1) {
  FakeHost host;
  arrange(host);
  patcher::run(host);
  for (std::size_t i = 0; i < host.allocationSizes().size(); ++i) {
    if (host.allocationSizes()[i] == size && --which == 0) return static_cast<int>(i) + 1;
  }
  ADD_FAILURE() << "no allocation of " << size << " bytes";
  return 0;
}

// The standard run with a 1000-byte template, so its buffers are told by their size.
void largeTemplate(FakeHost& host) {
  standard(host);
  host.args[2] = "1000";
  host.files["game.exe"] = {"xxxxx" + std::string(1000, 'A')};
  host.files["tmpl.bin"] = {std::string(1000, 'A')};
  host.files["repl.bin"] = {std::string(1000, 'w')};
}

Arrange failingAllocation(int whichOfSize) {
  return [=](FakeHost& host) {
    const int nth = allocationOfSize(largeTemplate, 1000, whichOfSize);
    largeTemplate(host);
    host.failAllocation(nth);
  };
}

struct RunCase {
  const char* name;
  Arrange arrange;
  int status;
  std::string console;                         // both streams, in the order they reach the console
  std::string error;                           // standard error alone
  std::map<std::string, std::string> changed;  // files that differ afterwards, and their bytes
};

void PrintTo(const RunCase& row, std::ostream* os) { *os << row.name; }

const std::string largeReplacing =
    "\nLoading template tmpl.bin\n\nLooking for template tmpl.bin inside file game.exe\n."
    "\nFound template tmpl.bin at offset 5\n\nReplacement: repl.bin\n";

// clang-format off: one row per case reads better than the formatter's one field per line.
const RunCase failureCases[] = {
    {"ArgumentsWithoutMemory",
     fault({Call::Arguments, 1}),
     2,
     "out of memory error\n",
     "out of memory error\n",
     {}},
    {"FiveArguments",
     with(standard, [](FakeHost& host) { host.args.pop_back(); }),
     2,
     "syntax error\n",
     "syntax error\n",
     {}},
    {"InvalidSize",
     with(standard, [](FakeHost& host) { host.args[2] = "0"; }),
     2,
     "invalid size 0\n",
     "invalid size 0\n",
     {}},
    {"KeyWithoutMemory",
     with(standard, [](FakeHost& host) { host.failAllocation(1); }),
     3,
     banner + "insufficient memory\n",
     "insufficient memory\n",
     {}},
    {"TableWithoutMemory",
     with(standard, [](FakeHost& host) { host.failAllocation(2); }),
     2,
     banner + "memory shortage\n",
     "memory shortage\n",
     {}},
    {"Refused",
     with(recorded, [](FakeHost& host) { host.input = " \n n\n"; }),
     3,
     banner + question,
     "",
     {}},
    {"InputEndsBeforeAnswer",
     with(recorded, [](FakeHost& host) { host.input = "\n"; }),
     3,
     banner + question,
     "",
     {}},
    {"TemplateMissing",
     with(standard, [](FakeHost& host) { host.files.erase("tmpl.bin"); }),
     2,
     banner + "read file error tmpl.bin\n",
     "read file error tmpl.bin\n",
     {}},
    {"SearchedMissing",
     with(standard, [](FakeHost& host) { host.args[1] = "none.exe"; }),
     2,
     banner + "read file error none.exe\n",
     "read file error none.exe\n",
     {}},
    {"TemplateWithoutMemory",
     failingAllocation(1),
     2,
     banner + "out of memory error\n",
     "out of memory error\n",
     {}},
    {"ShortTemplate",
     with(standard, [](FakeHost& host) { host.files["tmpl.bin"] = {"ABC"}; }),
     2,
     banner + loading + "short template file tmpl.bin\n",
     "short template file tmpl.bin\n",
     {}},
    {"TemplateReadFails",
     fault({Call::Read, 1}, "tmpl.bin"),
     2,
     banner + loading + "short template file tmpl.bin\n",
     "short template file tmpl.bin\n",
     {}},
    {"TemplateNotFound",
     with(standard, [](FakeHost& host) { host.files["tmpl.bin"] = {"ABCE"}; }),
     2,
     banner + looking + "\nTemplate not found, patching failed\a\n",
     "\nTemplate not found, patching failed\a\n",
     {}},
    {"FileToPatchCannotBeOpened",
     fault({Call::OpenUpdate, 1}, "game.exe"),
     2,
     banner + replacing + "\nerror opening game.exe for output\a\n",
     "",
     {}},
    {"ReplacementMissing",
     with(standard, [](FakeHost& host) { host.files.erase("repl.bin"); }),
     2,
     banner + replacing + "\nerror opening repl.bin for input\a\n",
     "",
     {}},
    {"ReplacementWithoutMemory",
     failingAllocation(2),
     2,
     banner + largeReplacing + "out of memory error\n",
     "out of memory error\n",
     {}},
    {"ReadBackWithoutMemory",
     failingAllocation(3),
     2,
     banner + largeReplacing + "out of memory error\n",
     "out of memory error\n",
     {}},
    {"ShortReplacement",
     with(standard, [](FakeHost& host) { host.files["repl.bin"] = {"wx"}; }),
     2,
     banner + replacing + "short replacement file repl.bin\n",
     "short replacement file repl.bin\n",
     {}},
    {"WriteFails",
     fault({Call::WriteAt, 1}, "game.exe"),
     2,
     banner + replacing + ".write error game.exe\n",
     "write error game.exe\n",
     {}},
    {"ReadBackDiffers",
     fault({Call::ReadAt, 1, Effect::OtherBytes}, "game.exe"),
     2,
     banner + replacing + ".write error game.exe\n",
     "write error game.exe\n",
     {{"game.exe", patched}}},
    {"ReadBackFails",
     fault({Call::ReadAt, 1}, "game.exe"),
     2,
     banner + replacing + ".write error game.exe\n",
     "write error game.exe\n",
     {{"game.exe", patched}}},
    {"SyncFails",
     fault({Call::Sync, 1}, "game.exe"),
     2,
     banner + replacing + ".write error game.exe\n",
     "write error game.exe\n",
     {{"game.exe", patched}}},
    // A file system turned read-only between the write and the sync: the patch is not on disk.
    {"SyncNotSupportedOnRegularFile",
     fault({Call::Sync, 1, Effect::NotSupported}, "game.exe"),
     2,
     banner + replacing + ".write error game.exe\n",
     "write error game.exe\n",
     {{"game.exe", patched}}},
    {"CloseFails",
     with(otherTarget,
          [](FakeHost& host) {
            host.inject({Call::Close, 1}, "copy.exe");
          }),
     2,
     banner + replacing + ".write error copy.exe\n",
     "write error copy.exe\n",
     {{"copy.exe", "qqqqqwxyzqqq"}}},
};

// Runs that complete, with or without their record.
const RunCase completedCases[] = {
    {"FreshJournal",
     standard,
     0,
     banner + completed,
     "",
     {{"game.exe", patched}, {"patch.log", record()}}},
    {"RecordedAndConfirmed",
     recorded,
     0,
     banner + question + completed,
     "",
     {{"game.exe", patched}, {"patch.log", "[fix1=YES]\r\n\r\n" + record()}}},
    {"EmptyJournal",
     journal(""),
     0,
     banner + completed,
     "",
     {{"game.exe", patched}, {"patch.log", record()}}},
    {"JournalWithoutFinalLineEnd",
     journal("notes"),
     0,
     banner + completed,
     "",
     {{"game.exe", patched}, {"patch.log", "notes\r\n" + record()}}},
    {"JournalEndingInCtrlZAfterLineEnd",
     journal("notes\r\n\x1a"),
     0,
     banner + completed,
     "",
     {{"game.exe", patched}, {"patch.log", "notes\r\n" + record()}}},
    {"JournalEndingInCtrlZWithoutLineEnd",
     journal("notes\x1a\x1a"),
     0,
     banner + completed,
     "",
     {{"game.exe", patched}, {"patch.log", "notes\r\n" + record()}}},
    {"JournalOfCtrlZOnly",
     journal("\x1a"),
     0,
     banner + completed,
     "",
     {{"game.exe", patched}, {"patch.log", record()}}},
    {"ShortWritesAreCompleted",
     fault({Call::WriteAt, 1, Effect::Short}, "game.exe"),
     0,
     banner + completed,
     "",
     {{"game.exe", patched}, {"patch.log", record()}}},
    {"DeviceThatCannotSync",
     with(standard,
          [](FakeHost& host) {
            host.args[3] = "tty";
            host.files["tty"] = {"", FileType::Device};
          }),
     0,
     banner + completed,
     "",
     {{"tty", std::string(5, '\0') + "wxyz"}, {"patch.log", record("tty")}}},
    {"LockBusy",
     fault({Call::LockJournal, 1, Effect::Busy}),
     0,
     banner + "waiting for patch.log\n" + completed,
     "waiting for patch.log\n",
     {{"game.exe", patched}, {"patch.log", record()}}},
    {"LockUnsupported",
     fault({Call::LockJournal, 1}),
     0,
     banner + completed,
     "",
     {{"game.exe", patched}, {"patch.log", record()}}},
    {"JournalNameUnknown",
     with(recorded,
          [](FakeHost& host) {
            host.inject({Call::FindFixedName, 1});
          }),
     0,
     banner + completed + notUpdated,
     notUpdated,
     {{"game.exe", patched}}},
    {"JournalCannotBeOpened",
     fault({Call::OpenUpdate, 1}, "patch.log"),
     0,
     banner + completed + notUpdated,
     notUpdated,
     {{"game.exe", patched}}},
    {"JournalEndCannotBeRead",
     with(journal("notes\r\n"),
          [](FakeHost& host) {
            host.inject({Call::ReadAt, 1}, "patch.log");
          }),
     0,
     banner + completed + notUpdated,
     notUpdated,
     {{"game.exe", patched}}},
    {"JournalWriteShortIsCutBack",
     with(journal("notes\x1a\x1a"),
          [](FakeHost& host) {
            host.inject({Call::WriteAt, 1, Effect::Short}, "patch.log");
          }),
     0,
     banner + completed + notUpdated,
     notUpdated,
     {{"game.exe", patched}}},
    {"JournalSyncFailsIsCutBack",
     with(journal("notes\r\n\x1a"),
          [](FakeHost& host) {
            host.inject({Call::Sync, 1}, "patch.log");
          }),
     0,
     banner + completed + notUpdated,
     notUpdated,
     {{"game.exe", patched}}},
    {"JournalCutBackFails",
     with(journal("notes\r\n"),
          [](FakeHost& host) {
            host.inject({Call::WriteAt, 1, Effect::Short}, "patch.log");
            host.inject({Call::Truncate, 1}, "patch.log");
          }),
     0,
     banner + completed + notUpdated,
     notUpdated,
     {{"game.exe", patched}, {"patch.log", "notes\r\n" + record().substr(0, record().size() / 2)}}},
    {"JournalCloseFails",
     fault({Call::Close, 1}, "patch.log"),
     0,
     banner + completed + notUpdated,
     notUpdated,
     {{"game.exe", patched}, {"patch.log", record()}}},
};

// clang-format on

class Run : public testing::TestWithParam<RunCase> {};

TEST_P(Run, MessagesStatusAndFiles) {
  const RunCase& row = GetParam();
  FakeHost host;
  row.arrange(host);
  std::map<std::string, std::string> expected;
  for (const auto& [name, file] : host.files) expected[name] = file.bytes;
  for (const auto& [name, bytes] : row.changed) expected[name] = bytes;

  EXPECT_EQ(patcher::run(host), row.status);
  EXPECT_EQ(host.console(), row.console);
  EXPECT_EQ(host.error(), row.error);
  std::map<std::string, std::string> after;
  for (const auto& [name, file] : host.files) after[name] = file.bytes;
  EXPECT_EQ(after, expected);
  EXPECT_TRUE(host.clean());
}

INSTANTIATE_TEST_SUITE_P(Failures, Run, testing::ValuesIn(failureCases),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Completed, Run, testing::ValuesIn(completedCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
