// A source of bytes read forward, and an open file as one: what the search and the journal read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "system.hpp"

namespace platform {

// Bytes from a start on, in the order they stand.
class ByteSource {
 public:
  // Up to size bytes into data: the count, 0 at the end, -1 on a read error. A count below size
  // is no sign of the end: readers read on until 0 or -1.
  virtual std::int64_t read(std::uint8_t* data, std::size_t size) = 0;

 protected:
  ~ByteSource() = default;
};

// An open file, read from its position on.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(File& file) : file_(file) {}
  std::int64_t read(std::uint8_t* data, std::size_t size) override {
    return file_.read(data, size);
  }

 private:
  File& file_;
};

}  // namespace platform
