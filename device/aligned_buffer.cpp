#include "device/aligned_buffer.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace corvane {

AlignedBuffer::AlignedBuffer(std::size_t size) {
  if (size > SIZE_MAX - kAlignment) return;
  storage_.reset(new (std::nothrow) std::uint8_t[size + kAlignment]);
  if (!storage_) return;
  // Zeroed, so that no earlier contents of the heap ever travel to a device. memset rather than a
  // value-initialised array, which unoptimised builds fill byte by byte.
  std::memset(storage_.get(), 0, size + kAlignment);
  const auto address = reinterpret_cast<std::uintptr_t>(storage_.get());
  const std::uintptr_t offset = (kAlignment - address % kAlignment) % kAlignment;
  aligned_ = storage_.get() + offset;
  size_ = size;
}

}  // namespace corvane
