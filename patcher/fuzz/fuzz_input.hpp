// What both fuzz targets feed the core: heap memory, and the input's bytes read in chunks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

#include "platform/byte_source.hpp"
#include "platform/system.hpp"

namespace fuzzinput {

// Heap memory; every block aligned as the most any caller may ask.
class HeapMemory final : public platform::Memory {
 public:
  void* allocate(std::size_t size, std::size_t) override {
    return ::operator new (size, std::align_val_t{4096}, std::nothrow);
  }
  void release(void* block) override { ::operator delete (block, std::align_val_t{4096}); }
};

// The bytes, at most chunk of them per read.
class ChunkedSource final : public platform::ByteSource {
 public:
  ChunkedSource(std::string_view bytes, std::size_t chunk) : bytes_(bytes), chunk_(chunk) {}
  std::int64_t read(std::uint8_t* data, std::size_t size) override {
    const std::size_t count = std::min({size, chunk_, bytes_.size() - next_});
    std::memcpy(data, bytes_.data() + next_, count);
    next_ += count;
    return static_cast<std::int64_t>(count);
  }

 private:
  std::string_view bytes_;
  std::size_t chunk_;
  std::size_t next_ = 0;
};

}  // namespace fuzzinput
