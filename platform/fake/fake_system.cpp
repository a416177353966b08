// FakeSystem: the in-memory files, console, memory and faults of the unit tests.
#include "fake_system.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/text.hpp"

namespace platform::fake {

// The table is indexed by the enum's value, so its order must follow Call exactly; a new kind
// needs its name at the same place.
const char* FakeSystem::callName(Call call) {
  static const char* const names[callKinds] = {
      "Arguments", "ReadInput", "OpenRead",      "OpenUpdate", "OpenExisting",
      "Read",      "ReadAt",    "WriteAt",       "Size",       "Truncate",
      "Sync",      "Close",     "FindFixedName", "LockJournal"};
  return names[static_cast<int>(call)];
}

FakeSystem::FakeSystem() = default;

FakeSystem::~FakeSystem() {
  // Whatever a failing test left behind goes back, so one leak does not cascade.
  for (auto& [block, shape] : live_) ::operator delete(block, std::align_val_t(shape.second));
}

// The count runs over every allocation since construction, not since this call: after two
// allocations, nth 3 fails the next one. An nth of 0 switches the failure off.
void FakeSystem::failAllocation(int nth, bool persist) {
  failAllocationAt_ = nth;
  failAllocationsFromThen_ = persist;
}

// Each armed fault keeps its own count, and all matching ones advance even when an earlier one has
// already been chosen. With several due at once, the one injected first wins and fired_ rises by
// one. With nth 2 and persist, the second, third and later matching calls are hit. The pointer
// returned leads into faults_, so it must not be kept across an inject.
const FakeSystem::Fault* FakeSystem::hit(Call call, std::string_view name, bool rereads) {
  ++callCounts_[static_cast<int>(call)];
  const Fault* first = nullptr;
  for (Armed& armed : faults_) {
    const Fault& fault = armed.fault;
    // An empty file name matches every call of the kind. Calls that pass no name, such as
    // LockJournal, are never hit by a fault armed for a named file.
    if (fault.call != call || (!armed.file.empty() && armed.file != name)) continue;
    // Skipped before the count is raised, so that nth refers to reads that overlap written bytes
    // and not to reads in general.
    if (fault.effect == Effect::OtherBytes && !rereads) continue;
    const int count = ++armed.seen;
    if (first == nullptr && (count == fault.nth || (fault.persist && count > fault.nth))) {
      first = &fault;
    }
  }
  if (first != nullptr) ++fired_;
  return first;
}

// The name is found even for a handle already closed, so such calls still count towards a fault on
// that file. A handle out of range has an empty name and meets just the faults armed for no
// particular file.
const FakeSystem::Fault* FakeSystem::hitFile(Call call, std::intptr_t handle, bool rereads) {
  const bool known = handle >= 0 && static_cast<std::size_t>(handle) < openFiles_.size();
  return hit(call,
             known ? std::string_view(openFiles_[static_cast<std::size_t>(handle)].name)
                   : std::string_view(),
             rereads);
}

// Notes the violation without failing the call, so the run goes on and flushedBeforeFileCalls can
// report all of them together. The pending text stays pending, and later file calls note it again
// until it is flushed.
void FakeSystem::notePending(Call call, std::intptr_t handle) {
  if (pending_.empty()) return;
  const bool known = handle >= 0 && static_cast<std::size_t>(handle) < openFiles_.size();
  unflushed_ += std::string(callName(call)) + " of " +
                (known ? openFiles_[static_cast<std::size_t>(handle)].name : "?") + " with \"" +
                pending_ + "\" pending\n";
}

testing::AssertionResult FakeSystem::flushedBeforeFileCalls() const {
  if (unflushed_.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << unflushed_;
}

// Ranges are half-open and kept by name, so a write through one handle counts for a read through
// another. After a write of [10, 20), a read of 10 bytes at 15 overlaps, but one at 20 does not.
bool FakeSystem::rereads(const OpenFile& open, std::int64_t offset, std::size_t size) const {
  const auto [first, last] = written_.equal_range(open.name);
  for (auto range = first; range != last; ++range) {
    const auto [from, to] = range->second;
    if (offset < to && from < offset + static_cast<std::int64_t>(size)) return true;
  }
  return false;
}

std::string FakeSystem::streamText(Stream stream) const {
  std::string text;
  for (const Piece& piece : transcript_) {
    if (piece.stream == stream) text += piece.text;
  }
  return text;
}

std::string FakeSystem::console() const {
  std::string text;
  for (const Piece& piece : transcript_) text += piece.text;
  return text;
}

std::string FakeSystem::contents(const std::string& name) const {
  auto found = files.find(name);
  return found == files.end() ? "<missing>" : found->second.bytes;
}

// Gathers every problem before answering, so one failed assertion shows all that was left over.
// Entries in openFiles_ are never removed, which is why the open flag decides here.
testing::AssertionResult FakeSystem::clean() const {
  std::string problems;
  for (const auto& [block, shape] : live_) {
    problems += "allocation of " + std::to_string(shape.first) + " bytes not released\n";
  }
  for (const OpenFile& file : openFiles_) {
    if (file.open) problems += "file " + file.name + " not closed\n";
  }
  if (doubleReleases_ > 0) problems += "released twice or never allocated\n";
  if (badCloses_ > 0) problems += "closed twice or never opened\n";
  if (problems.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << problems;
}

void* FakeSystem::allocate(std::size_t size, std::size_t alignment) {
  // Counted and recorded before the failure is decided, so refused requests keep their place in
  // the numbering. With nth 3 and persist, requests 3, 4, 5 and on return null.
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
  // The alignment is kept because the aligned delete must be given the same one as the aligned
  // new.
  live_[block] = {size, alignment};
  return block;
}

void FakeSystem::release(void* block) {
  if (block == nullptr) return;
  auto found = live_.find(block);
  // An unknown block is counted and left alone: deleting it again would corrupt the test's own
  // heap, whereas the count lets clean() report it.
  if (found == live_.end()) {
    ++doubleReleases_;
    return;
  }
  ::operator delete(block, std::align_val_t(found->second.second));
  live_.erase(found);
}

// The views point into the strings of args, and out points into argViews_. Changing args or
// calling this again can therefore invalidate what an earlier caller holds.
bool FakeSystem::arguments(std::span<const std::string_view>& out) {
  if (hit(Call::Arguments, {}) != nullptr) return false;
  argViews_.assign(args.begin(), args.end());
  out = argViews_;
  return true;
}

// Everything written since the last flush becomes one piece. Error text skips this buffer, so
// output still pending when an error is written comes after it in the transcript.
void FakeSystem::flushOutput() {
  if (pending_.empty()) return;
  transcript_.push_back({Stream::Output, pending_});
  pending_.clear();
}

void FakeSystem::writeError(std::string_view text) {
  transcript_.push_back({Stream::Error, std::string(text)});
}

int FakeSystem::readInput() {
  // A fault gives -1 without consuming a byte, so the next call still reads it.
  if (hit(Call::ReadInput, {}) != nullptr || inputNext_ >= input.size()) return -1;
  // Through unsigned char, so that byte 0xFF gives 255 and is not mistaken for the -1 of the end.
  return static_cast<unsigned char>(input[inputNext_++]);
}

// The handle is the entry's index. Entries stay after closing, so no handle is given out twice and
// a second close can be recognised. Adding one may move the vector, which invalidates pointers
// obtained from openFile.
std::intptr_t FakeSystem::addOpenFile(std::string_view name, bool writable) {
  openFiles_.push_back({std::string(name), writable, true, 0});
  const auto open = std::count_if(openFiles_.begin(), openFiles_.end(),
                                  [](const OpenFile& file) { return file.open; });
  mostOpen_ = std::max(mostOpen_, static_cast<int>(open));
  return static_cast<std::intptr_t>(openFiles_.size() - 1);
}

// Null stands for a handle out of range, a closed file, or a write through a handle opened for
// reading; callers turn it into their own failure value.
FakeSystem::OpenFile* FakeSystem::openFile(std::intptr_t handle, bool forWriting) {
  if (handle < 0 || static_cast<std::size_t>(handle) >= openFiles_.size()) return nullptr;
  OpenFile& open = openFiles_[static_cast<std::size_t>(handle)];
  if (!open.open || (forWriting && !open.writable)) return nullptr;
  return &open;
}

// The fault is asked first, so the call counts and can fail with the injected error even when the
// name does not exist.
Error FakeSystem::refusal(Call call, std::string_view name, bool forWriting) {
  if (const Fault* fault = hit(call, name)) return fault->error;
  const auto found = files.find(std::string(name));
  if (found == files.end()) return Error::NotFound;
  if (found->second.type == FileType::Directory) return Error::IsDirectory;
  if (forWriting && found->second.readOnly) return Error::Denied;
  return Error::None;
}

Opened<File> FakeSystem::openRead(std::string_view name) {
  const Error error = refusal(Call::OpenRead, name, false);
  if (error != Error::None) return {File(), error};
  return {makeFile(addOpenFile(name, false))};
}

Opened<UpdateFile> FakeSystem::openUpdate(std::string_view name) {
  if (const Fault* fault = hit(Call::OpenUpdate, name)) return {UpdateFile(), fault->error};
  // Must be settled before files is indexed below, since indexing by name inserts the entry. A
  // fault returns earlier still, so a failed open creates nothing.
  const bool create = files.count(std::string(name)) == 0;
  if (create) files[std::string(name)] = FileData{};
  const FileData& file = files[std::string(name)];
  if (file.type == FileType::Directory) return {UpdateFile(), Error::IsDirectory};
  if (file.readOnly) return {UpdateFile(), Error::Denied};
  return {makeUpdateFile(addOpenFile(name, true)), Error::None, create};
}

// Unlike openUpdate, a missing name is refused with NotFound and no file is created.
Opened<UpdateFile> FakeSystem::openExisting(std::string_view name) {
  const Error error = refusal(Call::OpenExisting, name, true);
  if (error != Error::None) return {UpdateFile(), error};
  return {makeUpdateFile(addOpenFile(name, true))};
}

std::int64_t FakeSystem::copyOut(const OpenFile& open, std::int64_t offset, void* data,
                                 std::size_t size) const {
  const std::string& bytes = files.at(open.name).bytes;
  // Clamping keeps the subtraction below from wrapping. For a file of 10 bytes, 5 bytes at offset
  // 8 give 2, and offset 12 becomes 10 and gives 0. The offset must not be negative, which the
  // callers ensure.
  const auto start = static_cast<std::size_t>(std::min<std::int64_t>(offset, bytes.size()));
  const std::size_t count = std::min(size, bytes.size() - start);
  std::memcpy(data, bytes.data() + start, count);
  return static_cast<std::int64_t>(count);
}

std::int64_t FakeSystem::fileRead(std::intptr_t handle, void* data, std::size_t size) {
  // Pending output and the fault count are handled before the handle is checked, so a read through
  // a bad handle is noted and counted too.
  notePending(Call::Read, handle);
  const Fault* fault = hitFile(Call::Read, handle);
  OpenFile* open = openFile(handle);
  if (open == nullptr) return -1;
  if (fault != nullptr && fault->effect == Effect::End) return 0;
  if (fault != nullptr && fault->effect != Effect::Short) return -1;
  // A short read of 9 bytes asks for 4, and the position moves by what was copied, so the next
  // read goes on from there with nothing lost.
  const std::int64_t got = copyOut(*open, open->position, data, fault ? size / 2 : size);
  open->position += got;
  return got;
}

std::int64_t FakeSystem::fileReadAt(std::intptr_t handle, std::int64_t offset, void* data,
                                    std::size_t size) {
  readsAt_.push_back({offset, size});
  notePending(Call::ReadAt, handle);
  // Looked up before the fault, unlike in fileRead, because rereads needs the file's name to
  // decide whether an OtherBytes fault counts this read.
  OpenFile* open = openFile(handle);
  const Fault* fault =
      hitFile(Call::ReadAt, handle, open != nullptr && rereads(*open, offset, size));
  // Without a fault, Fail is a mere filler: the failure tests below also require a fault, and the
  // later ones look for Short or OtherBytes.
  const Effect effect = fault != nullptr ? fault->effect : Effect::Fail;
  if (open == nullptr || offset < 0) return -1;
  if (fault != nullptr && effect == Effect::End) return 0;
  if (fault != nullptr && effect != Effect::Short && effect != Effect::OtherBytes) return -1;
  const std::int64_t got = copyOut(*open, offset, data, effect == Effect::Short ? size / 2 : size);
  if (effect == Effect::OtherBytes) {
    auto* out = static_cast<unsigned char*>(data);
    // Just the caller's copy is inverted (0x41 becomes 0xBE); the stored file keeps its bytes, so
    // a later read can succeed.
    for (std::int64_t i = 0; i < got; ++i) out[i] = static_cast<unsigned char>(~out[i]);
  }
  return got;
}

std::int64_t FakeSystem::fileWriteAt(std::intptr_t handle, std::int64_t offset, const void* data,
                                     std::size_t size) {
  notePending(Call::WriteAt, handle);
  const Fault* fault = hitFile(Call::WriteAt, handle);
  OpenFile* open = openFile(handle, true);
  if (open == nullptr || offset < 0) return -1;
  if (fault != nullptr && fault->effect != Effect::Short) return -1;
  // Halved before anything is stored, so the file, the recorded range and the result agree: a
  // short write of 8 bytes at 100 stores 4 and records [100, 104).
  if (fault != nullptr) size /= 2;
  std::string& bytes = files[open->name].bytes;
  const auto start = static_cast<std::size_t>(offset);
  // A write past the end fills the gap with zeros: 2 bytes at offset 10 of a 4-byte file make it
  // 12 long, with bytes 4 to 9 zero.
  if (bytes.size() < start + size) bytes.resize(start + size, '\0');
  bytes.replace(start, size, static_cast<const char*>(data), size);
  written_.emplace(open->name, std::make_pair(offset, offset + static_cast<std::int64_t>(size)));
  return static_cast<std::int64_t>(size);
}

std::int64_t FakeSystem::fileSize(std::intptr_t handle) {
  const Fault* fault = hitFile(Call::Size, handle);
  OpenFile* open = openFile(handle);
  if (open == nullptr || fault != nullptr) return -1;
  return static_cast<std::int64_t>(files[open->name].bytes.size());
}

// A size beyond the end lengthens the file with zeros. The ranges in written_ are left as they
// are, so bytes cut off and added again still count as written.
bool FakeSystem::fileTruncate(std::intptr_t handle, std::int64_t size) {
  const Fault* fault = hitFile(Call::Truncate, handle);
  OpenFile* open = openFile(handle, true);
  if (open == nullptr || fault != nullptr || size < 0) return false;
  files[open->name].bytes.resize(static_cast<std::size_t>(size), '\0');
  return true;
}

// A bad handle gives Failed whatever fault is armed, though the fault has counted the call by
// then.
SyncResult FakeSystem::fileSync(std::intptr_t handle) {
  const Fault* fault = hitFile(Call::Sync, handle);
  OpenFile* open = openFile(handle);
  if (open == nullptr) return SyncResult::Failed;
  if (fault != nullptr) {
    return fault->effect == Effect::NotSupported ? SyncResult::NotSupported : SyncResult::Failed;
  }
  // As a terminal or a pipe: nothing to push to a disk.
  if (files[open->name].type == FileType::Device) return SyncResult::NotSupported;
  return SyncResult::Done;
}

// There is no Call for this query, so it is neither counted nor open to faults.
FileKind FakeSystem::fileKind(std::intptr_t handle) {
  OpenFile* open = openFile(handle);
  if (open == nullptr) return FileKind::Unknown;
  return files[open->name].type == FileType::Regular ? FileKind::Regular : FileKind::Device;
}

// The fault is looked up first, so closing a bad handle counts as a call as well as a bad close.
bool FakeSystem::fileClose(std::intptr_t handle) {
  const Fault* fault = hitFile(Call::Close, handle);
  OpenFile* open = openFile(handle);
  if (open == nullptr) {
    ++badCloses_;
    return false;
  }
  // A failed close still closes, as on every real host.
  open->open = false;
  return fault == nullptr;
}

// An exact match wins, whatever its type. Otherwise the first name in map order that differs just
// in case is taken, so "A.TXT" comes before "a.txt". With no match the path itself is handed back,
// leaving a later open to report the missing file.
bool FakeSystem::findFixedName(std::string_view path, FoundName& found) {
  if (hit(Call::FindFixedName, {}) != nullptr) return false;
  std::string_view chosen = path;
  if (files.count(std::string(path)) == 0) {
    // std::map orders its names byte by byte, as the host's listing is sorted.
    for (const auto& [candidate, file] : files) {
      if (file.type != FileType::Directory && equalIgnoringCase(candidate, path)) {
        chosen = candidate;
        break;
      }
    }
  }
  return found.assign(chosen);
}

// A Busy fault met while waiting ends in Held, as if the other run had finished; it still counts
// as fired. Any other effect gives Unsupported, whether waiting or not.
LockResult FakeSystem::lockJournal(bool wait) {
  lockWaits_.push_back(wait);
  const Fault* fault = hit(Call::LockJournal, {});
  if (fault != nullptr && fault->effect == Effect::Busy && !wait) return LockResult::Busy;
  if (fault != nullptr && fault->effect != Effect::Busy) return LockResult::Unsupported;
  return LockResult::Held;
}

}  // namespace platform::fake
