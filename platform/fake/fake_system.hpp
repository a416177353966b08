// An in-memory system for unit tests: files, console, memory and clock, with faults on request.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/system.hpp"

namespace platform::fake {

// Files are byte strings by name; the console is a transcript; every allocation and every call
// of a kind is counted, so that a test can make the Nth one fail, once or from then on.
class FakeSystem final : public System {
 public:
  enum class FileType { Regular, Device, Directory };
  struct FileData {
    std::string bytes;
    FileType type = FileType::Regular;
    bool readOnly = false;  // opens for writing are refused with Denied
  };

  // The calls that can be made to fail.
  enum class Call {
    Arguments,
    ReadInput,
    OpenRead,
    OpenUpdate,
    OpenExisting,
    Read,
    ReadAt,
    WriteAt,
    Size,
    Truncate,
    Sync,
    Close,
    FindFixedName,
    LockJournal,
  };
  static constexpr int callKinds = static_cast<int>(Call::LockJournal) + 1;
  static const char* callName(Call call);

  // What a fault does to the call it hits.
  enum class Effect {
    Fail,          // the call's failure value: no file (with the fault's error), -1, false,
                   // Failed, Unsupported
    Short,         // Read, ReadAt, WriteAt: half the bytes asked for (rounded down)
    End,           // Read, ReadAt: 0, as at the end of the file
    OtherBytes,    // ReadAt of bytes this system wrote: the right count, every byte inverted
    NotSupported,  // Sync
    Busy,          // LockJournal without waiting: another run holds it
  };
  struct Fault {
    Call call;
    int nth;  // counted from 1 over the calls of this kind
    Effect effect = Effect::Fail;
    bool persist = false;        // also every later call of the kind
    Error error = Error::Other;  // what a failing open says
  };

  enum class Stream { Output, Error };
  struct Piece {
    Stream stream;
    std::string text;
  };

  struct ReadCall {
    std::int64_t offset;
    std::size_t size;
    bool operator==(const ReadCall&) const = default;
  };

  FakeSystem();
  ~FakeSystem();
  FakeSystem(const FakeSystem&) = delete;
  FakeSystem& operator=(const FakeSystem&) = delete;

  // What the run finds.
  std::vector<std::string> args;
  std::map<std::string, FileData> files;
  std::string input;
  LocalTime time{2001, 1, 5, 9, 3, 7, 5};  // Fri Jan 05 09:03:07 2001
  Reach memoryReach = Reach::Host;

  // With a file name, only the calls on the file of that name count towards nth.
  void inject(const Fault& fault, std::string file = {}) {
    faults_.push_back({fault, std::move(file), 0});
  }
  // The nth allocation (counted from 1) returns null; with persist every later one too.
  void failAllocation(int nth, bool persist = false);

  // What happened.
  int calls(Call call) const { return callCounts_[static_cast<int>(call)]; }
  int allocations() const { return allocationCount_; }
  // The size of every allocation asked for, in order, failed ones included.
  const std::vector<std::size_t>& allocationSizes() const { return allocationSizes_; }
  // Faults that hit a call or an allocation.
  int fired() const { return fired_; }
  // The wait flag of each lockJournal call, in order.
  const std::vector<bool>& lockWaits() const { return lockWaits_; }
  // Every readAt, in order.
  const std::vector<ReadCall>& readsAt() const { return readsAt_; }
  // The most files open at one time.
  int mostOpenAtOnce() const { return mostOpen_; }
  // Console pieces in the order they reached the console: standard output only at flushOutput.
  const std::vector<Piece>& transcript() const { return transcript_; }
  std::string output() const { return streamText(Stream::Output); }
  std::string error() const { return streamText(Stream::Error); }
  // Both streams as one console shows them.
  std::string console() const;
  // Output written but never flushed.
  const std::string& pendingOutput() const { return pending_; }
  // Success when no output was pending as a Read, ReadAt or WriteAt started, so that every mark
  // and line is on the console before the run waits for a file; otherwise each such call with
  // the output it found pending.
  testing::AssertionResult flushedBeforeFileCalls() const;
  // The bytes of a file, or "<missing>".
  std::string contents(const std::string& name) const;
  // Success when every allocation was released, every file closed and nothing was released or
  // closed twice; otherwise what is left over.
  testing::AssertionResult clean() const;

  // System
  void* allocate(std::size_t size, std::size_t alignment) override;
  void release(void* block) override;
  Reach reach() override { return memoryReach; }
  bool arguments(std::span<const std::string_view>& out) override;
  void writeOutput(std::string_view text) override { pending_.append(text); }
  void flushOutput() override;
  void writeError(std::string_view text) override;
  int readInput() override;
  Opened<File> openRead(std::string_view name) override;
  bool findFixedName(std::string_view path, FoundName& found) override;
  Opened<UpdateFile> openUpdate(std::string_view name) override;
  Opened<UpdateFile> openExisting(std::string_view name) override;
  LockResult lockJournal(bool wait) override;
  LocalTime localTime() override { return time; }

 protected:
  std::int64_t fileRead(std::intptr_t handle, void* data, std::size_t size) override;
  std::int64_t fileReadAt(std::intptr_t handle, std::int64_t offset, void* data,
                          std::size_t size) override;
  std::int64_t fileSize(std::intptr_t handle) override;
  FileKind fileKind(std::intptr_t handle) override;
  bool fileClose(std::intptr_t handle) override;
  std::int64_t fileWriteAt(std::intptr_t handle, std::int64_t offset, const void* data,
                           std::size_t size) override;
  bool fileTruncate(std::intptr_t handle, std::int64_t size) override;
  SyncResult fileSync(std::intptr_t handle) override;

 private:
  struct OpenFile {
    std::string name;
    bool writable = false;
    bool open = false;
    std::int64_t position = 0;
  };

  struct Armed {
    Fault fault;
    std::string file;
    int seen;  // calls that counted towards it
  };

  // Counts a call of the kind (on the file, for file calls) and returns the fault that hits
  // it, if any. Faults giving OtherBytes count only the reads of bytes written before.
  const Fault* hit(Call call, std::string_view name, bool rereads = false);
  const Fault* hitFile(Call call, std::intptr_t handle, bool rereads = false);
  void notePending(Call call, std::intptr_t handle);
  bool rereads(const OpenFile& open, std::int64_t offset, std::size_t size) const;
  OpenFile* openFile(std::intptr_t handle, bool forWriting = false);
  std::intptr_t addOpenFile(std::string_view name, bool writable);
  // Why name cannot be opened as a file (a fault, a missing name, a directory), or None.
  Error refusal(Call call, std::string_view name, bool forWriting);
  // Up to size bytes of the open file at offset: the count, 0 at or past its end.
  std::int64_t copyOut(const OpenFile& open, std::int64_t offset, void* data,
                       std::size_t size) const;
  std::string streamText(Stream stream) const;

  std::vector<Armed> faults_;
  std::vector<std::size_t> allocationSizes_;
  int failAllocationAt_ = 0;
  bool failAllocationsFromThen_ = false;
  int callCounts_[callKinds] = {};
  int allocationCount_ = 0;
  int fired_ = 0;
  int doubleReleases_ = 0;
  int badCloses_ = 0;
  int mostOpen_ = 0;
  std::map<void*, std::pair<std::size_t, std::size_t>> live_;  // block: size, alignment
  std::vector<std::string_view> argViews_;
  std::vector<OpenFile> openFiles_;
  std::multimap<std::string, std::pair<std::int64_t, std::int64_t>> written_;  // [from, to)
  std::vector<bool> lockWaits_;
  std::vector<ReadCall> readsAt_;
  std::string unflushed_;  // the file calls that found output pending, one a line
  std::string pending_;
  std::vector<Piece> transcript_;
  std::size_t inputNext_ = 0;
};

}  // namespace platform::fake
