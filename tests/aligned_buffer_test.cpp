/*
 * Checks that AlignedBuffer gives zero-filled storage starting on a kAlignment boundary for each
 * size tried, including zero.
 */
#include "device/aligned_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace corvane::aligned_buffer_test {
namespace {

TEST(AlignedBufferTest, StartsOnBoundaryZeroFilled) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1068}, std::size_t{67072}}) {
    AlignedBuffer buffer(size);
    ASSERT_TRUE(buffer.valid());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % AlignedBuffer::kAlignment, 0u);
    EXPECT_EQ(buffer.size(), size);
    EXPECT_TRUE(std::all_of(buffer.data(), buffer.data() + size, [](auto b) { return b == 0; }));
  }
}

TEST(AlignedBufferTest, ImpossibleSizeIsInvalidNotThrown) {
  // A size this large cannot be allocated, so failure must show through valid() and size zero
  // instead of an exception.
  AlignedBuffer buffer(SIZE_MAX - 4);
  EXPECT_FALSE(buffer.valid());
  EXPECT_EQ(buffer.size(), 0u);
}

}  // namespace
}  // namespace corvane::aligned_buffer_test
