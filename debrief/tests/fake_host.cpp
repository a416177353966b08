// The in-memory host: what each operation does with the files, the transcript and the faults.
#include "fake_host.hpp"

#include <algorithm>
#include <cstring>

namespace debrief::test {

// Everything written since the last flush becomes one piece. A flush with nothing pending adds
// none, so tests can compare pieces exactly.
void FakeHost::flushOutput() {
  if (pendingOutput_.empty()) return;
  transcript_.push_back({Stream::Output, pendingOutput_});
  pendingOutput_.clear();
}

// Pending output is not flushed first, so an error written before the flush stands ahead of that
// output in the transcript.
void FakeHost::writeError(std::string_view text) {
  transcript_.push_back({Stream::Error, std::string(text)});
}

// An id is an index into opened_, which never shrinks, so ids are not reused and a closed one
// stays recognisable as a misuse.
host::FileId FakeHost::openFixed(std::string_view path) {
  if (failOpen || files.find(path) == files.end()) return host::noFile;
  opened_.emplace_back(path);
  const auto id = static_cast<host::FileId>(opened_.size() - 1);
  open_.insert(id);
  return id;
}

std::int64_t FakeHost::readAt(host::FileId file, std::int64_t offset, void* data,
                              std::size_t size) {
  // Logged before any check, so failed calls count too and the size is this call's number from 1.
  reads_.push_back({offset, size});
  if (open_.count(file) == 0) {
    ++misuses_;
    return -1;
  }
  if (readFault != ReadFault::None && static_cast<int>(reads_.size()) == readFaultCall) {
    return readFault == ReadFault::Error ? -1 : 0;
  }
  const std::string& bytes = files.find(opened_[static_cast<std::size_t>(file)])->second;
  if (offset < 0) return -1;
  if (static_cast<std::uint64_t>(offset) >= bytes.size()) return 0;
  // A read across the end is cut short: 4 bytes asked at offset 5 of 7 give 2.
  const std::size_t count = std::min(size, bytes.size() - static_cast<std::size_t>(offset));
  std::memcpy(data, bytes.data() + offset, count);
  return static_cast<std::int64_t>(count);
}

void FakeHost::close(host::FileId file) {
  if (open_.erase(file) == 0) ++misuses_;
}

std::string FakeHost::text(Stream stream) const {
  std::string joined;
  for (const ConsolePiece& piece : transcript_) {
    if (piece.stream == stream) joined += piece.text;
  }
  return joined;
}

}  // namespace debrief::test
