// A source of bytes read forward, and the host file as one: what the search and the journal read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host.hpp"

namespace patcher {

// Bytes from a start on, in the order they stand.
class ByteSource {
 public:
  // Up to size bytes into data: the count, 0 at the end, -1 on a read error. A count below size
  // is no sign of the end: readers read on until 0 or -1.
  virtual std::int64_t read(std::uint8_t* data, std::size_t size) = 0;

 protected:
  ~ByteSource() = default;
};

// An open file of the host, read from its position on.
class HostFileSource final : public ByteSource {
 public:
  HostFileSource(host::Host& host, host::FileId file) : host_(host), file_(file) {}
  std::int64_t read(std::uint8_t* data, std::size_t size) override {
    return host_.read(file_, data, size);
  }

 private:
  host::Host& host_;
  host::FileId file_;
};

}  // namespace patcher
