// The patch run's steps, every message and every exit status, over the platform.
#include "run.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "journal.hpp"
#include "patch_journal.hpp"
#include "platform/buffer.hpp"
#include "platform/byte_source.hpp"
#include "platform/text.hpp"
#include "search.hpp"
#include "size_argument.hpp"

namespace patcher {
namespace {

// Every message of the run, in the order the run can write them.
constexpr std::string_view outOfMemory = "out of memory error";
// Where memory is as short as on DOS, what the run had, and where the README says what helps.
constexpr std::string_view nearHeapOnly = "memory: near heap only; see README.TXT, MEMORY";
constexpr std::string_view conventionalAndXms =
    "memory: conventional and XMS; see README.TXT, MEMORY";
constexpr std::string_view syntaxError = "syntax error";
constexpr std::string_view invalidSize = "invalid size ";
constexpr std::string_view bannerTitle = "Corvane patching program V1.0";
constexpr std::string_view bannerPurpose =
    "Writes replacement bytes where a byte template first occurs in a file";
constexpr std::string_view insufficientMemory = "insufficient memory";
constexpr std::string_view waitingForJournal = "waiting for patch.log";
constexpr std::string_view memoryShortage = "memory shortage";
constexpr std::string_view alreadyExecuted = "\aWarning! This patch has already been executed.";
constexpr std::string_view proceedPrompt = "Proceed? (Y/N) ";
constexpr std::string_view readFileError = "read file error ";
constexpr std::string_view loadingTemplate = "\nLoading template ";
constexpr std::string_view shortTemplate = "short template file ";
constexpr std::string_view lookingForTemplate = "\nLooking for template ";
constexpr std::string_view insideFile = " inside file ";
constexpr std::string_view templateNotFound = "\nTemplate not found, patching failed\a\n";
constexpr std::string_view foundTemplate = "\nFound template ";
constexpr std::string_view atOffset = " at offset ";
constexpr std::string_view replacementLabel = "\nReplacement: ";
constexpr std::string_view errorOpening = "\nerror opening ";
constexpr std::string_view forOutput = " for output\a\n";
constexpr std::string_view forInput = " for input\a\n";
constexpr std::string_view shortReplacement = "short replacement file ";
constexpr std::string_view progressMark = ".";
constexpr std::string_view writeError = "write error ";
constexpr std::string_view patchCompleted = "\n\nPatch completed";
constexpr std::string_view journalNotUpdated = "warning: patch.log not updated";
constexpr std::string_view warning = "warning: ";
constexpr std::string_view wasCreated = " did not exist and was created";
constexpr std::string_view alreadyAt = "the replacement is already at offset ";
constexpr std::string_view looksApplied = ": the patch looks applied";
constexpr std::string_view lineEnd = "\n";

// What --version and --help print.
constexpr std::string_view version = "patcher " KIT_VERSION;
constexpr std::string_view usage =
    "usage: patcher TEMPLATE SEARCHED SIZE TARGET REPLACEMENT NAME\n"
    "       patcher --check TEMPLATE SEARCHED SIZE TARGET REPLACEMENT NAME\n"
    "Finds the first SIZE bytes of TEMPLATE in SEARCHED and writes the first SIZE\n"
    "bytes of REPLACEMENT into TARGET at that offset (SIZE 1 to 32767). The patch\n"
    "is recorded as NAME in patch.log in the current directory, and a patch that it\n"
    "records is applied again only when the question is answered y. --check writes\n"
    "nothing and says what a run would do.\n"
    "Exit status: 0 patched (or, with --check, would patch), 2 failure,\n"
    "3 recorded in patch.log and not applied again.";

// What --check prints.
constexpr std::string_view journalLabel = "journal: ";
constexpr std::string_view recorded = " recorded";
constexpr std::string_view notRecorded = " not recorded";
constexpr std::string_view templateFoundAt = "template: found at offset ";
constexpr std::string_view templateMissing = "template: not found";
constexpr std::string_view targetMissing = "target: missing, would be created";
constexpr std::string_view targetHolds = "target: already holds the replacement at offset ";
constexpr std::string_view targetChanges = "target: would change at offset ";

constexpr int exitSuccess = 0;
constexpr int exitFailure = 2;     // bad arguments, files, template not found, most memory failures
constexpr int exitNotApplied = 3;  // no memory for the journal key; the user did not confirm

// A step's result: the status that ends the run, or nothing when the run goes on.
using Exit = std::optional<int>;
constexpr Exit goOn = std::nullopt;

constexpr std::size_t marksEvery = 10000;  // bytes written per progress mark

enum class Stream { Output, Error };

// A line of standard output, flushed with its line end.
void writeLine(platform::Console& console, std::initializer_list<std::string_view> pieces) {
  for (std::string_view piece : pieces) console.writeOutput(piece);
  console.writeOutput(lineEnd);
  console.flushOutput();
}

// The search's progress marks on standard output, visible at once.
class ConsoleMarks final : public MarkSink {
 public:
  explicit ConsoleMarks(platform::Console& console) : console_(console) {}
  void writeMarks(std::uint64_t count) override {
    static constexpr std::string_view marks = "................................................";
    while (count > 0) {
      const std::size_t now = count < marks.size() ? static_cast<std::size_t>(count) : marks.size();
      console_.writeOutput(marks.substr(0, now));
      count -= now;
    }
    console_.flushOutput();
  }

 private:
  platform::Console& console_;
};

// Marks that nobody sees: the searches that only check.
class NoMarks final : public MarkSink {
 public:
  void writeMarks(std::uint64_t) override {}
};

struct Arguments {
  std::string_view templateFile, searchedFile, sizeText, fileToPatch, replacementFile, patchName;
};

// One patch run, or one check of what a run would do; each step returns goOn or the exit
// status that ends the run.
class PatchRun {
 public:
  explicit PatchRun(platform::System& system) : system_(system), journal_(system) {}
  int steps();

 private:
  int fail(int status, std::initializer_list<std::string_view> message,
           Stream stream = Stream::Error);
  void say(std::initializer_list<std::string_view> line);
  void warn(std::initializer_list<std::string_view> message) { fail(exitSuccess, message); }
  int failForMemory();
  Exit readArguments();
  Exit readStart(platform::File& file, std::span<std::uint8_t> bytes, std::string_view name,
                 std::string_view tooShort);
  Exit checkJournal();
  void lockJournal();
  bool userConfirmed();
  Exit findOffset();
  void tellIfApplied();
  std::int64_t findReplacement(std::span<const std::uint8_t> replacement);
  Exit applyPatch();
  bool writePatch(platform::UpdateFile& target, std::span<const std::uint8_t> bytes,
                  std::span<std::uint8_t> readBack);
  Exit checkTarget();
  JournalRecord record() const;
  int recordPatch();

  platform::System& system_;
  Arguments arg_{};
  bool checkOnly_ = false;  // --check: nothing written, created, locked or asked
  bool recorded_ = false;
  std::int16_t size_ = 0;
  std::int64_t offset_ = -1;
  std::optional<platform::Buffer> key_;  // the patch name that keys the journal
  PatchJournal journal_;
};

// Writes a failure message (the pieces, in order) and returns the status to end the run with.
// Pending standard output goes first, so both streams keep their order on a console.
int PatchRun::fail(int status, std::initializer_list<std::string_view> message, Stream stream) {
  system_.flushOutput();
  for (std::string_view piece : message) {
    if (stream == Stream::Output) {
      system_.writeOutput(piece);
    } else {
      system_.writeError(piece);
    }
  }
  system_.flushOutput();
  return status;
}

// "out of memory error", and on DOS which memory the run had.
int PatchRun::failForMemory() {
  const int status = fail(exitFailure, {outOfMemory, lineEnd});
  switch (system_.reach()) {
    case platform::Memory::Reach::Host: break;
    case platform::Memory::Reach::NearHeap: warn({nearHeapOnly, lineEnd}); break;
    case platform::Memory::Reach::ConventionalAndExtended:
      warn({conventionalAndXms, lineEnd});
      break;
  }
  return status;
}

// A progress line of the run; a check shows only its findings.
void PatchRun::say(std::initializer_list<std::string_view> line) {
  if (!checkOnly_) writeLine(system_, line);
}

int PatchRun::steps() {
  if (const Exit exit = readArguments()) return *exit;
  say({bannerTitle});
  say({bannerPurpose});
  say({});
  if (const Exit exit = checkJournal()) return *exit;
  if (const Exit exit = findOffset()) return *exit;
  if (checkOnly_) {
    if (const Exit exit = checkTarget()) return *exit;
    return recorded_ ? exitNotApplied : exitSuccess;
  }
  if (const Exit exit = applyPatch()) return *exit;
  return recordPatch();
}

Exit PatchRun::readArguments() {
  std::span<const std::string_view> args;
  if (!system_.arguments(args)) return failForMemory();
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "/?")) {
    writeLine(system_, {usage});
    return exitSuccess;
  }
  if (args.size() == 1 && args[0] == "--version") {
    writeLine(system_, {version});
    return exitSuccess;
  }
  if (args.size() == 7 && args[0] == "--check") {
    checkOnly_ = true;
    args = args.subspan(1);
  }
  if (args.size() != 6) return fail(exitFailure, {syntaxError, lineEnd});
  arg_ = {args[0], args[1], args[2], args[3], args[4], args[5]};
  const std::optional<std::int16_t> size = parseSize(arg_.sizeText);
  if (!size) return fail(exitFailure, {invalidSize, arg_.sizeText, lineEnd});
  size_ = *size;
  return goOn;
}

// Fills bytes from the start of the file: a file that ends first is too short, one whose read
// fails cannot be read.
Exit PatchRun::readStart(platform::File& file, std::span<std::uint8_t> bytes, std::string_view name,
                         std::string_view tooShort) {
  switch (platform::readWhole(file, bytes)) {
    case platform::ReadWhole::Full: return goOn;
    case platform::ReadWhole::End: return fail(exitFailure, {tooShort, name, lineEnd});
    case platform::ReadWhole::Failed: break;
  }
  return fail(exitFailure, {readFileError, name, lineEnd});
}

// The journal check: the key, the lock, the journal found and read, the question. A journal
// that is there but cannot be read ends the run: taking it for none would apply a recorded
// patch again without asking.
Exit PatchRun::checkJournal() {
  key_ = platform::Buffer::make(system_, arg_.patchName.size());
  if (!key_) return fail(exitNotApplied, {insufficientMemory, lineEnd});
  std::copy(arg_.patchName.begin(), arg_.patchName.end(), key_->data());
  if (!checkOnly_) lockJournal();
  const PatchJournal::State state = journal_.open(checkOnly_);
  if (state == PatchJournal::State::Unreadable) {
    return fail(exitFailure, {readFileError, journal_.name(), lineEnd});
  }
  bool readFailed = false;
  const std::optional<bool> done =
      journal_.isRecorded({reinterpret_cast<const char*>(key_->data()), key_->size()}, readFailed);
  if (!done) return fail(exitFailure, {memoryShortage, lineEnd});
  if (readFailed) return fail(exitFailure, {readFileError, journal_.name(), lineEnd});
  recorded_ = *done;
  if (checkOnly_) {
    writeLine(system_, {journalLabel, arg_.patchName, recorded_ ? recorded : notRecorded});
    return goOn;
  }
  if (recorded_ && !userConfirmed()) return exitNotApplied;
  return goOn;
}

// Waits, saying so once, while another run in this directory holds the journal.
void PatchRun::lockJournal() {
  if (journal_.lock(false) != platform::LockResult::Busy) return;
  system_.flushOutput();
  system_.writeError(waitingForJournal);
  system_.writeError(lineEnd);
  journal_.lock(true);
}

bool PatchRun::userConfirmed() {
  writeLine(system_, {alreadyExecuted});
  system_.writeOutput(proceedPrompt);
  system_.flushOutput();
  int answer = system_.readInput();
  while (platform::isWhiteSpace(answer)) answer = system_.readInput();
  return answer == 'y' || answer == 'Y';
}

Exit PatchRun::findOffset() {
  platform::File templ = system_.openRead(arg_.templateFile).file;
  platform::File searched = system_.openRead(arg_.searchedFile).file;
  if (!templ.isOpen()) return fail(exitFailure, {readFileError, arg_.templateFile, lineEnd});
  if (!searched.isOpen()) return fail(exitFailure, {readFileError, arg_.searchedFile, lineEnd});
  std::optional<platform::Buffer> bytes =
      platform::Buffer::make(system_, static_cast<std::size_t>(size_));
  if (!bytes) return failForMemory();
  say({loadingTemplate, arg_.templateFile});
  if (const Exit exit = readStart(templ, bytes->bytes(), arg_.templateFile, shortTemplate)) {
    return exit;
  }
  templ.close();
  say({lookingForTemplate, arg_.templateFile, insideFile, arg_.searchedFile});
  platform::FileSource source(searched);
  ConsoleMarks consoleMarks(system_);
  NoMarks noMarks;
  MarkSink& marks = checkOnly_ ? static_cast<MarkSink&>(noMarks) : consoleMarks;
  const SearchOutcome found = findTemplate(system_, source, bytes->data(), size_, marks,
                                           searchBlockFor(system_.largestFree(), size_));
  if (found.noMemory) return failForMemory();
  if (found.readError) return fail(exitFailure, {readFileError, arg_.searchedFile, lineEnd});
  if (found.offset < 0 && checkOnly_) {
    writeLine(system_, {templateMissing});
    return recorded_ ? exitNotApplied : exitFailure;
  }
  if (found.offset < 0) {
    // No more than three files open at once on DOS: the journal, and the two of the look.
    searched.close();
    bytes.reset();
    const int status = fail(exitFailure, {templateNotFound});
    tellIfApplied();
    return status;
  }
  offset_ = found.offset;
  if (checkOnly_) {
    writeLine(system_, {templateFoundAt, platform::Decimal(offset_).view()});
  } else {
    say({foundTemplate, arg_.templateFile, atOffset, platform::Decimal(offset_).view()});
  }
  return goOn;
}

// After a template not found: a run repeated after its patch finds the replacement where the
// template was. Says so when the replacement's bytes occur in the file searched; too short a
// replacement would be found anywhere, and anything that fails here just says nothing.
void PatchRun::tellIfApplied() {
  constexpr std::int16_t shortestTold = 4;
  if (size_ < shortestTold) return;
  platform::File replacement = system_.openRead(arg_.replacementFile).file;
  std::optional<platform::Buffer> bytes =
      platform::Buffer::make(system_, static_cast<std::size_t>(size_));
  if (!replacement.isOpen() || !bytes) return;
  if (platform::readWhole(replacement, bytes->bytes()) != platform::ReadWhole::Full) return;
  replacement.close();
  const std::int64_t at = findReplacement(bytes->bytes());
  if (at < 0) return;
  system_.writeError(alreadyAt);
  system_.writeError(platform::Decimal(at).view());
  system_.writeError(looksApplied);
  system_.writeError(lineEnd);
}

// The first offset of the replacement's bytes in the file searched, or -1.
std::int64_t PatchRun::findReplacement(std::span<const std::uint8_t> replacement) {
  platform::File searched = system_.openRead(arg_.searchedFile).file;
  if (!searched.isOpen()) return -1;
  platform::FileSource source(searched);
  NoMarks marks;
  const SearchOutcome found = findTemplate(system_, source, replacement.data(), size_, marks,
                                           searchBlockFor(system_.largestFree(), size_));
  return found.noMemory || found.readError ? -1 : found.offset;
}

Exit PatchRun::applyPatch() {
  say({replacementLabel, arg_.replacementFile});
  platform::Opened<platform::UpdateFile> target = system_.openUpdate(arg_.fileToPatch);
  if (!target.file.isOpen()) {
    return fail(exitFailure, {errorOpening, arg_.fileToPatch, forOutput}, Stream::Output);
  }
  // A mistyped name makes a new file: the run goes on as it always did, but says so.
  if (target.created) warn({warning, arg_.fileToPatch, wasCreated, lineEnd});
  platform::File replacement = system_.openRead(arg_.replacementFile).file;
  if (!replacement.isOpen()) {
    return fail(exitFailure, {errorOpening, arg_.replacementFile, forInput}, Stream::Output);
  }
  // Everything the patch and its record need, before the first byte is written.
  const auto size = static_cast<std::size_t>(size_);
  std::optional<platform::Buffer> bytes = platform::Buffer::make(system_, size);
  std::optional<platform::Buffer> readBack = platform::Buffer::make(system_, size);
  if (!bytes || !readBack || !journal_.reserve(record())) {
    return failForMemory();
  }
  if (const Exit exit =
          readStart(replacement, bytes->bytes(), arg_.replacementFile, shortReplacement)) {
    return exit;
  }
  replacement.close();
  if (!writePatch(target.file, bytes->bytes(), readBack->bytes())) {
    return fail(exitFailure, {writeError, arg_.fileToPatch, lineEnd});
  }
  writeLine(system_, {patchCompleted});
  return goOn;
}

// Writes the bytes at the offset, a mark before every 10000, then makes sure they are on the
// device and read back as written: only then is the patch done.
bool PatchRun::writePatch(platform::UpdateFile& target, std::span<const std::uint8_t> bytes,
                          std::span<std::uint8_t> readBack) {
  for (std::size_t done = 0; done < bytes.size(); done += marksEvery) {
    system_.writeOutput(progressMark);
    system_.flushOutput();
    const std::size_t chunk = std::min(marksEvery, bytes.size() - done);
    const std::int64_t at = offset_ + static_cast<std::int64_t>(done);
    if (!platform::writeWholeAt(target, at, bytes.subspan(done, chunk))) return false;
  }
  if (!platform::synced(target)) return false;
  if (platform::readWholeAt(target, offset_, readBack) != platform::ReadWhole::Full) return false;
  if (!std::equal(bytes.begin(), bytes.end(), readBack.begin())) return false;
  return target.close();
}

// What a run would do to the file to patch, read and never written; the replacement is
// checked as a run checks it.
Exit PatchRun::checkTarget() {
  platform::Opened<platform::File> target = system_.openRead(arg_.fileToPatch);
  const bool missing = target.error == platform::Error::NotFound;
  if (!target.file.isOpen() && !missing) {
    return fail(exitFailure, {errorOpening, arg_.fileToPatch, forOutput}, Stream::Output);
  }
  platform::File replacement = system_.openRead(arg_.replacementFile).file;
  if (!replacement.isOpen()) {
    return fail(exitFailure, {errorOpening, arg_.replacementFile, forInput}, Stream::Output);
  }
  const auto size = static_cast<std::size_t>(size_);
  std::optional<platform::Buffer> bytes = platform::Buffer::make(system_, size);
  std::optional<platform::Buffer> present = platform::Buffer::make(system_, size);
  if (!bytes || !present) return failForMemory();
  if (const Exit exit =
          readStart(replacement, bytes->bytes(), arg_.replacementFile, shortReplacement)) {
    return exit;
  }
  if (missing) {
    writeLine(system_, {targetMissing});
    return goOn;
  }
  const bool holds =
      platform::readWholeAt(target.file, offset_, present->bytes()) == platform::ReadWhole::Full &&
      std::equal(bytes->bytes().begin(), bytes->bytes().end(), present->bytes().begin());
  writeLine(system_, {holds ? targetHolds : targetChanges, platform::Decimal(offset_).view()});
  return goOn;
}

JournalRecord PatchRun::record() const {
  return {.patchName = arg_.patchName,
          .fileToPatch = arg_.fileToPatch,
          .templateFile = arg_.templateFile,
          .offset = offset_,
          .replacementFile = arg_.replacementFile,
          .size = size_};
}

int PatchRun::recordPatch() {
  if (!journal_.append(record(), system_.localTime())) warn({journalNotUpdated, lineEnd});
  return exitSuccess;
}

}  // namespace

int run(platform::System& system) {
  const int status = PatchRun(system).steps();
  // Whatever the way out, nothing written to standard output stays behind.
  system.flushOutput();
  return status;
}

}  // namespace patcher
