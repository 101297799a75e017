#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace corvane {

// A zero-filled block of `size` bytes that starts on an 8192-byte boundary: the allocation is 8192
// bytes larger than asked and used from its first boundary. Every buffer that a device reads or
// writes is one. An allocation failure gives an empty buffer (valid() is false), never a throw.
class AlignedBuffer {
 public:
  static constexpr std::size_t kAlignment = 8192;

  AlignedBuffer() = default;
  explicit AlignedBuffer(std::size_t size);

  bool valid() const { return storage_ != nullptr; }
  std::uint8_t* data() { return aligned_; }
  const std::uint8_t* data() const { return aligned_; }
  std::size_t size() const { return size_; }
  std::span<std::uint8_t> span() { return {aligned_, size_}; }
  std::span<const std::uint8_t> span() const { return {aligned_, size_}; }

 private:
  std::unique_ptr<std::uint8_t[]> storage_;
  std::uint8_t* aligned_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace corvane
