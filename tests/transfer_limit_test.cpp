/*
 * Tests three pieces of transfer-limit handling. The first is the check of whether a request of a
 * given length fits an optional adapter maximum. The second is the lookup that reports that
 * maximum only when a request exceeds it. The third is the message shown to the user when it does.
 * The lookup test drives a FakeTransport: between calls it changes the fake's max_transfer_length,
 * and afterwards it reads back which device paths were asked and whether any request was sent.
 */
#include "device/transfer_limit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "case_name.h"
#include "fake_transport.h"

namespace corvane::transfer_limit_test {
namespace {

using ::testing::ElementsAre;
using testing::FakeTransport;
using ::testing::HasSubstr;

// One case: a limit, where nullopt means the adapter names none, a requested length, and whether
// that length is expected to fit.
struct FitCase {
  const char* name;
  std::optional<std::uint32_t> limit;
  std::uint32_t length;
  bool fits;
};

// Makes gtest print a failing case by its name rather than as raw bytes.
void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class TransferFitsTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(TransferFitsTest, ALimitRefusesOnlyWhatExceedsIt) {
  EXPECT_EQ(TransferFits(GetParam().limit, GetParam().length), GetParam().fits);
}

// The cases sit on the boundary: a length equal to the limit fits (0x10000 at 0x10000), a limit
// one byte short refuses it (0xFFFF against 0x10000), and no limit lets 0x10000 through.
INSTANTIATE_TEST_SUITE_P(Limits, TransferFitsTest,
                         ::testing::Values(FitCase{"NoLimit", std::nullopt, 0x10000, true},
                                           FitCase{"AtTheLimit", 0x10000, 0x10000, true},
                                           FitCase{"OneByteOver", 0xFFFF, 0x10000, false},
                                           FitCase{"HalfTheRequest", 0x8000, 0x10000, false},
                                           FitCase{"SmallRequest", 0x8000, 1024, true},
                                           FitCase{"LargerLimit", 0x20000, 0x10000, true}),
                         CaseName);

TEST(LimitRefusingTest, NamesTheLimitOnlyWhenTheRequestDoesNotFit) {
  FakeTransport transport;
  const Device device{transport, "usbstor:/dev/sg2"};

  // The fake starts with no limit, so nothing is named; an equal limit is also not named, and only
  // 0x8000 against 0x10000 comes back.
  EXPECT_EQ(LimitRefusing(device, 0x10000), std::nullopt);
  transport.max_transfer_length = 0x10000;
  EXPECT_EQ(LimitRefusing(device, 0x10000), std::nullopt);
  transport.max_transfer_length = 0x8000;
  EXPECT_EQ(LimitRefusing(device, 0x10000), 0x8000u);

  // Each of the three calls asked the transport once for the limit of the same device path, and
  // none of them sent a request to the device.
  EXPECT_THAT(transport.limits_asked,
              ElementsAre("usbstor:/dev/sg2", "usbstor:/dev/sg2", "usbstor:/dev/sg2"));
  EXPECT_TRUE(transport.requests.empty());
}

// Checks only substrings, so the rest of each wording may change; a loader download and an
// identification read are worded differently but both carry the needed size and the adapter's
// maximum.
TEST(TransferTooLargeMessageTest, SaysWhatWasNeededWhatTheAdapterTakesAndWhatToDo) {
  const std::string loader = TransferTooLargeMessage(LargeRequest::kLoaderDownload, 65536, 32768);
  EXPECT_THAT(loader, HasSubstr("loader mode"));
  EXPECT_THAT(loader, HasSubstr("one request of 65536 bytes"));
  EXPECT_THAT(loader, HasSubstr("at most 32768 bytes"));
  EXPECT_THAT(loader, HasSubstr("Nothing was written"));

  const std::string identification =
      TransferTooLargeMessage(LargeRequest::kIdentificationRead, 65536, 61440);
  EXPECT_THAT(identification, HasSubstr("one read of 65536 bytes"));
  EXPECT_THAT(identification, HasSubstr("at most 61440 bytes"));
  EXPECT_THAT(identification, HasSubstr("cannot be recognised"));
}

}  // namespace
}  // namespace corvane::transfer_limit_test
