/*
 * Tests OutcomeOfSgIo, which turns an SG_IO result into a ScsiOutcome. When the device answered,
 * its status, the bytes moved and the kernel-fetched sense are kept. A host or driver failure
 * becomes call_ok false with EIO. A failed ioctl keeps its own error number. A single test walks a
 * table of cases.
 */
#include "device/sg_io_outcome_linux.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

namespace corvane::sg_io_outcome_linux_test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Sense bytes passed in and expected back unchanged whenever a case keeps sense.
constexpr std::array<std::uint8_t, 18> kIllegalRequestSense = {
    0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x24, 0, 0, 0, 0, 0};

// One case: the input result, then the outcome expected from it.
struct SgIoCase {
  std::string name;
  SgIoResult result;
  bool call_ok;
  std::uint32_t last_error;
  std::uint8_t status;
  std::uint32_t moved;
  bool keeps_sense;
};

TEST(SgIoOutcomeTest, ADeviceAnswerIsKeptAndATransportFailureIsNot) {
  const std::span<const std::uint8_t> sense(kIllegalRequestSense);
  // Bytes moved are the length less the residue, clamped to the length. A residue of 512 against
  // 1024 leaves 512 moved; 4096 leaves 0; -8 leaves 1024. Failure cases move 0 and drop status and
  // sense, even "driver error with sense".
  const std::vector<SgIoCase> cases = {
      {"good, everything moved", {true, 0, 0, 0, 0, 0, 1024, {}}, true, 0, 0, 1024, false},
      {"good, a short transfer", {true, 0, 0, 0, 0, 512, 1024, {}}, true, 0, 0, 512, false},
      // The kernel fetched the sense data of a CHECK CONDITION itself: the device answered.
      {"check condition with sense",
       {true, 0, 2, 0, kDriverSense, 4, 4, sense},
       true,
       0,
       2,
       0,
       true},
      {"check condition, sense and a suggestion",
       {true, 0, 2, 0, 0x10 | kDriverSense, 0, 1024, sense},
       true,
       0,
       2,
       1024,
       true},
      {"host adapter failure", {true, 0, 0, 0x07, 0, 0, 1024, {}}, false, EIO, 0, 0, false},
      {"driver timeout", {true, 0, 0, 0, 0x06, 0, 1024, {}}, false, EIO, 0, 0, false},
      {"driver error with sense", {true, 0, 2, 0, 0x04, 0, 1024, sense}, false, EIO, 0, 0, false},
      {"the ioctl failed", {false, ENODEV, 0, 0, 0, 0, 1024, {}}, false, ENODEV, 0, 0, false},
      {"a residue beyond the length", {true, 0, 0, 0, 0, 4096, 1024, {}}, true, 0, 0, 0, false},
      {"a negative residue", {true, 0, 0, 0, 0, -8, 1024, {}}, true, 0, 0, 1024, false},
  };
  // Not parameterised, so each expectation names its case.
  for (const SgIoCase& c : cases) {
    const ScsiOutcome outcome = OutcomeOfSgIo(c.result);
    EXPECT_EQ(outcome.call_ok, c.call_ok) << c.name;
    EXPECT_EQ(outcome.last_error, c.last_error) << c.name;
    EXPECT_EQ(outcome.scsi_status, c.status) << c.name;
    EXPECT_EQ(outcome.bytes_moved, c.moved) << c.name;
    if (c.keeps_sense) {
      EXPECT_THAT(outcome.sense, ElementsAreArray(kIllegalRequestSense)) << c.name;
    } else {
      EXPECT_THAT(outcome.sense, IsEmpty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace corvane::sg_io_outcome_linux_test
