// The bytes of a string as a byte source, read in chunks of a size the test chooses.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "platform/byte_source.hpp"

namespace patcher {

// The bytes of a string, at most chunk of them per read (0: as many as asked); past them the end,
// or a read error when failAtEnd is set. Counts its reads.
class StringSource final : public platform::ByteSource {
 public:
  explicit StringSource(std::string bytes, std::size_t chunk = 0, bool failAtEnd = false)
      : bytes_(std::move(bytes)), chunk_(chunk), failAtEnd_(failAtEnd) {}

  std::int64_t read(std::uint8_t* data, std::size_t size) override {
    ++reads;
    if (next_ == bytes_.size()) return failAtEnd_ ? -1 : 0;
    std::size_t count = std::min(size, bytes_.size() - next_);
    if (chunk_ != 0) count = std::min(count, chunk_);
    std::memcpy(data, bytes_.data() + next_, count);
    next_ += count;
    return static_cast<std::int64_t>(count);
  }

  int reads = 0;

 private:
  std::string bytes_;
  std::size_t chunk_;
  bool failAtEnd_;
  std::size_t next_ = 0;
};

}  // namespace patcher
