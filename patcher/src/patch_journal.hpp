// The journal file of the patch run, from its load to its record: one open file throughout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "journal.hpp"
#include "platform/buffer.hpp"
#include "platform/system.hpp"

namespace patcher {

class PatchJournal {
 public:
  // The journal under its fixed name, in the current directory.
  static constexpr std::string_view fixedName = "patch.log";

  // What the open found.
  enum class State {
    Unknown,     // its name could not be told: neither read nor written
    Missing,     // none yet: created by the first append
    Open,        // open for reading and writing
    ReadOnly,    // writing refused, or only reading asked for: read, but never appended to
    Directory,   // a directory stands in its place: neither read nor written
    Unreadable,  // there, but it cannot be opened
  };

  explicit PatchJournal(platform::System& system) : system_(system) {}

  // Keeps other runs in this directory from the journal; see System::lockJournal.
  platform::LockResult lock(bool wait) { return system_.lockJournal(wait); }

  // Finds the journal's name and opens it, without creating it; for reading alone when
  // readOnly.
  State open(bool readOnly = false);
  State state() const { return state_; }
  // The name as found; the fixed name when it could not be told.
  std::string_view name() const { return state_ == State::Unknown ? fixedName : name_.view(); }

  // Whether the journal holds key as applied: the last entry for it says YES or TRUE. Nothing
  // when the memory for the table or its values cannot be had. readFailed is set when a read of
  // the journal failed part way (the entries before it count).
  std::optional<bool> isRecorded(std::string_view key, bool& readFailed);

  // Gets the memory of the record's text, so that the append needs none. False when it cannot
  // be had.
  bool reserve(const JournalRecord& record);

  // Appends the record so that the journal only ever grows by whole records: after a line end
  // of its own when the text before does not end in one, over the Ctrl-Z bytes that end it,
  // written in one call, synced, and cut back to exactly what it held when the write or the
  // sync fails. True when the journal holds the whole record; a close that fails after the
  // sync does not take it away.
  bool append(const JournalRecord& record, const platform::LocalTime& time);

 private:
  struct End {
    std::int64_t recordAt;
    bool needsLineEnd;
  };
  std::optional<End> findEnd(std::int64_t size);
  void cutBack(const End& end, std::int64_t size);

  platform::System& system_;
  State state_ = State::Unknown;
  platform::FoundName name_;
  platform::File readOnly_;
  platform::UpdateFile file_;
  std::optional<platform::Buffer> recordText_;
};

}  // namespace patcher
