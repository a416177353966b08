// The journal file of the patch run: found once, read, locked, extended and cut back.
#include "patch_journal.hpp"

#include <algorithm>
#include <array>
#include <span>

namespace patcher {

// Opens the journal, tells from it whether a patch is recorded, and adds a new record behind its
// text. open comes first, as it sets the state and the file that the other calls work on. reserve
// must succeed before append, which writes from its buffer. A missing journal is created only in
// append, and a record that cannot be fully written and synced is taken back by restoring the old
// end and length.
PatchJournal::State PatchJournal::open(bool readOnly) {
  if (!system_.findFixedName(fixedName, name_)) return state_ = State::Unknown;
  // Starting from Denied sends a read-only run straight to openRead; otherwise only a refused
  // update falls back to reading.
  platform::Error error = platform::Error::Denied;
  if (!readOnly) {
    platform::Opened<platform::UpdateFile> opened = system_.openExisting(name_.view());
    if (opened.file.isOpen()) {
      file_ = std::move(opened.file);
      return state_ = State::Open;
    }
    error = opened.error;
  }
  if (error == platform::Error::Denied) {
    platform::Opened<platform::File> reading = system_.openRead(name_.view());
    if (reading.file.isOpen()) {
      readOnly_ = std::move(reading.file);
      return state_ = State::ReadOnly;
    }
    error = reading.error;
  }
  switch (error) {
    case platform::Error::NotFound: return state_ = State::Missing;
    case platform::Error::IsDirectory: return state_ = State::Directory;
    default: return state_ = State::Unreadable;
  }
}

std::optional<bool> PatchJournal::isRecorded(std::string_view key, bool& readFailed) {
  readFailed = false;
  // The empty text ends the list of names for EntryTable::make.
  const std::string_view keyNames[] = {key, ""};
  const ValueType declaredTypes[] = {ValueType::Boolean};
  std::optional<EntryTable> table = EntryTable::make(system_, keyNames, declaredTypes);
  if (!table) return std::nullopt;
  platform::File& journal = state_ == State::Open ? file_ : readOnly_;
  // In the Missing state neither file is open, so the patch counts as not recorded.
  if (!journal.isOpen()) return false;
  const LoadResult loaded = table->loadEntries(system_, journal);
  if (loaded == LoadResult::NoMemory) return std::nullopt;
  // Entries ahead of the error stay in the table, so the result can still be true along with
  // readFailed.
  readFailed = loaded == LoadResult::ReadError;
  std::int16_t done = 0;
  return table->getBoolean(0, done) && done != 0;
}

bool PatchJournal::reserve(const JournalRecord& record) {
  // append writes this buffer to its end, so the record given there must have the same text length
  // as this one.
  recordText_ =
      platform::Buffer::make(system_, journalLineEnd.size() + journalRecordLength(record));
  return recordText_.has_value();
}

// Reads the journal backwards past its trailing Ctrl-Z bytes. Nothing on a read error.
std::optional<PatchJournal::End> PatchJournal::findEnd(std::int64_t size) {
  std::array<std::uint8_t, 256> block;
  // With 300 bytes of which the last 260 are Ctrl-Z, the first block covers 44 to 299 and holds
  // only marks; the second, 0 to 43, gives recordAt 40.
  for (std::int64_t end = size; end > 0;) {
    const std::int64_t count = std::min<std::int64_t>(end, block.size());
    const std::span<std::uint8_t> bytes(block.data(), static_cast<std::size_t>(count));
    if (platform::readWholeAt(file_, end - count, bytes) != platform::ReadWhole::Full) {
      return std::nullopt;
    }
    for (std::int64_t i = count; i > 0; --i) {
      const std::uint8_t last = bytes[static_cast<std::size_t>(i - 1)];
      if (last != ctrlZ) return End{end - count + i, last != '\n'};
    }
    end -= count;
  }
  return End{0, false};
}

// Gives the journal back exactly the bytes it held: the Ctrl-Z bytes that the record went
// over, then its old length. Nothing more can be done when this fails too.
void PatchJournal::cutBack(const End& end, std::int64_t size) {
  std::array<std::uint8_t, 64> marks;
  marks.fill(ctrlZ);
  // findEnd saw only Ctrl-Z bytes from recordAt to the old size, so writing that byte restores
  // them.
  for (std::int64_t at = end.recordAt; at < size; at += static_cast<std::int64_t>(marks.size())) {
    const std::int64_t count = std::min<std::int64_t>(size - at, marks.size());
    if (!platform::writeWholeAt(file_, at, {marks.data(), static_cast<std::size_t>(count)})) break;
  }
  file_.truncate(size);
  file_.sync();
}

bool PatchJournal::append(const JournalRecord& record, const platform::LocalTime& time) {
  if (!recordText_) return false;
  if (state_ == State::Missing) {
    // Made only now, so that a run that stops before its record leaves no journal behind.
    platform::Opened<platform::UpdateFile> created = system_.openUpdate(name_.view());
    if (!created.file.isOpen()) return false;
    file_ = std::move(created.file);
    state_ = State::Open;
  }
  if (state_ != State::Open) return false;
  const std::int64_t size = file_.size();
  if (size < 0) return false;
  const std::optional<End> end = findEnd(size);
  if (!end) return false;
  const std::span<char> text(reinterpret_cast<char*>(recordText_->data()), recordText_->size());
  std::copy(journalLineEnd.begin(), journalLineEnd.end(), text.begin());
  writeJournalRecord(record, time, text.subspan(journalLineEnd.size()));
  // The line end put in front is skipped when the journal is empty or already ends in '\n'.
  const std::size_t skip = end->needsLineEnd ? 0 : journalLineEnd.size();
  const std::size_t length = text.size() - skip;
  // Written over the trailing Ctrl-Z bytes, because a reader stops at the first one and would miss
  // a record behind it.
  const std::int64_t written = file_.writeAt(end->recordAt, recordText_->data() + skip, length);
  // A short write counts as a failure too, so no partial record is kept on purpose.
  if (written != static_cast<std::int64_t>(length) || !platform::synced(file_)) {
    cutBack(*end, size);
    return false;
  }
  file_.close();
  return true;
}

}  // namespace patcher
