// What the watch keeps of the last request: how it ended, what moved, and why the device refused
// it, whether the platform fetched the sense data itself or a REQUEST SENSE did.

#include "device/request_watch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "case_name.h"
#include "device/bridge_commands.h"
#include "fake_transport.h"
#include "sim/simulated_transport.h"

namespace corvane::request_watch_test {
namespace {

// The "sim:" prefix is what marks a path as simulated, so the transport below answers it from the
// bridge attached under it.
constexpr const char* kPath = "sim:bridge";

struct SenseCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  // std::nullopt is the expected result whenever the bytes cannot yield a key, a code and a
  // qualifier.
  std::optional<SenseData> sense;
};

// Lets GoogleTest name each case by its label instead of printing its bytes.
void PrintTo(const SenseCase& c, std::ostream* os) { *os << c.name; }

class ParseSenseTest : public ::testing::TestWithParam<SenseCase> {};

TEST_P(ParseSenseTest, ReadsKeyCodeAndQualifierOfBothFormats) {
  EXPECT_EQ(ParseSense(GetParam().bytes), GetParam().sense);
}

// Fixed format keeps the key in the low nibble of byte 2 and the code and qualifier in bytes 12
// and 13; descriptor format keeps them in bytes 1 to 3. 0xE5 leaves key 0x05 once its three flag
// bits are dropped, and the 13-byte case ends at byte 12, so its qualifier is missing and nothing
// is returned.
INSTANTIATE_TEST_SUITE_P(
    Formats, ParseSenseTest,
    ::testing::Values(
        SenseCase{"FixedCurrent",
                  {0x70, 0, 0x0B, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x47, 0x03, 0, 0, 0, 0},
                  SenseData{0x0B, 0x47, 0x03}},
        // The valid bit and the filemark, end-of-medium and length bits are not the key.
        SenseCase{"FixedDeferredWithFlags",
                  {0xF1, 0, 0xE5, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0x00},
                  SenseData{0x05, 0x24, 0x00}},
        SenseCase{"Descriptor", {0x72, 0x06, 0x29, 0x00, 0, 0, 0, 0}, SenseData{0x06, 0x29, 0x00}},
        SenseCase{"FixedCutBeforeTheQualifier",
                  {0x70, 0, 0x0B, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x47},
                  std::nullopt},
        SenseCase{"NoSenseData", {}, std::nullopt},
        SenseCase{"UnknownResponseCode",
                  {0x7F, 0, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0},
                  std::nullopt}),
    CaseName);

// Members are built in declaration order and each uses the one before: the transport runs on the
// clock, the watch wraps the transport, and the device sends through the watch, so every request a
// test makes passes the watch.
class RequestWatchTest : public ::testing::Test {
 protected:
  ImmediateClock clock_;
  sim::SimulatedTransport transport_{clock_};
  RequestWatch watch_{transport_};
  Device device_{watch_, kPath};
};

TEST_F(RequestWatchTest, ARefusalCarriesTheSenseThatTheRequestSenseAfterItReturned) {
  sim::SimulatedBridge& bridge = transport_.Attach(kPath, sim::Ktb716State());
  bridge.InjectFault(sim::Fault{.command = sim::Command::kReadBuffer,
                                .kind = sim::FaultKind::kRefuse,
                                .sense_key = sim::kSenseKeyIllegalRequest,
                                .additional_sense_code = sim::kAscInvalidFieldInCdb});
  std::array<std::uint8_t, 4> descriptor{};
  ASSERT_FALSE(ReadBuffer(device_, 3, 0, 0, descriptor));

  // The device code follows the refusal with a REQUEST SENSE of its own; the watch must still
  // report the READ BUFFER, with status 2 (CHECK CONDITION) and the sense that the REQUEST SENSE
  // returned.
  ASSERT_TRUE(watch_.last());
  EXPECT_EQ(watch_.last()->operation_code, 0x3C) << "the READ BUFFER, not the REQUEST SENSE";
  EXPECT_EQ(watch_.last()->end, RequestEnd::kStatus);
  EXPECT_EQ(watch_.last()->scsi_status, 2);
  EXPECT_EQ(watch_.last()->sense, (SenseData{0x05, 0x24, 0x00}));
  // A READ BUFFER is no write, so the count of writes sent stays at zero.
  EXPECT_EQ(watch_.writes_sent(), 0u);
}

TEST_F(RequestWatchTest, ADeviceThatWentAwayIsReportedByTheRequestItFailedNotTheSenseAfterIt) {
  sim::SimulatedBridge& bridge = transport_.Attach(kPath, sim::Ktb716State());
  bridge.InjectFault(
      sim::Fault{.command = sim::Command::kWriteBuffer, .kind = sim::FaultKind::kDeviceGone});
  const std::array<std::uint8_t, 1024> piece{};
  ASSERT_FALSE(WriteBuffer(device_, 0, 0x0E, piece, 0));

  ASSERT_TRUE(watch_.last());
  EXPECT_EQ(watch_.last()->operation_code, 0x3B);
  EXPECT_EQ(watch_.last()->end, RequestEnd::kPlatform);
  EXPECT_EQ(watch_.last()->platform_error, sim::kDeviceGoneError);
  // The WRITE BUFFER went out before the platform call failed, so it counts as one write.
  EXPECT_EQ(watch_.writes_sent(), 1u);

  // A step that begins now finds the device gone at its first open.
  watch_.Forget();
  EXPECT_FALSE(WriteBuffer(device_, 0, 0x0E, piece, 1024));
  ASSERT_TRUE(watch_.last());
  // The device-gone fault left the bridge unplugged, so no handle opens and the count of writes
  // cannot grow.
  EXPECT_EQ(watch_.last()->end, RequestEnd::kNotOpened);
  EXPECT_EQ(watch_.writes_sent(), 1u) << "nothing reached the device";
}

TEST_F(RequestWatchTest, AGoodRequestThatMovedShortKeepsWhatMoved) {
  sim::SimulatedBridge& bridge = transport_.Attach(kPath, sim::Ktb716State());
  bridge.InjectFault(sim::Fault{
      .command = sim::Command::kReadFlash, .kind = sim::FaultKind::kShortTransfer, .bytes = 100});
  std::array<std::uint8_t, 512> block{};
  ReadFlash(device_, 0x11000, block);

  ASSERT_TRUE(watch_.last());
  EXPECT_EQ(watch_.last()->end, RequestEnd::kGood);
  // length is what the read asked for, 512 bytes, and moved is what the short transfer let
  // through, 100; the end stays kGood because the command itself succeeded.
  EXPECT_EQ(watch_.last()->length, 512u);
  EXPECT_EQ(watch_.last()->moved, 100u);
}

TEST(RequestWatchPlatformSenseTest, SenseThatThePlatformFetchedIsKept) {
  // SG_IO fetches the sense data with the CHECK CONDITION itself.
  testing::FakeTransport transport([](const ScsiRequest&) {
    // Every request, whatever its CDB, gets this answer with fixed-format sense already inside it:
    // key 0x02 in byte 2, code 0x04 and qualifier 0x01 in bytes 12 and 13.
    ScsiOutcome outcome{true, 0, 2, 0};
    outcome.sense = {0x70, 0, 0x02, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x04, 0x01};
    return outcome;
  });
  RequestWatch watch(transport);
  std::array<std::uint8_t, 16> probe{};
  EXPECT_FALSE(BridgeProbe(Device{watch, "/dev/sg3"}, probe));
  ASSERT_TRUE(watch.last());
  EXPECT_EQ(watch.last()->sense, (SenseData{0x02, 0x04, 0x01}));
}

}  // namespace
}  // namespace corvane::request_watch_test
