// The patch run's steps, every message and every exit status, over the host.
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

#include "buffer.hpp"
#include "journal.hpp"
#include "search.hpp"
#include "size_argument.hpp"

namespace patcher {
namespace {

// Every message of the run, in the order the run can write them.
constexpr std::string_view outOfMemory = "out of memory error";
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
constexpr std::string_view lineEnd = "\n";

constexpr int exitSuccess = 0;
constexpr int exitFailure = 2;     // bad arguments, files, template not found, most memory failures
constexpr int exitNotApplied = 3;  // no memory for the journal key; the user did not confirm
constexpr int goOn = -1;           // a step's result when the run goes on to the next

constexpr std::string_view journalName = "patch.log";
constexpr std::size_t marksEvery = 10000;  // bytes written per progress mark
constexpr std::uint8_t ctrlZ = 26;
constexpr std::string_view journalLineEnd = "\r\n";

enum class Stream { Output, Error };

// A line of standard output, flushed with its line end.
void writeLine(host::Host& host, std::initializer_list<std::string_view> pieces) {
  for (std::string_view piece : pieces) host.writeOutput(piece);
  host.writeOutput(lineEnd);
  host.flushOutput();
}

// A number in decimal, for the messages.
class Decimal {
 public:
  explicit Decimal(std::int64_t value) {
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : value;
    std::size_t at = digits_.size();
    do {
      digits_[--at] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude > 0);
    if (value < 0) digits_[--at] = '-';
    start_ = at;
  }
  std::string_view view() const { return {digits_.data() + start_, digits_.size() - start_}; }

 private:
  std::array<char, 20> digits_{};
  std::size_t start_ = 0;
};

// A file of the run, closed when it goes out of scope; close() says whether the close worked.
class File {
 public:
  File(host::Host& host, host::FileId id) : host_(host), id_(id) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (id_ != host::noFile) host_.close(id_);
  }
  bool isOpen() const { return id_ != host::noFile; }
  host::FileId id() const { return id_; }
  bool close() { return host_.close(std::exchange(id_, host::noFile)); }

 private:
  host::Host& host_;
  host::FileId id_;
};

// The search's progress marks on standard output, visible at once.
class ConsoleMarks final : public MarkSink {
 public:
  explicit ConsoleMarks(host::Host& host) : host_(host) {}
  void writeMarks(std::uint64_t count) override {
    static constexpr std::string_view marks = "................................................";
    while (count > 0) {
      const std::size_t now = count < marks.size() ? static_cast<std::size_t>(count) : marks.size();
      host_.writeOutput(marks.substr(0, now));
      count -= now;
    }
    host_.flushOutput();
  }

 private:
  host::Host& host_;
};

// Reads until bytes is full from the file's position. False on an error or an early end.
bool readWhole(host::Host& host, host::FileId file, std::span<std::uint8_t> bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const std::int64_t got = host.read(file, bytes.data() + done, bytes.size() - done);
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// The same at an offset, leaving the position alone.
bool readWholeAt(host::Host& host, host::FileId file, std::int64_t offset,
                 std::span<std::uint8_t> bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const std::int64_t got = host.readAt(file, offset + static_cast<std::int64_t>(done),
                                         bytes.data() + done, bytes.size() - done);
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// Writes all of bytes at offset, as many calls as the host needs. False on an error or when
// the host writes nothing (a full disk).
bool writeWholeAt(host::Host& host, host::FileId file, std::int64_t offset,
                  std::span<const std::uint8_t> bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const std::int64_t put = host.writeAt(file, offset + static_cast<std::int64_t>(done),
                                          bytes.data() + done, bytes.size() - done);
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

// True when what was written is on the device. A device that cannot be synced has nothing to
// push; a regular file that cannot be synced (a file system turned read-only) has lost it.
bool synced(host::Host& host, host::FileId file) {
  switch (host.sync(file)) {
    case host::SyncResult::Done: return true;
    case host::SyncResult::NotSupported: return host.kind(file) != host::FileKind::Regular;
    case host::SyncResult::Failed: break;
  }
  return false;
}

// Where a record goes in the journal: over the Ctrl-Z bytes that end it, if any, after a line
// end of its own when the text before does not end in one.
struct JournalEnd {
  std::int64_t recordAt;
  bool needsLineEnd;
};

// Reads the journal backwards past its trailing Ctrl-Z bytes. Nothing on a read error.
std::optional<JournalEnd> findJournalEnd(host::Host& host, host::FileId journal,
                                         std::int64_t size) {
  std::array<std::uint8_t, 256> block;
  for (std::int64_t end = size; end > 0;) {
    const std::int64_t count = std::min<std::int64_t>(end, block.size());
    const std::span<std::uint8_t> bytes(block.data(), static_cast<std::size_t>(count));
    if (!readWholeAt(host, journal, end - count, bytes)) return std::nullopt;
    for (std::int64_t i = count; i > 0; --i) {
      const std::uint8_t last = bytes[static_cast<std::size_t>(i - 1)];
      if (last != ctrlZ) return JournalEnd{end - count + i, last != '\n'};
    }
    end -= count;
  }
  return JournalEnd{0, false};
}

// Gives the journal back exactly the bytes it held: the Ctrl-Z bytes that the record went
// over, then its old length. Nothing more can be done when this fails too.
void cutBack(host::Host& host, host::FileId journal, const JournalEnd& end, std::int64_t size) {
  std::array<std::uint8_t, 64> marks;
  marks.fill(ctrlZ);
  for (std::int64_t at = end.recordAt; at < size; at += static_cast<std::int64_t>(marks.size())) {
    const std::int64_t count = std::min<std::int64_t>(size - at, marks.size());
    if (!writeWholeAt(host, journal, at, {marks.data(), static_cast<std::size_t>(count)})) break;
  }
  host.truncate(journal, size);
  host.sync(journal);
}

bool isSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

struct Arguments {
  std::string_view templateFile, searchedFile, sizeText, fileToPatch, replacementFile, patchName;
};

// One patch run; each step returns goOn or the exit status that ends the run.
class PatchRun {
 public:
  explicit PatchRun(host::Host& host) : host_(host) {}
  int steps();

 private:
  int fail(int status, std::initializer_list<std::string_view> message,
           Stream stream = Stream::Error);
  int readArguments();
  int checkJournal();
  void lockJournal();
  std::optional<bool> isRecordedAsDone(std::string_view key);
  bool userConfirmed();
  int findOffset();
  int applyPatch();
  bool writePatch(File& target, std::span<const std::uint8_t> bytes,
                  std::span<std::uint8_t> readBack);
  JournalRecord record() const;
  int recordPatch();
  bool appendRecord();

  host::Host& host_;
  Arguments arg_{};
  std::int16_t size_ = 0;
  std::int64_t offset_ = -1;
  std::optional<host::FoundName> journal_;  // nothing when the host cannot tell its name
  std::optional<Buffer> recordText_;        // had before the patch is written
};

// Writes a failure message (the pieces, in order) and returns the status to end the run with.
// Pending standard output goes first, so both streams keep their order on a console.
int PatchRun::fail(int status, std::initializer_list<std::string_view> message, Stream stream) {
  host_.flushOutput();
  for (std::string_view piece : message) {
    if (stream == Stream::Output) {
      host_.writeOutput(piece);
    } else {
      host_.writeError(piece);
    }
  }
  host_.flushOutput();
  return status;
}

int PatchRun::steps() {
  if (const int status = readArguments(); status != goOn) return status;
  writeLine(host_, {bannerTitle});
  writeLine(host_, {bannerPurpose});
  writeLine(host_, {});
  if (const int status = checkJournal(); status != goOn) return status;
  if (const int status = findOffset(); status != goOn) return status;
  if (const int status = applyPatch(); status != goOn) return status;
  return recordPatch();
}

int PatchRun::readArguments() {
  std::span<const std::string_view> args;
  if (!host_.arguments(args)) return fail(exitFailure, {outOfMemory, lineEnd});
  if (args.size() != 6) return fail(exitFailure, {syntaxError, lineEnd});
  arg_ = {args[0], args[1], args[2], args[3], args[4], args[5]};
  const std::optional<std::int16_t> size = parseSize(arg_.sizeText);
  if (!size) return fail(exitFailure, {invalidSize, arg_.sizeText, lineEnd});
  size_ = *size;
  return goOn;
}

int PatchRun::checkJournal() {
  std::optional<Buffer> key = Buffer::make(host_, arg_.patchName.size());
  if (!key) return fail(exitNotApplied, {insufficientMemory, lineEnd});
  std::copy(arg_.patchName.begin(), arg_.patchName.end(), key->data());
  lockJournal();
  host::FoundName found;
  if (host_.findFixedName(journalName, found)) journal_ = found;
  // Without its name the journal is neither read nor written; the run ends with the warning.
  if (!journal_) return goOn;
  const std::optional<bool> done =
      isRecordedAsDone({reinterpret_cast<const char*>(key->data()), key->size()});
  if (!done) return fail(exitFailure, {memoryShortage, lineEnd});
  if (*done && !userConfirmed()) return exitNotApplied;
  return goOn;
}

// Waits, saying so once, while another run in this directory holds the journal.
void PatchRun::lockJournal() {
  if (host_.lockJournal(false) != host::LockResult::Busy) return;
  host_.flushOutput();
  host_.writeError(waitingForJournal);
  host_.writeError(lineEnd);
  host_.lockJournal(true);
}

// Whether the journal marks the patch as done; nothing when the memory cannot be had.
std::optional<bool> PatchRun::isRecordedAsDone(std::string_view key) {
  const std::string_view keyNames[] = {key, ""};
  const ValueType declaredTypes[] = {ValueType::Boolean};
  std::optional<EntryTable> table = EntryTable::make(host_, keyNames, declaredTypes);
  if (!table) return std::nullopt;
  const LoadResult loaded = table->loadEntries(host_, journal_->view());
  if (loaded == LoadResult::NoMemory) return std::nullopt;
  std::int16_t done = 0;
  return loaded == LoadResult::Loaded && table->getBoolean(0, done) && done != 0;
}

bool PatchRun::userConfirmed() {
  writeLine(host_, {alreadyExecuted});
  host_.writeOutput(proceedPrompt);
  host_.flushOutput();
  int answer = host_.readInput();
  while (isSpace(answer)) answer = host_.readInput();
  return answer == 'y' || answer == 'Y';
}

int PatchRun::findOffset() {
  File templ(host_, host_.openRead(arg_.templateFile));
  File searched(host_, host_.openRead(arg_.searchedFile));
  if (!templ.isOpen()) return fail(exitFailure, {readFileError, arg_.templateFile, lineEnd});
  if (!searched.isOpen()) return fail(exitFailure, {readFileError, arg_.searchedFile, lineEnd});
  std::optional<Buffer> bytes = Buffer::make(host_, static_cast<std::size_t>(size_));
  if (!bytes) return fail(exitFailure, {outOfMemory, lineEnd});
  writeLine(host_, {loadingTemplate, arg_.templateFile});
  if (!readWhole(host_, templ.id(), bytes->bytes())) {
    return fail(exitFailure, {shortTemplate, arg_.templateFile, lineEnd});
  }
  templ.close();
  writeLine(host_, {lookingForTemplate, arg_.templateFile, insideFile, arg_.searchedFile});
  HostFileSource source(host_, searched.id());
  ConsoleMarks marks(host_);
  const SearchOutcome found = findTemplate(host_, source, bytes->data(), size_, marks,
                                           searchBlockFor(host_.largestFree(), size_));
  if (found.noMemory) return fail(exitFailure, {outOfMemory, lineEnd});
  if (found.offset < 0) return fail(exitFailure, {templateNotFound});
  offset_ = found.offset;
  writeLine(host_, {foundTemplate, arg_.templateFile, atOffset, Decimal(offset_).view()});
  return goOn;
}

int PatchRun::applyPatch() {
  writeLine(host_, {replacementLabel, arg_.replacementFile});
  File target(host_, host_.openUpdate(arg_.fileToPatch));
  if (!target.isOpen()) {
    return fail(exitFailure, {errorOpening, arg_.fileToPatch, forOutput}, Stream::Output);
  }
  File replacement(host_, host_.openRead(arg_.replacementFile));
  if (!replacement.isOpen()) {
    return fail(exitFailure, {errorOpening, arg_.replacementFile, forInput}, Stream::Output);
  }
  // Everything the patch and its record need, before the first byte is written.
  const auto size = static_cast<std::size_t>(size_);
  std::optional<Buffer> bytes = Buffer::make(host_, size);
  std::optional<Buffer> readBack = Buffer::make(host_, size);
  recordText_ = Buffer::make(host_, journalLineEnd.size() + journalRecordLength(record()));
  if (!bytes || !readBack || !recordText_) return fail(exitFailure, {outOfMemory, lineEnd});
  if (!readWhole(host_, replacement.id(), bytes->bytes())) {
    return fail(exitFailure, {shortReplacement, arg_.replacementFile, lineEnd});
  }
  replacement.close();
  if (!writePatch(target, bytes->bytes(), readBack->bytes())) {
    return fail(exitFailure, {writeError, arg_.fileToPatch, lineEnd});
  }
  writeLine(host_, {patchCompleted});
  return goOn;
}

// Writes the bytes at the offset, a mark before every 10000, then makes sure they are on the
// device and read back as written: only then is the patch done.
bool PatchRun::writePatch(File& target, std::span<const std::uint8_t> bytes,
                          std::span<std::uint8_t> readBack) {
  for (std::size_t done = 0; done < bytes.size(); done += marksEvery) {
    host_.writeOutput(progressMark);
    host_.flushOutput();
    const std::size_t chunk = std::min(marksEvery, bytes.size() - done);
    const std::int64_t at = offset_ + static_cast<std::int64_t>(done);
    if (!writeWholeAt(host_, target.id(), at, bytes.subspan(done, chunk))) return false;
  }
  if (!synced(host_, target.id())) return false;
  if (!readWholeAt(host_, target.id(), offset_, readBack)) return false;
  if (!std::equal(bytes.begin(), bytes.end(), readBack.begin())) return false;
  return target.close();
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
  if (!appendRecord()) return fail(exitSuccess, {journalNotUpdated, lineEnd});
  return exitSuccess;
}

// Appends the record so that the journal only ever grows by whole records: written in one
// call, and cut back to what it held when that call or the sync fails. True when the journal
// holds the whole record; a close that fails after the sync does not take it away.
bool PatchRun::appendRecord() {
  if (!journal_) return false;
  File journal(host_, host_.openUpdate(journal_->view()));
  if (!journal.isOpen()) return false;
  const std::int64_t size = host_.size(journal.id());
  if (size < 0) return false;
  const std::optional<JournalEnd> end = findJournalEnd(host_, journal.id(), size);
  if (!end) return false;
  const std::span<char> text(reinterpret_cast<char*>(recordText_->data()), recordText_->size());
  std::copy(journalLineEnd.begin(), journalLineEnd.end(), text.begin());
  writeJournalRecord(record(), host_.localTime(), text.subspan(journalLineEnd.size()));
  const std::size_t skip = end->needsLineEnd ? 0 : journalLineEnd.size();
  const std::size_t length = text.size() - skip;
  const std::int64_t written =
      host_.writeAt(journal.id(), end->recordAt, recordText_->data() + skip, length);
  if (written != static_cast<std::int64_t>(length) || !synced(host_, journal.id())) {
    cutBack(host_, journal.id(), *end, size);
    return false;
  }
  journal.close();
  return true;
}

}  // namespace

int run(host::Host& host) {
  const int status = PatchRun(host).steps();
  // Whatever the way out, nothing written to standard output stays behind.
  host.flushOutput();
  return status;
}

}  // namespace patcher
