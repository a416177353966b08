// The debriefing's host on DOS: the int 21h services through the kit's DOS runtime; console
// line ends are CR LF and the result file is found by DOS in any letter case.
#include "dos.hpp"

#include <cstring>

#include "host.hpp"

namespace debrief::host {
namespace {

// Console text with every "\n" written as CR LF.
void writeWithLineEnds(std::uint16_t handle, std::string_view text) {
  std::size_t from = 0;
  for (std::size_t at = 0; at <= text.size(); ++at) {
    if (at == text.size() || text[at] == '\n') {
      if (at > from) dos::write(handle, text.data() + from, at - from);
      if (at < text.size()) dos::write(handle, "\r\n", 2);
      from = at + 1;
    }
  }
}

class DosHost final : public Host {
 public:
  void writeOutput(std::string_view text) override {
    for (char c : text) {
      if (pending_ + 2 > sizeof output_) flushOutput();
      if (c == '\n') output_[pending_++] = '\r';
      output_[pending_++] = c;
    }
  }

  void flushOutput() override {
    if (pending_ > 0) dos::write(dos::standardOutput, output_, pending_);
    pending_ = 0;
  }

  void writeError(std::string_view text) override { writeWithLineEnds(dos::standardError, text); }

  // DOS takes the backslash path as it is.
  FileId openFixed(std::string_view path) override {
    char name[dos::pathCapacity];
    if (path.empty() || path.size() >= sizeof name) return noFile;
    std::memcpy(name, path.data(), path.size());
    name[path.size()] = '\0';
    const dos::Result file = dos::open(name, dos::accessRead);
    return file.ok ? FileId{file.value} : noFile;
  }

  std::int64_t readAt(FileId file, std::int64_t offset, void* data, std::size_t size) override {
    const auto handle = static_cast<std::uint16_t>(file);
    if (offset < 0 || offset > 0x7FFFFFFF ||
        dos::seek(handle, static_cast<std::int32_t>(offset), 0) != offset) {
      return -1;
    }
    return dos::read(handle, data, size);
  }

  void close(FileId file) override { dos::close(static_cast<std::uint16_t>(file)); }

 private:
  char output_[512];
  std::size_t pending_ = 0;
};

}  // namespace

Host& systemHost() {
  static DosHost host;
  return host;
}

}  // namespace debrief::host
