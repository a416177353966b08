// FakeHost: the in-memory files, console, allocator and faults of the unit tests.
#include "fake_host.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace patcher {
namespace {

// Shifts the 26 capitals and nothing else, whatever the locale: 'Q' becomes 'q', while a byte
// above 127 comes back as it was.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  // The form of std::equal that takes both ends gives false for texts of different length, so the
  // shorter one is not read past its end.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

}  // namespace

const char* FakeHost::callName(Call call) {
  // Indexed by the value of Call, so the order here must follow the enum. A kind added to the enum
  // needs its name at the same place: an initializer too short for callKinds still compiles and
  // leaves null pointers at the end.
  static const char* const names[callKinds] = {
      "Arguments", "ReadInput", "OpenRead", "OpenUpdate", "Read",          "ReadAt",     "WriteAt",
      "Size",      "Truncate",  "Sync",     "Close",      "FindFixedName", "LockJournal"};
  return names[static_cast<int>(call)];
}

FakeHost::FakeHost() = default;

// The alignment kept in live_ is handed back with each block, because memory from the aligned
// operator new must be deleted with the alignment it was asked for.
FakeHost::~FakeHost() {
  // Whatever a failing test left behind goes back, so one leak does not cascade.
  for (auto& [block, shape] : live_) ::operator delete(block, std::align_val_t(shape.second));
}

// The count runs over the whole life of the host, so a test that has allocated already adds
// allocations() to nth. An nth of 0 disarms, since allocate looks only at positive values; calls
// counted so far are not reset.
void FakeHost::failAllocation(int nth, bool persist) {
  failAllocationAt_ = nth;
  failAllocationsFromThen_ = persist;
}

// Each armed fault keeps a count of its own, taking in only the calls it applies to. With a fault
// on the 2nd Read of "b", the reads a, b, a, b hit at the fourth call. Of several faults due at
// one call the one injected first is returned.
const FakeHost::Fault* FakeHost::hit(Call call, std::string_view name, bool rereads) {
  ++callCounts_[static_cast<int>(call)];
  const Fault* first = nullptr;
  for (Armed& armed : faults_) {
    const Fault& fault = armed.fault;
    if (fault.call != call || (!armed.file.empty() && armed.file != name)) continue;
    if (fault.effect == Effect::OtherBytes && !rereads) continue;
    // Counting goes on after a hit has been found; leaving the loop there would make the later
    // faults miss this call and strike one call late.
    const int count = ++armed.seen;
    if (first == nullptr && (count == fault.nth || (fault.persist && count > fault.nth))) {
      first = &fault;
    }
  }
  // One call adds one to fired_, however many faults were due at it.
  if (first != nullptr) ++fired_;
  return first;
}

// Turns the number into the name the file was opened by, which works for closed files too, as
// their entries stay in openFiles_. An unknown number gives an empty name: faults armed without a
// file still count that call, those armed for a file do not.
const FakeHost::Fault* FakeHost::hit(Call call, host::FileId file, bool rereads) {
  const bool known = file >= 0 && static_cast<std::size_t>(file) < openFiles_.size();
  return hit(call,
             known ? std::string_view(openFiles_[static_cast<std::size_t>(file)].name)
                   : std::string_view(),
             rereads);
}

// Looks for an overlap with any range written under this name, through whichever open it was
// written. Ranges are half open: after a write to [4, 8), a read of 4 bytes at 6 overlaps, one at
// 8 does not.
bool FakeHost::rereads(const OpenFile& open, std::int64_t offset, std::size_t size) const {
  const auto [first, last] = written_.equal_range(open.name);
  for (auto range = first; range != last; ++range) {
    const auto [from, to] = range->second;
    if (offset < to && from < offset + static_cast<std::int64_t>(size)) return true;
  }
  return false;
}

std::string FakeHost::streamText(Stream stream) const {
  std::string text;
  for (const Piece& piece : transcript_) {
    if (piece.stream == stream) text += piece.text;
  }
  return text;
}

std::string FakeHost::console() const {
  std::string text;
  for (const Piece& piece : transcript_) text += piece.text;
  return text;
}

std::string FakeHost::contents(const std::string& name) const {
  auto found = files.find(name);
  return found == files.end() ? "<missing>" : found->second.bytes;
}

// Gathers every problem before answering, so one failure message lists all leaked blocks and open
// files. A test calls it once the objects that own memory or files are gone, or they are reported
// as leaks.
testing::AssertionResult FakeHost::clean() const {
  std::string problems;
  for (const auto& [block, shape] : live_) {
    problems += "allocation of " + std::to_string(shape.first) + " bytes not released\n";
  }
  for (const OpenFile& file : openFiles_) {
    if (file.open) problems += "file " + file.name + " not closed\n";
  }
  if (doubleReleases_ > 0) problems += "released twice or never allocated\n";
  if (problems.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << problems;
}

// The request is counted and its size recorded before a failure is decided, so failed requests
// take a number too. With nth 3 the 3rd request gives null and the 4th succeeds; with persist the
// 4th fails as well.
void* FakeHost::allocate(std::size_t size, std::size_t alignment) {
  const int count = ++allocationCount_;
  allocationSizes_.push_back(size);
  if (failAllocationAt_ > 0 &&
      (count == failAllocationAt_ || (failAllocationsFromThen_ && count > failAllocationAt_))) {
    ++fired_;
    return nullptr;
  }
  void* block = ::operator new(size, std::align_val_t(alignment), std::nothrow);
  if (block == nullptr) return nullptr;
  // Not zero, so that a reader of bytes never written shows up.
  std::memset(block, 0xa5, size);
  live_[block] = {size, alignment};
  return block;
}

// Null is accepted and not counted. A block that live_ does not hold is only counted for clean()
// to report, because deleting it a second time would be undefined behaviour and could end the test
// program.
void FakeHost::release(void* block) {
  if (block == nullptr) return;
  auto found = live_.find(block);
  if (found == live_.end()) {
    ++doubleReleases_;
    return;
  }
  ::operator delete(block, std::align_val_t(found->second.second));
  live_.erase(found);
}

bool FakeHost::arguments(std::span<const std::string_view>& out) {
  if (hit(Call::Arguments) != nullptr) return false;
  // The span given out points at argViews_, and the views in it at the strings of args. Both must
  // stay as they are while the caller uses the span; another call, or a change to args, may leave
  // it dangling.
  argViews_.assign(args.begin(), args.end());
  out = argViews_;
  return true;
}

void FakeHost::flushOutput() {
  // A flush with nothing pending adds no piece, so transcript() holds no empty output entries.
  if (pending_.empty()) return;
  transcript_.push_back({Stream::Output, pending_});
  pending_.clear();
}

void FakeHost::writeError(std::string_view text) {
  transcript_.push_back({Stream::Error, std::string(text)});
}

int FakeHost::readInput() {
  // A fault gives -1 without using up a character, so the next call still gets the one that was
  // due.
  if (hit(Call::ReadInput) != nullptr || inputNext_ >= input.size()) return -1;
  // The cast keeps byte 255 apart from the end of input: without it a signed char would turn that
  // byte into -1.
  return static_cast<unsigned char>(input[inputNext_++]);
}

// The number is the index in openFiles_. Entries are not removed at close, so numbers are not used
// again and a stale one cannot reach a file opened later.
host::FileId FakeHost::addOpenFile(std::string_view name, bool writable) {
  openFiles_.push_back({std::string(name), writable, true, 0});
  return static_cast<host::FileId>(openFiles_.size() - 1);
}

// The one check of a file number: null when it is out of range, already closed, or opened by
// openRead while forWriting is asked. The pointer goes into a vector, so it must not be kept
// across the next open.
FakeHost::OpenFile* FakeHost::openFile(host::FileId file, bool forWriting) {
  if (file < 0 || static_cast<std::size_t>(file) >= openFiles_.size()) return nullptr;
  OpenFile& open = openFiles_[static_cast<std::size_t>(file)];
  if (!open.open || (forWriting && !open.writable)) return nullptr;
  return &open;
}

host::FileId FakeHost::openRead(std::string_view name) {
  if (hit(Call::OpenRead, name) != nullptr) return host::noFile;
  auto found = files.find(std::string(name));
  if (found == files.end() || found->second.type == FileType::Directory) return host::noFile;
  return addOpenFile(name, false);
}

host::FileId FakeHost::openUpdate(std::string_view name) {
  // The fault is tested ahead of the lookup, so an open that is made to fail creates no file.
  if (hit(Call::OpenUpdate, name) != nullptr) return host::noFile;
  auto found = files.find(std::string(name));
  if (found != files.end() && found->second.type == FileType::Directory) return host::noFile;
  // A missing file is created empty, while an existing one keeps its bytes: opening for update
  // does not truncate.
  if (found == files.end()) files[std::string(name)] = File{};
  return addOpenFile(name, true);
}

std::int64_t FakeHost::copyOut(const OpenFile& open, std::int64_t offset, void* data,
                               std::size_t size) const {
  const std::string& bytes = files.at(open.name).bytes;
  // Holds the start within the file so that the subtraction below cannot wrap. In a file of 6
  // bytes, 10 asked for at offset 4 give 2, and at offset 9 start becomes 6 and the count 0.
  // Callers reject negative offsets first.
  const auto start = static_cast<std::size_t>(std::min<std::int64_t>(offset, bytes.size()));
  const std::size_t count = std::min(size, bytes.size() - start);
  std::memcpy(data, bytes.data() + start, count);
  return static_cast<std::int64_t>(count);
}

std::int64_t FakeHost::read(host::FileId file, void* data, std::size_t size) {
  const Fault* fault = hit(Call::Read, file);
  OpenFile* open = openFile(file);
  if (open == nullptr || (fault != nullptr && fault->effect != Effect::Short)) return -1;
  // Half of 1 is 0, so a Short fault on a read of one byte looks like the end of the file. The
  // position moves on by what was copied, and a caller that reads again misses nothing.
  const std::int64_t got = copyOut(*open, open->position, data, fault ? size / 2 : size);
  open->position += got;
  return got;
}

std::int64_t FakeHost::readAt(host::FileId file, std::int64_t offset, void* data,
                              std::size_t size) {
  OpenFile* open = openFile(file);
  // The file is looked up before the fault here, because an OtherBytes fault counts the call only
  // if it overlaps something written. The position used by read is neither consulted nor moved.
  const Fault* fault = hit(Call::ReadAt, file, open != nullptr && rereads(*open, offset, size));
  const Effect effect = fault != nullptr ? fault->effect : Effect::Fail;
  if (open == nullptr || offset < 0) return -1;
  if (fault != nullptr && effect != Effect::Short && effect != Effect::OtherBytes) return -1;
  const std::int64_t got = copyOut(*open, offset, data, effect == Effect::Short ? size / 2 : size);
  if (effect == Effect::OtherBytes) {
    auto* out = static_cast<unsigned char*>(data);
    // Inverting changes every byte, 0x0f to 0xf0 for example, so a comparison with what was
    // written fails at any byte it looks at.
    for (std::int64_t i = 0; i < got; ++i) out[i] = static_cast<unsigned char>(~out[i]);
  }
  return got;
}

std::int64_t FakeHost::writeAt(host::FileId file, std::int64_t offset, const void* data,
                               std::size_t size) {
  const Fault* fault = hit(Call::WriteAt, file);
  OpenFile* open = openFile(file, true);
  if (open == nullptr || offset < 0) return -1;
  if (fault != nullptr && fault->effect != Effect::Short) return -1;
  // A Short write really stores the first half, 3 bytes of 7, and returns that count, so the file
  // is left partly written.
  if (fault != nullptr) size /= 2;
  std::string& bytes = files[open->name].bytes;
  const auto start = static_cast<std::size_t>(offset);
  // A write past the end fills the gap with zeros: 3 bytes at offset 5 of a 2-byte file make it 8
  // long, with bytes 2 to 4 zero.
  if (bytes.size() < start + size) bytes.resize(start + size, '\0');
  bytes.replace(start, size, static_cast<const char*>(data), size);
  // Remembers the range as shortened by a fault, so bytes that were not stored do not count as
  // written when rereads asks.
  written_.emplace(open->name, std::make_pair(offset, offset + static_cast<std::int64_t>(size)));
  return static_cast<std::int64_t>(size);
}

std::int64_t FakeHost::size(host::FileId file) {
  const Fault* fault = hit(Call::Size, file);
  OpenFile* open = openFile(file);
  if (open == nullptr || fault != nullptr) return -1;
  return static_cast<std::int64_t>(files[open->name].bytes.size());
}

bool FakeHost::truncate(host::FileId file, std::int64_t size) {
  const Fault* fault = hit(Call::Truncate, file);
  OpenFile* open = openFile(file, true);
  if (open == nullptr || fault != nullptr || size < 0) return false;
  // Grows the file with zeros as well as cutting it. The bytes belong to the name, so every other
  // open of the file sees the new size.
  files[open->name].bytes.resize(static_cast<std::size_t>(size), '\0');
  return true;
}

host::SyncResult FakeHost::sync(host::FileId file) {
  const Fault* fault = hit(Call::Sync, file);
  OpenFile* open = openFile(file);
  if (open == nullptr) return host::SyncResult::Failed;
  if (fault != nullptr) {
    return fault->effect == Effect::NotSupported ? host::SyncResult::NotSupported
                                                 : host::SyncResult::Failed;
  }
  // As a terminal or a pipe: nothing to push to a disk.
  if (files[open->name].type == FileType::Device) return host::SyncResult::NotSupported;
  return host::SyncResult::Done;
}

host::FileKind FakeHost::kind(host::FileId file) {
  OpenFile* open = openFile(file);
  if (open == nullptr) return host::FileKind::Unknown;
  return files[open->name].type == FileType::Regular ? host::FileKind::Regular
                                                     : host::FileKind::Other;
}

bool FakeHost::close(host::FileId file) {
  const Fault* fault = hit(Call::Close, file);
  OpenFile* open = openFile(file);
  if (open == nullptr) return false;
  // A failed close still closes, as on every real host.
  open->open = false;
  return fault == nullptr;
}

bool FakeHost::findFixedName(std::string_view name, host::FoundName& found) {
  // The name must be shorter than the buffer, even when a file of exactly that name exists.
  if (hit(Call::FindFixedName) != nullptr || name.size() >= found.text.size()) return false;
  std::string_view chosen = name;
  // An exact name wins over one that differs only in case, and is kept even if it is a directory.
  // When nothing matches, the name goes back as given, still with true.
  if (files.count(std::string(name)) == 0) {
    // std::map orders its names byte by byte, as the host's listing is sorted.
    for (const auto& [candidate, file] : files) {
      if (file.type != FileType::Directory && sameIgnoringCase(candidate, name)) {
        chosen = candidate;
        break;
      }
    }
  }
  std::copy(chosen.begin(), chosen.end(), found.text.begin());
  found.length = chosen.size();
  return true;
}

host::LockResult FakeHost::lockJournal(bool wait) {
  // Recorded ahead of the fault, so refused calls show up in lockWaits() too.
  lockWaits_.push_back(wait);
  const Fault* fault = hit(Call::LockJournal);
  // Busy holds up only a call that does not wait: with wait set the same fault falls through both
  // tests and the lock is given as Held, as if the other run had ended.
  if (fault != nullptr && fault->effect == Effect::Busy && !wait) return host::LockResult::Busy;
  if (fault != nullptr && fault->effect != Effect::Busy) return host::LockResult::Unsupported;
  return host::LockResult::Held;
}

}  // namespace patcher
