// An in-memory host for the debriefing's tests: files as bytes, the console as a transcript,
// faults on request.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.hpp"

namespace debrief::test {

enum class Stream { Output, Error };

// One write that reached the console: standard output's only when it was flushed.
struct ConsolePiece {
  Stream stream;
  std::string text;
  bool operator==(const ConsolePiece&) const = default;
};

struct ReadCall {
  std::int64_t offset;
  std::size_t size;
  bool operator==(const ReadCall&) const = default;
};

class FakeHost final : public host::Host {
 public:
  enum class ReadFault { None, Error, End };

  // Files by the path that openFixed is given; a path missing here cannot be opened.
  std::map<std::string, std::string, std::less<>> files;
  bool failOpen = false;
  // The readFaultCall-th readAt (counting from 1) fails or meets the end, whatever the file holds.
  ReadFault readFault = ReadFault::None;
  int readFaultCall = 0;

  void writeOutput(std::string_view text) override { pendingOutput_.append(text); }
  void flushOutput() override;
  void writeError(std::string_view text) override;
  host::FileId openFixed(std::string_view path) override;
  std::int64_t readAt(host::FileId file, std::int64_t offset, void* data,
                      std::size_t size) override;
  void close(host::FileId file) override;

  const std::vector<ConsolePiece>& transcript() const { return transcript_; }
  // All text of one stream that reached the console, in order.
  std::string text(Stream stream) const;
  const std::string& pendingOutput() const { return pendingOutput_; }
  const std::vector<ReadCall>& reads() const { return reads_; }
  // Files opened and not closed; closing one twice, or one never opened, counts as a misuse.
  std::size_t openCount() const { return open_.size(); }
  int misuses() const { return misuses_; }

 private:
  std::vector<ConsolePiece> transcript_;
  std::string pendingOutput_;
  std::vector<ReadCall> reads_;
  std::vector<std::string> opened_;  // path of each FileId handed out
  std::set<host::FileId> open_;
  int misuses_ = 0;
};

}  // namespace debrief::test
