// The SPI NOR flash under a write: whole units erased, pages programmed in address order, and what
// a power cut in the middle leaves.

#include "sim/spi_flash.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace corvane::sim::spi_flash_test {
namespace {

using ::testing::Each;

// A flash of 4 sectors, each byte 0x00 (programmed), so that every erased byte shows.
std::vector<std::uint8_t> ProgrammedFlash() { return std::vector<std::uint8_t>(0x4000, 0x00); }

// The first and one-past-the-last address that read 0xFF, when they form one run.
std::pair<std::size_t, std::size_t> ErasedRun(const std::vector<std::uint8_t>& flash) {
  const auto first = std::find(flash.begin(), flash.end(), 0xFF);
  const auto end = std::find(first, flash.end(), 0x00);
  EXPECT_TRUE(std::find(end, flash.end(), 0xFF) == flash.end()) << "more than one erased run";
  return {static_cast<std::size_t>(first - flash.begin()),
          static_cast<std::size_t>(end - flash.begin())};
}

struct EraseCase {
  const char* name;
  std::uint32_t address;
  std::uint32_t length;
  std::uint32_t unit;
  std::size_t erased_from;
  std::size_t erased_to;
};

void PrintTo(const EraseCase& c, std::ostream* os) { *os << c.name; }

class EraseUnitsTest : public ::testing::TestWithParam<EraseCase> {};

TEST_P(EraseUnitsTest, ErasesEveryUnitTheRangeTouches) {
  std::vector<std::uint8_t> flash = ProgrammedFlash();
  EraseUnits(flash, GetParam().address, GetParam().length, GetParam().unit);
  const auto [from, to] = ErasedRun(flash);
  EXPECT_EQ(from, GetParam().erased_from);
  EXPECT_EQ(to, GetParam().erased_to);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, EraseUnitsTest,
    ::testing::Values(
        EraseCase{"OneByteErasesItsSector", 0x1234, 1, 0x1000, 0x1000, 0x2000},
        EraseCase{"ARangeAcrossABoundaryErasesBoth", 0x1F00, 0x200, 0x1000, 0x1000, 0x3000},
        EraseCase{"AnAlignedSectorErasesOnlyItself", 0x2000, 0x1000, 0x1000, 0x2000, 0x3000},
        // A 64 KiB block on a 16 KiB flash: as far as the flash goes.
        EraseCase{"AUnitPastTheEndStopsAtTheEnd", 0x100, 1, 0x10000, 0, 0x4000}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(EraseUnitsTest, NothingToEraseLeavesTheFlash) {
  std::vector<std::uint8_t> flash = ProgrammedFlash();
  EraseUnits(flash, 0x1000, 0, 0x1000);
  EXPECT_THAT(flash, Each(0x00));
}

struct ProgramCase {
  const char* name;
  std::uint32_t address;
  std::uint32_t length;
  std::optional<std::uint32_t> cut_after_bytes;
  std::size_t programmed;  // bytes of the data that reach the flash
  bool whole;
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

class ProgramPagesTest : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramPagesTest, ProgramsPagesInOrderUntilTheCut) {
  std::vector<std::uint8_t> flash(0x2000, 0xFF);
  const std::vector<std::uint8_t> data(GetParam().length, 0x5A);
  EXPECT_EQ(ProgramPages(flash, GetParam().address, data, GetParam().cut_after_bytes),
            GetParam().whole);
  const auto first = std::find(flash.begin(), flash.end(), 0x5A) - flash.begin();
  const auto count = std::count(flash.begin(), flash.end(), 0x5A);
  EXPECT_EQ(static_cast<std::size_t>(count), GetParam().programmed);
  if (count > 0) {
    EXPECT_EQ(static_cast<std::uint32_t>(first), GetParam().address) << "in address order";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, ProgramPagesTest,
    ::testing::Values(ProgramCase{"NoCutProgramsAll", 0x400, 1024, std::nullopt, 1024, true},
                      ProgramCase{"CutAtHalfAPieceProgramsTwoPages", 0x400, 1024, 512, 512, false},
                      ProgramCase{"ACutInsideAPageRoundsDown", 0x400, 1024, 300, 256, false},
                      ProgramCase{"ACutAtZeroProgramsNothing", 0x400, 1024, 0, 0, false},
                      ProgramCase{"ACutAtTheEndIsNoCut", 0x400, 1024, 1024, 1024, true},
                      // Unaligned: the first page is programmed from 0x480 to its end, 128 bytes.
                      ProgramCase{"AnUnalignedStartIsAPartPage", 0x480, 512, 200, 128, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ProgramPagesTest, ProgrammingOnlyClearsBits) {
  std::vector<std::uint8_t> flash(0x100, 0xFF);
  const std::vector<std::uint8_t> first = {0xF0, 0x0F, 0xFF};
  const std::vector<std::uint8_t> second = {0x3C, 0xFF, 0x00};
  ASSERT_TRUE(ProgramPages(flash, 0x10, first));
  ASSERT_TRUE(ProgramPages(flash, 0x10, second));
  EXPECT_EQ(flash[0x10], 0x30);
  EXPECT_EQ(flash[0x11], 0x0F);
  EXPECT_EQ(flash[0x12], 0x00);
}

}  // namespace
}  // namespace corvane::sim::spi_flash_test
