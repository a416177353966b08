// The patch run on the fake host: messages, their order, statuses, files and journal, faults.
#include "run.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "patcher_transcripts.hpp"
#include "platform/fake/fake_system.hpp"

namespace {

using platform::fake::FakeSystem;
using Call = FakeSystem::Call;
using Effect = FakeSystem::Effect;
using FileType = FakeSystem::FileType;

using kittest::transcript::banner;
using kittest::transcript::question;
// These texts build on one another: loading, looking, replacing and completed each hold the one
// before plus what the next stage prints. A failure row takes the text of the stage it reached and
// adds the error, so a changed message is corrected in one place.
const std::string loading = "\nLoading template tmpl.bin\n";
// The final dot belongs to the search and is out before the first read of game.exe gives a result:
// SearchReadFails expects it with the read error straight after it.
const std::string looking = loading + "\nLooking for template tmpl.bin inside file game.exe\n.";
// The line break before Found ends the line that the search's dot began.
const std::string replacing =
    looking + "\nFound template tmpl.bin at offset 5\n\nReplacement: repl.bin\n";
// The dot added here is that of the write. The write error rows add the same dot to replacing
// before their message, so it is printed even when the first write fails.
const std::string completed = replacing + ".\n\nPatch completed\n";
const std::string& notUpdated = kittest::transcript::journalWarning;
// The search has to get past two false starts: AB at offset 1 is followed by x, and the A at
// offset 4 stands directly before the A that begins the real match at 5.
const std::string searched = "xABxAABCDyz";  // the template ABCD at offset 5
// Offsets 5 to 8 hold the replacement. The five bytes before and the two after are those of
// searched, so the length stays 11.
const std::string patched = "xABxAwxyzyz";

// The record the run appends, dated by the fake host's clock.
std::string record(const std::string& file = "game.exe") {
  // The parameter is the file patched, not the one searched, as in record("tty"). Offset 5 and
  // size 4 are fixed here, so the text fits only runs with the four-byte template found at offset
  // 5.
  return kittest::transcript::recordBeforeDate("fix1", file, "tmpl.bin", 5, "repl.bin", 4) +
         kittest::transcript::dateLines("Fri Jan 05 09:03:07 2001");
}

// The standard game directory: the template found at offset 5 of the file searched, which is
// also the file to patch; no journal.
void standard(FakeSystem& host) {
  // The order is template, file to search, size, file to patch, replacement, journal key. Cases
  // below change single arguments by index: 1 for the file to search, 2 for the size, 3 for the
  // file to patch.
  host.args = {"tmpl.bin", "game.exe", "4", "game.exe", "repl.bin", "fix1"};
  // The assignment replaces the whole set of files, so standard has to come first in an
  // arrangement: files added before it would be lost. Template and replacement are as long as the
  // size argument, 4.
  host.files = {{"game.exe", {searched}}, {"tmpl.bin", {"ABCD"}}, {"repl.bin", {"wxyz"}}};
}

// The standard directory with a journal that records the patch, and the answer y.
void recorded(FakeSystem& host) {
  standard(host);
  // This line for the key fix1 is what brings up the question; a journal holding just notes is
  // patched without one.
  host.files["patch.log"] = {"[fix1=YES]\r\n\r\n"};
  host.input = "y\n";
}

// The standard directory patching another file, with a journal that ends in a Ctrl-Z byte.
void otherTarget(FakeSystem& host) {
  standard(host);
  host.args[3] = "copy.exe";
  // Twelve bytes leave something to check on both sides of the patch: five q before offset 5, four
  // bytes replaced, three q after, giving qqqqqwxyzqqq. The template is still looked for in
  // game.exe.
  host.files["copy.exe"] = {std::string(12, 'q')};
  host.files["patch.log"] = {"notes\r\n\x1a"};
}

using Arrange = std::function<void(FakeSystem&)>;

// Runs base and then change, so change can override what base set. Both are captured by value
// because the returned function is kept in the case tables, long after the arguments are gone.
Arrange with(Arrange base, Arrange change) {
  return [=](FakeSystem& host) {
    base(host);
    change(host);
  };
}

// The standard run with one fault laid over it. A fault lists the call, which occurrence of it is
// hit, the effect, whether it persists and the error; rows that give two values leave the rest at
// their defaults.
Arrange fault(FakeSystem::Fault fault, std::string file = {}) {
  return with(standard, [=](FakeSystem& host) { host.inject(fault, file); });
}

// Gives the standard run a journal with exactly these bytes. No answer is put into the input, so a
// text that records fix1 as applied would end the run at the question.
Arrange journal(std::string text) {
  return with(standard, [=](FakeSystem& host) { host.files["patch.log"] = {text}; });
}

// The number of the first allocation of size bytes in a run without faults.
int allocationOfSize(const Arrange& arrange, std::size_t size, int which = 1) {
  // A trial run on a host of its own supplies the list of sizes. The number is good for a second
  // run arranged the same way, as both make the same allocations up to the one that is to fail.
  FakeSystem host;
  arrange(host);
  patcher::run(host);
  for (std::size_t i = 0; i < host.allocationSizes().size(); ++i) {
    // The size is compared first, so which counts down only on a match: with which = 3, the third
    // allocation of that size brings it to 0. The index starts at 0 and failAllocation counts from
    // 1, hence the added 1.
    if (host.allocationSizes()[i] == size && --which == 0) return static_cast<int>(i) + 1;
  }
  // ADD_FAILURE marks the test as failed and goes on, which a function returning a value needs;
  // FAIL would return from it without one.
  ADD_FAILURE() << "no allocation of " << size << " bytes";
  return 0;
}

// The standard run with a 1000-byte template, so its buffers are told by their size.
void largeTemplate(FakeSystem& host) {
  standard(host);
  // The size argument and the three lengths below have to agree. A shorter template or replacement
  // would end the run with a short file message before the allocation under test.
  host.args[2] = "1000";
  // Five x bytes put the match at offset 5 again, so the messages are those of the standard run.
  host.files["game.exe"] = {"xxxxx" + std::string(1000, 'A')};
  host.files["tmpl.bin"] = {std::string(1000, 'A')};
  host.files["repl.bin"] = {std::string(1000, 'w')};
}

// Fails one of the run's 1000-byte buffers: 1 is the template, 2 the replacement, 3 the read-back.
// The trial run takes place when the case is arranged, not when the table is built, which happens
// during static initialisation, before a test is there to report to.
Arrange failingAllocation(int whichOfSize) {
  return [=](FakeSystem& host) {
    const int nth = allocationOfSize(largeTemplate, 1000, whichOfSize);
    largeTemplate(host);
    host.failAllocation(nth);
  };
}

// One row of the tables. The name becomes part of the test's name, so it has to be unique in its
// table and made of letters and digits. A file that changed leaves out must come through the run
// unaltered, and a new file must be listed or the comparison fails.
struct RunCase {
  const char* name;
  Arrange arrange;
  // 0 is a run that went through, 2 an error. 3 stands for a patch not confirmed, no memory for
  // the key, or a check that finds the patch recorded.
  int status;
  std::string console;                         // both streams, in the order they reach the console
  std::string error;                           // standard error alone
  std::map<std::string, std::string> changed;  // files that differ afterwards, and their bytes
};

// GoogleTest finds this overload by argument type and prints the name in a failure; without it the
// row would appear as a dump of its bytes.
void PrintTo(const RunCase& row, std::ostream* os) { *os << row.name; }

// The same text as replacing: largeTemplate keeps the file names and the offset, and no message
// shows the size.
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
     with(standard, [](FakeSystem& host) { host.args.pop_back(); }),
     2,
     "syntax error\n",
     "syntax error\n",
     {}},
    {"InvalidSize",
     with(standard, [](FakeSystem& host) { host.args[2] = "0"; }),
     2,
     "invalid size 0\n",
     "invalid size 0\n",
     {}},
    {"KeyWithoutMemory",
     with(standard, [](FakeSystem& host) { host.failAllocation(1); }),
     3,
     banner + "insufficient memory\n",
     "insufficient memory\n",
     {}},
    {"TableWithoutMemory",
     with(standard, [](FakeSystem& host) { host.failAllocation(2); }),
     2,
     banner + "memory shortage\n",
     "memory shortage\n",
     {}},
    {"Refused",
     with(recorded, [](FakeSystem& host) { host.input = " \n n\n"; }),
     3,
     banner + question,
     "",
     {}},
    {"InputEndsBeforeAnswer",
     with(recorded, [](FakeSystem& host) { host.input = "\n"; }),
     3,
     banner + question,
     "",
     {}},
    {"TemplateMissing",
     with(standard, [](FakeSystem& host) { host.files.erase("tmpl.bin"); }),
     2,
     banner + "read file error tmpl.bin\n",
     "read file error tmpl.bin\n",
     {}},
    {"SearchedMissing",
     with(standard, [](FakeSystem& host) { host.args[1] = "none.exe"; }),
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
     with(standard, [](FakeSystem& host) { host.files["tmpl.bin"] = {"ABC"}; }),
     2,
     banner + loading + "short template file tmpl.bin\n",
     "short template file tmpl.bin\n",
     {}},
    {"TemplateReadFails",
     fault({Call::Read, 1}, "tmpl.bin"),
     2,
     banner + loading + "read file error tmpl.bin\n",
     "read file error tmpl.bin\n",
     {}},
    {"TemplateNotFound",
     with(standard, [](FakeSystem& host) { host.files["tmpl.bin"] = {"ABCE"}; }),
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
     with(standard, [](FakeSystem& host) { host.files.erase("repl.bin"); }),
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
     with(standard, [](FakeSystem& host) { host.files["repl.bin"] = {"wx"}; }),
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
          [](FakeSystem& host) {
            // The file to patch is not the one searched here, so its first close is one that
            // follows the write. The bytes are already in place, yet the run reports a write error
            // and adds no record.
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
    // A pipe or a slow share gives fewer bytes than asked: the reads go on to the end.
    {"ShortReadsAreReadOn",
     with(standard,
          [](FakeSystem& host) {
            // Each of the three input files gets its own short read, so the template, the search
            // and the replacement all have to go on reading.
            for (const char* file : {"tmpl.bin", "game.exe", "repl.bin"}) {
              host.inject({Call::Read, 1, Effect::Short}, file);
            }
          }),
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
          [](FakeSystem& host) {
            // No fault is injected; the file type alone makes the difference. A regular file whose
            // sync is not supported is a write error, as SyncNotSupportedOnRegularFile shows.
            // Writing at offset 5 of an empty file leaves five zero bytes in front of wxyz.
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
     banner + kittest::transcript::waiting + completed,
     kittest::transcript::waiting,
     {{"game.exe", patched}, {"patch.log", record()}}},
    {"LockUnsupported",
     fault({Call::LockJournal, 1}),
     0,
     banner + completed,
     "",
     {{"game.exe", patched}, {"patch.log", record()}}},
    {"JournalNameUnknown",
     with(recorded,
          [](FakeSystem& host) {
            // Without a journal name the recorded patch is not seen, so there is no question
            // although fix1 is in the file. The run patches, warns, and leaves patch.log as it
            // was.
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
          [](FakeSystem& host) {
            // The end of the journal shows whether a line end is missing or Ctrl-Z bytes have to
            // be overwritten. If it cannot be read, nothing is appended.
            host.inject({Call::ReadAt, 1}, "patch.log");
          }),
     0,
     banner + completed + notUpdated,
     notUpdated,
     {{"game.exe", patched}}},
    {"JournalWriteShortIsCutBack",
     with(journal("notes\x1a\x1a"),
          [](FakeSystem& host) {
            // The record is written over the two Ctrl-Z bytes, so cutting back also means
            // restoring them: patch.log is not listed as changed. A short write to the file to
            // patch is completed instead, as in ShortWritesAreCompleted.
            host.inject({Call::WriteAt, 1, Effect::Short}, "patch.log");
          }),
     0,
     banner + completed + notUpdated,
     notUpdated,
     {{"game.exe", patched}}},
    {"JournalSyncFailsIsCutBack",
     with(journal("notes\r\n\x1a"),
          [](FakeSystem& host) {
            // All bytes of the record were written here, but a record that is not synced counts as
            // not made: it is taken out again, the Ctrl-Z is put back and the warning given.
            host.inject({Call::Sync, 1}, "patch.log");
          }),
     0,
     banner + completed + notUpdated,
     notUpdated,
     {{"game.exe", patched}}},
    {"JournalCutBackFails",
     with(journal("notes\r\n"),
          [](FakeSystem& host) {
            // The short write leaves half of the record. The journal already ends in a line end,
            // so the bytes written are exactly those of record() and the expected rest is its
            // first half.
            host.inject({Call::WriteAt, 1, Effect::Short}, "patch.log");
            // With the truncation failing too, the half record stays. The patch itself is
            // complete, so the status is still 0, with the warning.
            host.inject({Call::Truncate, 1}, "patch.log");
          }),
     0,
     banner + completed + notUpdated,
     notUpdated,
     {{"game.exe", patched}, {"patch.log", "notes\r\n" + record().substr(0, record().size() / 2)}}},
    // The record is whole once synced; the close has nothing left to lose.
    {"JournalCloseFails",
     fault({Call::Close, 1}, "patch.log"),
     0,
     banner + completed,
     "",
     {{"game.exe", patched}, {"patch.log", record()}}},
    // A journal that is there but cannot be read: taking it for none would apply a recorded
    // patch again without the question.
    {"JournalCannotBeRead",
     with(recorded,
          [](FakeSystem& host) {
            // Error::Other tells the run that the open failed for some reason other than a missing
            // file. The run then has to stop before it patches, so game.exe is not listed as
            // changed.
            host.inject({Call::OpenExisting, 1, Effect::Fail, false, platform::Error::Other});
          }),
     2,
     banner + "read file error patch.log\n",
     "read file error patch.log\n",
     {}},
    {"JournalReadFailsPartWay",
     with(recorded,
          [](FakeSystem& host) {
            // The open succeeds and the read does not. What was read so far might lack the record,
            // so the run stops here as well.
            host.inject({Call::Read, 1}, "patch.log");
          }),
     2,
     banner + "read file error patch.log\n",
     "read file error patch.log\n",
     {}},
    {"JournalReadableNotWritableIsAsked",
     with(recorded, [](FakeSystem& host) { host.files["patch.log"].readOnly = true; }),
     0,
     banner + question + completed + notUpdated,
     notUpdated,
     {{"game.exe", patched}}},
    {"JournalInCapitalsIsFound",
     with(recorded,
          [](FakeSystem& host) {
            // The copy has to come before the erase. The record is expected in PATCH.LOG, and a
            // second journal in small letters would fail the comparison of files.
            host.files["PATCH.LOG"] = host.files["patch.log"];
            host.files.erase("patch.log");
          }),
     0,
     banner + question + completed,
     "",
     {{"game.exe", patched}, {"PATCH.LOG", "[fix1=YES]\r\n\r\n" + record()}}},
    {"DirectoryForJournalAppliesAndWarns",
     with(standard,
          [](FakeSystem& host) {
            // A directory cannot hold a record, so there is nothing to ask about and the patch
            // goes ahead, with the warning. This differs from a journal file that cannot be read,
            // which stops the run.
            host.files["patch.log"] = {"", FileType::Directory};
          }),
     0,
     banner + completed + notUpdated,
     notUpdated,
     {{"game.exe", patched}}},
    {"SearchReadFails",
     fault({Call::Read, 1}, "game.exe"),
     2,
     banner + looking + "read file error game.exe\n",
     "read file error game.exe\n",
     {}},
    {"ReplacementReadFails",
     fault({Call::Read, 1}, "repl.bin"),
     2,
     banner + replacing + "read file error repl.bin\n",
     "read file error repl.bin\n",
     {}},
    {"ReplacementDirectory",
     with(standard,
          [](FakeSystem& host) {
            // Expects the same message as a missing replacement. It goes to standard output, so
            // the expected standard error is empty.
            host.files["repl.bin"] = {"", FileType::Directory};
          }),
     2,
     banner + replacing + "\nerror opening repl.bin for input\a\n",
     "",
     {}},
    {"CreatedTargetIsWarned",
     with(standard, [](FakeSystem& host) { host.args[3] = "new.exe"; }),
     0,
     banner + replacing + "warning: new.exe did not exist and was created\n.\n\nPatch completed\n",
     "warning: new.exe did not exist and was created\n",
     {{"new.exe", std::string(5, '\0') + "wxyz"}, {"patch.log", record("new.exe")}}},
    {"AppliedPatchIsTold",
     with(standard, [](FakeSystem& host) { host.files["game.exe"] = {patched}; }),
     2,
     banner + looking +
         "\nTemplate not found, patching failed\a\n"
         "the replacement is already at offset 5: the patch looks applied\n",
     "\nTemplate not found, patching failed\a\n"
     "the replacement is already at offset 5: the patch looks applied\n",
     {}},
    {"ShortTemplateNeverTellsApplied",
     with(standard,
          [](FakeSystem& host) {
            // Three bytes of the replacement, wxy, do stand at offset 2 of this file, but so short
            // a match is no sign of an applied patch. AppliedPatchIsTold has the four-byte
            // counterpart.
            host.args[2] = "3";
            host.files["game.exe"] = {"xxwxyzxx"};
          }),
     2,
     banner + looking + "\nTemplate not found, patching failed\a\n",
     "\nTemplate not found, patching failed\a\n",
     {}},
    {"Version",
     with(standard, [](FakeSystem& host) { host.args = {"--version"}; }),
     0,
     "patcher 1.0.0\n",
     "",
     {}},
    {"CheckFindsAndTellsWithoutWriting",
     with(recorded, [](FakeSystem& host) { host.args.insert(host.args.begin(), "--check"); }),
     3,
     "journal: fix1 recorded\ntemplate: found at offset 5\ntarget: would change at offset 5\n",
     "",
     {}},
};

// clang-format on

class Run : public testing::TestWithParam<RunCase> {};

// Shared by both tables. The expected files are those arranged, overlaid with the row's changes:
// FreshJournal starts with three files, replaces the bytes of game.exe and adds patch.log.
TEST_P(Run, MessagesStatusAndFiles) {
  const RunCase& row = GetParam();
  FakeSystem host;
  row.arrange(host);
  std::map<std::string, std::string> expected;
  // Taken before the run, which alters host.files.
  for (const auto& [name, file] : host.files) expected[name] = file.bytes;
  for (const auto& [name, bytes] : row.changed) expected[name] = bytes;

  EXPECT_EQ(patcher::run(host), row.status);
  EXPECT_EQ(host.console(), row.console);
  EXPECT_EQ(host.error(), row.error);
  std::map<std::string, std::string> after;
  for (const auto& [name, file] : host.files) after[name] = file.bytes;
  // Comparing the whole maps also catches a file created or removed that the row does not mention.
  EXPECT_EQ(after, expected);
  EXPECT_TRUE(host.clean());
  EXPECT_TRUE(host.flushedBeforeFileCalls());
}

// The function names each test after its row instead of its index, as in
// Failures/Run.MessagesStatusAndFiles/FiveArguments.
INSTANTIATE_TEST_SUITE_P(Failures, Run, testing::ValuesIn(failureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Where memory is as short as on DOS, "out of memory error" says which memory the run had;
// "memory shortage" stays as it is.
TEST(Memory, ShortageSaysWhichMemoryTheRunHad) {
  using Reach = platform::Memory::Reach;
  struct Row {
    Reach reach;
    std::string note;
  };
  const Row rows[] = {
      {Reach::Host, ""},
      {Reach::NearHeap, "memory: near heap only; see README.TXT, MEMORY\n"},
      {Reach::ConventionalAndExtended, "memory: conventional and XMS; see README.TXT, MEMORY\n"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    FakeSystem host;
    largeTemplate(host);
    host.memoryReach = row.reach;
    // The trial run uses its own host, whose reach is not set, so the number holds as long as the
    // reach does not alter the allocations that come before. With no third argument it is the
    // first 1000-byte buffer, the template's.
    host.failAllocation(allocationOfSize(largeTemplate, 1000));
    EXPECT_EQ(patcher::run(host), 2);
    EXPECT_EQ(host.error(), "out of memory error\n" + row.note);
    FakeSystem journalHost;
    standard(journalHost);
    journalHost.files["patch.log"] = {"[fix1=NO]\n"};
    journalHost.memoryReach = row.reach;
    // The trial run needs the same journal text as this host, or the number could point at another
    // allocation.
    journalHost.failAllocation(allocationOfSize(journal("[fix1=NO]\n"), 4096));
    EXPECT_EQ(patcher::run(journalHost), 2);
    // Compared whole, so a memory note after this message would fail for each of the three
    // reaches.
    EXPECT_EQ(journalHost.error(), "memory shortage\n");
  }
}

// DOS's default FILES=8 leaves a program three handles of its own: a run never holds more,
// the journal open from its load to its record included.
TEST(Files, NoMoreThanThreeOpenAtOnce) {
  // The runs cover a new and an existing journal, a separate file to patch, a search that fails
  // and a check, as each takes another path through opening and closing files.
  const std::pair<const char*, Arrange> runs[] = {
      {"Fresh", standard},
      {"RecordedAndConfirmed", recorded},
      {"OtherTarget", otherTarget},
      {"NotFoundAndLooksApplied",
       with(standard, [](FakeSystem& host) { host.files["game.exe"] = {patched}; })},
      {"Check",
       with(recorded, [](FakeSystem& host) { host.args.insert(host.args.begin(), "--check"); })},
  };
  for (const auto& [name, arrange] : runs) {
    SCOPED_TRACE(name);
    FakeSystem host;
    arrange(host);
    patcher::run(host);
    // The lower bound shows that the count works at all; a counter that stayed at 0 would pass the
    // upper bound.
    EXPECT_GE(host.mostOpenAtOnce(), 2);
    EXPECT_LE(host.mostOpenAtOnce(), 3);
    EXPECT_TRUE(host.clean());
  }
}

// A check locks, creates, writes and asks nothing, whatever it finds.
TEST(Check, TouchesNothing) {
  // One target exists and the other does not, because a real run creates a missing target and a
  // check must not.
  for (const char* target : {"game.exe", "new.exe"}) {
    SCOPED_TRACE(target);
    FakeSystem host;
    recorded(host);
    // Set before --check is put in front: the insertion moves each argument up by one, after which
    // index 3 would be the size.
    host.args[3] = target;
    host.args.insert(host.args.begin(), "--check");
    // The status is 3 for both targets because the journal records fix1.
    EXPECT_EQ(patcher::run(host), 3);
    for (Call call : {Call::LockJournal, Call::OpenUpdate, Call::OpenExisting, Call::WriteAt,
                      Call::Truncate, Call::ReadInput}) {
      EXPECT_EQ(host.calls(call), 0) << FakeSystem::callName(call);
    }
    EXPECT_EQ(host.contents("new.exe"), "<missing>");
    EXPECT_TRUE(host.clean());
  }
}
// A second instantiation of the same test; its prefix keeps these names apart from those of the
// failure table.
INSTANTIATE_TEST_SUITE_P(Completed, Run, testing::ValuesIn(completedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A journal that DOS tools left without a final line end, or ending in Ctrl-Z, still shows
// the record of the first run to the second, which asks before applying the patch again.
TEST(RunTwice, SecondRunAsksWhateverTheJournalEndedIn) {
  for (const char* journalText : {"notes", "notes\r\n\x1a", "notes\x1a\x1a", ""}) {
    SCOPED_TRACE(testing::PrintToString(std::string(journalText)));
    FakeSystem first;
    journal(journalText)(first);
    // ASSERT, because the second run is meaningless without the journal that a completed first run
    // leaves.
    ASSERT_EQ(patcher::run(first), 0);
    FakeSystem second;
    standard(second);
    // Only the journal is carried over; game.exe is the unpatched file again. So it is the record
    // that stops the second run, not a template that can no longer be found.
    second.files["patch.log"] = first.files["patch.log"];
    second.input = "n\n";
    EXPECT_EQ(patcher::run(second), 3);
    EXPECT_EQ(second.console(), banner + question);
    EXPECT_EQ(second.contents("patch.log"), first.contents("patch.log"));
  }
}

// Every allocation and every call of each kind failing in turn, N from 1 until a run goes by
// without the fault firing: whatever fails, the run ends with one of its messages and the
// status that goes with it, and no file holds what the run did not report.

struct Scenario {
  const char* name;
  // Called twice for each fault, once for the host that runs and once for the one kept for
  // comparison, so it has to set up the same state each time.
  Arrange arrange;
};

void PrintTo(const Scenario& row, std::ostream* os) { *os << row.name; }

// checkRun and knownEnding rely on what these share: the file names, the four-byte template,
// offset 5 and the replacement wxyz. A scenario that differs in one of them needs changes there
// too.
const Scenario scenarios[] = {
    {"FreshJournal", standard},
    {"RecordedAndConfirmed", recorded},
    {"OtherFileToPatch", otherTarget},
};

// A row with allocation set leaves its call and effect unused.
struct FaultKind {
  const char* name;
  bool allocation;  // else the call below
  Call call;
  Effect effect;
};

// A call that a scenario does not make is harmless here: FreshJournal asks nothing, so the
// ReadInput fault does not fire and the loop ends after its first run.
const FaultKind faultKinds[] = {
    {"Allocation", true, Call::Arguments, Effect::Fail},
    {"Arguments", false, Call::Arguments, Effect::Fail},
    {"ReadInput", false, Call::ReadInput, Effect::Fail},
    {"OpenRead", false, Call::OpenRead, Effect::Fail},
    {"OpenUpdate", false, Call::OpenUpdate, Effect::Fail},
    {"OpenExisting", false, Call::OpenExisting, Effect::Fail},
    {"Read", false, Call::Read, Effect::Fail},
    {"ReadShort", false, Call::Read, Effect::Short},
    {"ReadAt", false, Call::ReadAt, Effect::Fail},
    {"ReadAtShort", false, Call::ReadAt, Effect::Short},
    {"ReadAtOtherBytes", false, Call::ReadAt, Effect::OtherBytes},
    {"WriteAt", false, Call::WriteAt, Effect::Fail},
    {"WriteAtShort", false, Call::WriteAt, Effect::Short},
    {"Size", false, Call::Size, Effect::Fail},
    {"Truncate", false, Call::Truncate, Effect::Fail},
    {"Sync", false, Call::Sync, Effect::Fail},
    {"SyncNotSupported", false, Call::Sync, Effect::NotSupported},
    {"Close", false, Call::Close, Effect::Fail},
    {"FindFixedName", false, Call::FindFixedName, Effect::Fail},
    {"LockJournal", false, Call::LockJournal, Effect::Fail},
    {"LockJournalBusy", false, Call::LockJournal, Effect::Busy},
};

bool endsWith(const std::string& text, const std::string& end) {
  // The length is tested first because the subtraction is unsigned: for a shorter text it would
  // wrap to a huge position, and compare would throw.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The run's last words: one of its messages, with the status that goes with it.
bool knownEnding(const FakeSystem& host, int status, const std::string& target) {
  std::string error = host.error();
  const std::string& waiting = kittest::transcript::waiting;
  // The notice of a busy lock comes ahead of whatever else the run reports and is no ending, so it
  // is taken off before the messages are compared.
  if (error.compare(0, waiting.size(), waiting) == 0) error.erase(0, waiting.size());
  const std::string output = host.output();
  // These come with status 2 on standard error and have to match it whole, so a run that reports
  // two errors, or a message and something more, is not accepted.
  const std::set<std::string> failures = {"out of memory error\n",
                                          "memory shortage\n",
                                          "read file error tmpl.bin\n",
                                          "read file error game.exe\n",
                                          "read file error repl.bin\n",
                                          "read file error patch.log\n",
                                          "short template file tmpl.bin\n",
                                          "\nTemplate not found, patching failed\a\n",
                                          "short replacement file repl.bin\n",
                                          "write error " + target + "\n"};
  switch (status) {
    case 0:
      return endsWith(output, "\n\nPatch completed\n") && (error.empty() || error == notUpdated);
    case 2:
      if (!error.empty()) return failures.count(error) == 1;
      // The two failures to open a file are told on standard output, which is why they are looked
      // for only when standard error is empty.
      return endsWith(output, "\nerror opening " + target + " for output\a\n") ||
             endsWith(output, "\nerror opening repl.bin for input\a\n");
    case 3:
      // Either the key had no memory, or the run ended at the question without a yes; the question
      // is then the last thing printed.
      return error == "insufficient memory\n" || (error.empty() && endsWith(output, question));
  }
  return false;
}

// What a journal holds before its trailing Ctrl-Z bytes: the text that a record never touches.
std::string earlierText(std::string journal) {
  while (!journal.empty() && journal.back() == '\x1a') journal.pop_back();
  return journal;
}

// The journal with the record appended: over the Ctrl-Z bytes, after a line end.
std::string withRecord(const std::string& journal, const std::string& target) {
  std::string text = earlierText(journal);
  // For example, notes followed by two Ctrl-Z bytes becomes notes, then gets the line end, then
  // the record. A journal of Ctrl-Z alone becomes empty and gets the record with no line end in
  // front.
  if (!text.empty() && text.back() != '\n') text += "\r\n";
  return text + record(target);
}

// Holds for whichever fault was injected, so it derives what is allowed from what the run
// reported. The host named before is arranged in the same way but never run, and serves as the
// state to compare with.
void checkRun(const FakeSystem& host, const FakeSystem& before, int status, const FaultKind& kind,
              bool persist) {
  const std::string& target = before.args[3];
  EXPECT_TRUE(knownEnding(host, status, target)) << "status " << status << ", console:\n"
                                                 << host.console();
  const std::string original = before.contents(target);
  const std::string after = host.contents(target);
  // ASSERT leaves the function on a mismatch. The substr(9) calls below would throw on a file
  // shorter than nine bytes.
  ASSERT_EQ(after.size(), original.size()) << "the file to patch keeps its length";
  // Leaves out offsets 5 to 8, the patched range, and compares what lies on both sides.
  EXPECT_EQ(after.substr(0, 5) + after.substr(9), original.substr(0, 5) + original.substr(9))
      << "no byte changes outside the patched range";
  // Without completion nothing is required of the four bytes: a failed sync, for instance, leaves
  // them replaced although the run reports an error.
  const bool completed = endsWith(host.output(), "Patch completed\n");
  if (completed) {
    EXPECT_EQ(after.substr(5, 4), "wxyz") << "completed, so on disk";
  }
  for (const auto& [name, file] : before.files) {
    // The file to patch and the journal have checks of their own; the rest, the searched file
    // included when it is not the target, must be untouched.
    if (name == target || name == "patch.log") continue;
    EXPECT_EQ(host.contents(name), file.bytes) << name;
  }

  std::string journalBefore = before.contents("patch.log");
  std::string journalAfter = host.contents("patch.log");
  // A journal created for a record that could not be written stays behind, empty.
  if (journalBefore == "<missing>") journalBefore.clear();
  // A missing journal and an empty one count as the same here, so the comparisons below deal with
  // text alone.
  if (journalAfter == "<missing>") journalAfter.clear();
  const std::string whole = withRecord(journalBefore, target);
  // Looks at the end only, since the notice of a busy lock may stand in front of the warning.
  const bool warned = endsWith(host.error(), notUpdated);
  if (kind.allocation && completed) {
    EXPECT_FALSE(warned) << "what the record needs is had before the patch is written";
  }
  // Four outcomes: no patch means no record; a patch without a warning means the whole record; a
  // warning after a single fault means a journal put back as it was; a warning under a lasting
  // fault allows remains of the record.
  if (!completed) {
    EXPECT_EQ(journalAfter, journalBefore) << "no record without the patch";
  } else if (!warned) {
    EXPECT_EQ(journalAfter, whole) << "the record, whole, after the earlier text";
  } else if (!persist) {
    EXPECT_EQ(journalAfter, journalBefore) << "no record, and the journal cut back";
  } else {
    // A lasting fault can also defeat the cutting back, so part of a record may stay. The whole
    // record must not, as the warning would then be untrue, and the text before the trailing
    // Ctrl-Z bytes has to survive.
    EXPECT_NE(journalAfter, whole) << "no warning for a journal that holds the record";
    const std::string earlier = earlierText(journalBefore);
    EXPECT_EQ(journalAfter.substr(0, earlier.size()), earlier) << "earlier text kept";
  }
  EXPECT_TRUE(host.clean());
  EXPECT_EQ(host.pendingOutput(), "");
  EXPECT_TRUE(host.flushedBeforeFileCalls());
}

class RunFaults : public testing::TestWithParam<Scenario> {};

TEST_P(RunFaults, EveryFaultInTurnEndsWithAMessageAndNoFalseRecord) {
  // Collects what standard error held after each allocation fault, to show at the end that the
  // faults reached all three places with a memory message of their own.
  std::set<std::string> memoryMessages;
  for (const FaultKind& kind : faultKinds) {
    // First a single failure, from which the run may recover, then a failure of that call and
    // those after it, which also hits the attempts to recover.
    for (bool persist : {false, true}) {
      // The limit keeps a fault that goes on firing from looping without end.
      for (int nth = 1; nth < 1000; ++nth) {
        SCOPED_TRACE(std::string(kind.name) + (persist ? " from call " : " at call ") +
                     std::to_string(nth));
        // Both hosts are arranged anew for each fault, so nothing carries over from one run to the
        // next.
        FakeSystem before;
        GetParam().arrange(before);
        FakeSystem host;
        GetParam().arrange(host);
        if (kind.allocation) {
          host.failAllocation(nth, persist);
        } else {
          host.inject({kind.call, nth, kind.effect, persist});
        }
        const int status = patcher::run(host);
        checkRun(host, before, status, kind, persist);
        if (kind.allocation) memoryMessages.insert(host.error());
        // Tested after checkRun, so the run without a fault is checked too. If a scenario makes
        // three such calls, runs 1 to 3 fail one of them and run 4 goes by untouched and ends the
        // loop.
        if (host.fired() == 0) break;
      }
    }
  }
  for (const char* message :
       {"insufficient memory\n", "memory shortage\n", "out of memory error\n"}) {
    // Required of each scenario by itself. The empty text from the run without a fault is in the
    // set as well and does no harm.
    EXPECT_EQ(memoryMessages.count(message), 1u) << "no allocation failure gave " << message;
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, RunFaults, testing::ValuesIn(scenarios),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
