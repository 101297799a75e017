#include "device/aligned_buffer.h"

#include <cstdint>
#include <new>

namespace corvane {

AlignedBuffer::AlignedBuffer(std::size_t size) {
  if (size > SIZE_MAX - kAlignment) return;
  storage_.reset(new (std::nothrow) std::uint8_t[size + kAlignment]());
  if (!storage_) return;
  const auto address = reinterpret_cast<std::uintptr_t>(storage_.get());
  const std::uintptr_t offset = (kAlignment - address % kAlignment) % kAlignment;
  aligned_ = storage_.get() + offset;
  size_ = size;
}

}  // namespace corvane
