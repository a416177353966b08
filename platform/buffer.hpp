// Owned memory from the platform's allocator, released when the owner goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "system.hpp"

namespace platform {

// size bytes from an allocator; move-only. Made through make, which reports a failed
// allocation as nothing.
class Buffer {
 public:
  static std::optional<Buffer> make(Memory& memory, std::size_t size,
                                    std::size_t alignment = alignof(std::max_align_t)) {
    // A zero-byte block is still a block of its own, so that data() is never null.
    void* block = memory.allocate(size == 0 ? 1 : size, alignment);
    if (block == nullptr) return std::nullopt;
    return Buffer(memory, static_cast<std::uint8_t*>(block), size);
  }

  Buffer(Buffer&& other) noexcept
      : memory_(other.memory_), data_(std::exchange(other.data_, nullptr)), size_(other.size_) {}
  Buffer& operator=(Buffer&& other) noexcept {
    std::swap(memory_, other.memory_);
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() {
    if (data_ != nullptr) memory_->release(data_);
  }

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::span<std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  Buffer(Memory& memory, std::uint8_t* data, std::size_t size)
      : memory_(&memory), data_(data), size_(size) {}

  Memory* memory_;
  std::uint8_t* data_;
  std::size_t size_;
};

}  // namespace platform
