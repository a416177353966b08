// A fixed number of elements in memory from the platform's allocator, built and destroyed with it.
#pragma once

#include <cstddef>
#include <new>
#include <optional>
#include <utility>

#include "buffer.hpp"

namespace platform {

// count elements of T, each value-initialised; move-only. Made through make, which reports a
// failed allocation (or a count whose bytes do not fit a size_t) as nothing.
template <typename T>
class OwnedArray {
 public:
  static std::optional<OwnedArray> make(Memory& memory, std::size_t count) {
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) return std::nullopt;
    std::optional<Buffer> block = Buffer::make(memory, count * sizeof(T), alignof(T));
    if (!block) return std::nullopt;
    // Placement only: the storage is the allocator's; this starts each element's lifetime.
    T* elements = reinterpret_cast<T*>(block->data());
    for (std::size_t i = 0; i < count; ++i) ::new (static_cast<void*>(elements + i)) T();
    return OwnedArray(std::move(*block), elements, count);
  }

  OwnedArray(OwnedArray&& other) noexcept
      : block_(std::move(other.block_)),
        elements_(std::exchange(other.elements_, nullptr)),
        count_(std::exchange(other.count_, 0)) {}
  OwnedArray& operator=(OwnedArray&& other) noexcept {
    std::swap(block_, other.block_);
    std::swap(elements_, other.elements_);
    std::swap(count_, other.count_);
    return *this;
  }
  OwnedArray(const OwnedArray&) = delete;
  OwnedArray& operator=(const OwnedArray&) = delete;
  ~OwnedArray() {
    for (std::size_t i = count_; i > 0; --i) elements_[i - 1].~T();
  }

  std::size_t size() const { return count_; }
  T& operator[](std::size_t index) { return elements_[index]; }
  const T& operator[](std::size_t index) const { return elements_[index]; }
  T* begin() { return elements_; }
  T* end() { return elements_ + count_; }
  const T* begin() const { return elements_; }
  const T* end() const { return elements_ + count_; }

 private:
  OwnedArray(Buffer block, T* elements, std::size_t count)
      : block_(std::move(block)), elements_(elements), count_(count) {}

  Buffer block_;
  T* elements_;
  std::size_t count_;
};

}  // namespace platform
