// An in-memory host for unit tests: files, console and clock, with faults on request.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/host.hpp"

namespace patcher {

// Files are byte strings by name; the console is a transcript; every allocation and every call
// of a kind is counted, so that a test can make the Nth one fail, once or from then on.
class FakeHost final : public host::Host {
 public:
  enum class FileType { Regular, Device, Directory };
  struct File {
    std::string bytes;
    FileType type = FileType::Regular;
  };

  // The calls that can be made to fail.
  enum class Call {
    Arguments,
    ReadInput,
    OpenRead,
    OpenUpdate,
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
    Fail,          // the call's failure value: noFile, -1, false, Failed, Unsupported
    Short,         // Read, ReadAt, WriteAt: half the bytes asked for (rounded down)
    OtherBytes,    // ReadAt of bytes this host wrote: the right count, every byte inverted
    NotSupported,  // Sync
    Busy,          // LockJournal without waiting: another run holds it
  };
  struct Fault {
    Call call;
    int nth;  // counted from 1 over the calls of this kind
    Effect effect = Effect::Fail;
    bool persist = false;  // also every later call of the kind
  };

  enum class Stream { Output, Error };
  struct Piece {
    Stream stream;
    std::string text;
  };

  FakeHost();
  ~FakeHost();
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  // What the run finds.
  std::vector<std::string> args;
  std::map<std::string, File> files;
  std::string input;
  host::LocalTime time{2001, 1, 5, 9, 3, 7, 5};  // Fri Jan 05 09:03:07 2001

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
  // Console pieces in the order they reached the console: standard output only at flushOutput.
  const std::vector<Piece>& transcript() const { return transcript_; }
  std::string output() const { return streamText(Stream::Output); }
  std::string error() const { return streamText(Stream::Error); }
  // Both streams as one console shows them.
  std::string console() const;
  // Output written but never flushed.
  const std::string& pendingOutput() const { return pending_; }
  // The bytes of a file, or "<missing>".
  std::string contents(const std::string& name) const;
  // Success when every allocation was released, every file closed and nothing was released
  // twice; otherwise what is left over.
  testing::AssertionResult clean() const;

  // host::Host
  void* allocate(std::size_t size, std::size_t alignment) override;
  void release(void* block) override;
  bool arguments(std::span<const std::string_view>& out) override;
  void writeOutput(std::string_view text) override { pending_.append(text); }
  void flushOutput() override;
  void writeError(std::string_view text) override;
  int readInput() override;
  host::FileId openRead(std::string_view name) override;
  host::FileId openUpdate(std::string_view name) override;
  std::int64_t read(host::FileId file, void* data, std::size_t size) override;
  std::int64_t readAt(host::FileId file, std::int64_t offset, void* data,
                      std::size_t size) override;
  std::int64_t writeAt(host::FileId file, std::int64_t offset, const void* data,
                       std::size_t size) override;
  std::int64_t size(host::FileId file) override;
  bool truncate(host::FileId file, std::int64_t size) override;
  host::SyncResult sync(host::FileId file) override;
  host::FileKind kind(host::FileId file) override;
  bool close(host::FileId file) override;
  bool findFixedName(std::string_view name, host::FoundName& found) override;
  host::LockResult lockJournal(bool wait) override;
  host::LocalTime localTime() override { return time; }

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
  const Fault* hit(Call call, host::FileId file = host::noFile, bool rereads = false);
  const Fault* hit(Call call, std::string_view name, bool rereads = false);
  bool rereads(const OpenFile& open, std::int64_t offset, std::size_t size) const;
  OpenFile* openFile(host::FileId file, bool forWriting = false);
  host::FileId addOpenFile(std::string_view name, bool writable);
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
  std::map<void*, std::pair<std::size_t, std::size_t>> live_;  // block: size, alignment
  std::vector<std::string_view> argViews_;
  std::vector<OpenFile> openFiles_;
  std::multimap<std::string, std::pair<std::int64_t, std::int64_t>> written_;  // [from, to)
  std::vector<bool> lockWaits_;
  std::string pending_;
  std::vector<Piece> transcript_;
  std::size_t inputNext_ = 0;
};

}  // namespace patcher
