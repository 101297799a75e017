/*
 * Checks that EmulatedDisk answers each SCSI command block passed to Execute with a DiskAnswer,
 * and that writes land in its block store. The cases cover capacity reports, the caching mode
 * page, reads and writes of whole blocks, and commands that move no data. They also cover
 * refusals, each with sense key ILLEGAL REQUEST and a specific additional sense code. Every
 * refused or short write is checked to leave the store all zeros, so a refusal must come before
 * any byte is written.
 */
#include "sim/emulated_disk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "case_name.h"
#include "sim/simulated_bridge.h"

namespace corvane::sim::emulated_disk_test {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

using Bytes = std::vector<std::uint8_t>;

// A disk of 2048 blocks (1 MiB): the last block is 0x7FF.
class EmulatedDiskTest : public ::testing::Test {
 protected:
  EmulatedDisk disk{2048};
};

TEST_F(EmulatedDiskTest, ReadCapacityTenReportsLastBlockAndBlockSize) {
  // READ CAPACITY(10) answers two big-endian 32-bit fields: the last block, 2047 = 0x000007FF,
  // then the block length, 512 = 0x00000200.
  const DiskAnswer answer = disk.Execute(Bytes{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {});
  ASSERT_TRUE(answer.good);
  EXPECT_EQ(answer.direction, PhaseDirection::kIn);
  EXPECT_THAT(answer.data, ElementsAre(0, 0, 0x07, 0xFF, 0, 0, 0x02, 0x00));
}

TEST_F(EmulatedDiskTest, ReadCapacitySixteenIsCutToItsAllocationLength) {
  // Byte 1 holds service action 0x10 and bytes 10 to 13 the allocation length, 12. The answer is
  // therefore cut to the 8-byte last block and the 4-byte block length.
  const Bytes cdb = {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0};
  const DiskAnswer answer = disk.Execute(cdb, {});
  ASSERT_TRUE(answer.good);
  EXPECT_THAT(answer.data, ElementsAre(0, 0, 0, 0, 0, 0, 0x07, 0xFF, 0, 0, 0x02, 0x00));
  // Another service action of the same opcode is not known.
  EXPECT_FALSE(disk.Execute(Bytes{0x9E, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, {}).good);
}

// The sense code is checked only when `good` is false; `header` and `size` are checked only when
// it is true.
struct ModeSenseCase {
  const char* name;
  Bytes cdb;
  bool good;
  std::uint8_t additional_sense_code;
  Bytes header;  // the answer's first bytes
  std::size_t size;
};

void PrintTo(const ModeSenseCase& c, std::ostream* os) { *os << c.name; }

class ModeSenseTest : public ::testing::TestWithParam<ModeSenseCase> {};

TEST_P(ModeSenseTest, AnswersTheCachingPageOrRefuses) {
  EmulatedDisk disk(2048);
  const DiskAnswer answer = disk.Execute(GetParam().cdb, {});
  ASSERT_EQ(answer.good, GetParam().good);
  if (!answer.good) {
    EXPECT_EQ(answer.sense_key, kSenseKeyIllegalRequest);
    EXPECT_EQ(answer.additional_sense_code, GetParam().additional_sense_code);
    return;
  }
  // The size is matched exactly, so an answer longer than the allocation length fails.
  EXPECT_EQ(answer.data.size(), GetParam().size);
  EXPECT_THAT(std::span(answer.data).first(GetParam().header.size()),
              ElementsAreArray(GetParam().header));
}

// Six-byte answer with all pages: 4 header bytes plus the caching page's 2 + 18 bytes gives 24,
// with data length 23 = 24 - 1. Ten-byte answer: 8 header bytes plus 20 gives 28, with data length
// 26 = 28 - 2. A cut answer still reports the full data length. Page 0x1C is refused. In 0xFF the
// top two bits ask for saved values, which are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModeSenseTest,
    ::testing::Values(
        // Header: data length, medium type, write protect clear, no block descriptors; then the
        // caching page (0x08, 18 bytes).
        ModeSenseCase{
            "SixAllPages", {0x1A, 0, 0x3F, 0, 192, 0}, true, 0, {23, 0, 0, 0, 0x08, 18}, 24},
        ModeSenseCase{"SixCachingPageCut", {0x1A, 0, 0x08, 0, 4, 0}, true, 0, {23, 0, 0, 0}, 4},
        ModeSenseCase{"TenAllPages",
                      {0x5A, 0, 0x3F, 0, 0, 0, 0, 0, 0xFF, 0},
                      true,
                      0,
                      {0, 26, 0, 0, 0, 0, 0, 0, 0x08, 18},
                      28},
        ModeSenseCase{
            "UnknownPage", {0x1A, 0, 0x1C, 0, 192, 0}, false, kAscInvalidFieldInCdb, {}, 0},
        ModeSenseCase{"SavedValues",
                      {0x1A, 0, 0xFF, 0, 192, 0},
                      false,
                      kAscSavingParametersNotSupported,
                      {},
                      0}),
    CaseName);

// Lays out a ten-byte READ or WRITE block: block address big-endian in bytes 2 to 5, block count
// in bytes 7 and 8. For example, block 2046 gives 00 00 07 FE.
Bytes ReadWriteCdb(std::uint8_t opcode, std::uint32_t block, std::uint16_t count) {
  return {opcode,
          0,
          static_cast<std::uint8_t>(block >> 24),
          static_cast<std::uint8_t>(block >> 16),
          static_cast<std::uint8_t>(block >> 8),
          static_cast<std::uint8_t>(block),
          0,
          static_cast<std::uint8_t>(count >> 8),
          static_cast<std::uint8_t>(count),
          0};
}

TEST_F(EmulatedDiskTest, WrittenBlocksReadBack) {
  Bytes data(2 * EmulatedDisk::kBlockSize);
  // Bytes cycle through multiples of 7, so a block written or read at the wrong place shows up as
  // a mismatch.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  // Writes blocks 2046 and 2047, the last two, so the range check must accept a transfer that ends
  // exactly at the disk's end.
  const DiskAnswer written = disk.Execute(ReadWriteCdb(0x2A, 2046, 2), data);
  ASSERT_TRUE(written.good);
  EXPECT_EQ(written.direction, PhaseDirection::kOut);
  EXPECT_EQ(written.takes, data.size());

  const DiskAnswer read = disk.Execute(ReadWriteCdb(0x28, 2046, 2), {});
  ASSERT_TRUE(read.good);
  EXPECT_EQ(read.data, data);
}

TEST_F(EmulatedDiskTest, AWriteWhoseDataDidNotAllArriveWritesNothing) {
  const Bytes half(EmulatedDisk::kBlockSize, 0xAB);
  // Only one block of data comes with a two-block write. `takes` still reports the two blocks the
  // command asked for.
  const DiskAnswer answer = disk.Execute(ReadWriteCdb(0x2A, 0, 2), half);
  EXPECT_EQ(answer.takes, 2 * EmulatedDisk::kBlockSize) << "the transport reports the phase error";
  EXPECT_THAT(disk.store(), Each(0));
}

struct OutOfRangeCase {
  const char* name;
  std::uint8_t opcode;
  std::uint32_t block;
  std::uint16_t count;
};

void PrintTo(const OutOfRangeCase& c, std::ostream* os) { *os << c.name; }

class OutOfRangeTest : public ::testing::TestWithParam<OutOfRangeCase> {};

TEST_P(OutOfRangeTest, RefusedWithAddressOutOfRange) {
  EmulatedDisk disk(2048);
  // The data always matches the count, so the refusal can only come from the address range.
  const Bytes data(std::size_t{GetParam().count} * EmulatedDisk::kBlockSize, 0x55);
  const DiskAnswer answer =
      disk.Execute(ReadWriteCdb(GetParam().opcode, GetParam().block, GetParam().count), data);
  EXPECT_FALSE(answer.good);
  EXPECT_EQ(answer.sense_key, kSenseKeyIllegalRequest);
  EXPECT_EQ(answer.additional_sense_code, kAscAddressOutOfRange);
  EXPECT_TRUE(answer.data.empty());
  EXPECT_THAT(disk.store(), Each(0));
}

// 2047 + 2 ends one block past the 2048-block disk. The far cases use the largest 32-bit address,
// where address plus count does not fit in 32 bits.
INSTANTIATE_TEST_SUITE_P(Cases, OutOfRangeTest,
                         ::testing::Values(OutOfRangeCase{"ReadPastTheEnd", 0x28, 2047, 2},
                                           OutOfRangeCase{"WritePastTheEnd", 0x2A, 2047, 2},
                                           OutOfRangeCase{"ReadFarAway", 0x28, 0xFFFFFFFF, 1},
                                           OutOfRangeCase{"WriteFarAway", 0x2A, 0xFFFFFFFF, 1}),
                         CaseName);

TEST_F(EmulatedDiskTest, TestUnitReadyAndSynchronizeCacheMoveNothing) {
  // TEST UNIT READY (0x00) and SYNCHRONIZE CACHE(10) (0x35) both succeed with no data phase.
  for (const Bytes& cdb : {Bytes{0x00, 0, 0, 0, 0, 0}, Bytes{0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}}) {
    const DiskAnswer answer = disk.Execute(cdb, {});
    EXPECT_TRUE(answer.good);
    EXPECT_EQ(answer.direction, PhaseDirection::kNone);
  }
}

TEST_F(EmulatedDiskTest, UnknownCommandIsRefusedAsInvalidOperationCode) {
  const DiskAnswer answer = disk.Execute(Bytes{0x1B, 0, 0, 0, 0x01, 0}, {});  // START STOP UNIT
  EXPECT_FALSE(answer.good);
  EXPECT_EQ(answer.sense_key, kSenseKeyIllegalRequest);
  EXPECT_EQ(answer.additional_sense_code, kAscInvalidOperationCode);
}

}  // namespace
}  // namespace corvane::sim::emulated_disk_test
