/*
 * Checks the guard that keeps sample firmware off real bridges. MayWriteFirmwareTo decides from
 * the path and the sample flag. IsFirmwareWriteCommand picks out the WRITE BUFFER and flash-write
 * CDBs. SampleFirmwareGuard wraps a transport and passes opens, limit questions and reads through
 * to it. When the firmware is a sample and the path is not simulated, it answers a firmware write
 * itself as a failed platform call, unless the wrapped transport is one the device overload of
 * MayWriteFirmwareTo accepts, such as a trace replayer. The fixture's tests read the fake inner
 * transport's request record to see which CDBs got past the guard.
 */
#include "update/sample_firmware_guard.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "device/bridge_commands.h"
#include "device/device.h"
#include "device/trace_replayer.h"
#include "fake_transport.h"

namespace corvane::sample_firmware_guard_test {
namespace {

// A path in the shape of a Windows USB storage interface path, standing for a real disk.
constexpr const char* kRealPath = R"(\\?\usbstor#disk&ven_corvane&prod_luma_ssd#0001#{53f56307})";
constexpr const char* kSimPath = "sim:ktb716";

struct PathCase {
  const char* label;
  const char* path;
  // Whether the image to be written is a sample; may_write is the verdict expected for it.
  bool firmware_is_sample;
  bool may_write;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.label; }

class MayWrite : public ::testing::TestWithParam<PathCase> {};

TEST_P(MayWrite, OnlyRealFirmwareOrTheSimulatedBridge) {
  const PathCase& c = GetParam();
  EXPECT_EQ(MayWriteFirmwareTo(c.path, c.firmware_is_sample), c.may_write);
}

// Only "sim:" at the very start lets a sample through: "/dev/sim:0" holds it further in and "SIM:"
// differs in case, so both are refused, while real firmware may go to any path.
INSTANTIATE_TEST_SUITE_P(
    Guard, MayWrite,
    ::testing::Values(PathCase{"SampleToSim", kSimPath, true, true},
                      PathCase{"SampleToWindowsDisk", kRealPath, true, false},
                      PathCase{"SampleToLinuxDisk", "/dev/sg2", true, false},
                      PathCase{"SampleToEmptyPath", "", true, false},
                      // Only the exact prefix marks a simulated bridge.
                      PathCase{"SampleToPathContainingSim", "/dev/sim:0", true, false},
                      PathCase{"SampleToUpperCaseSim", "SIM:ktb716", true, false},
                      PathCase{"RealToWindowsDisk", kRealPath, false, true},
                      PathCase{"RealToSim", kSimPath, false, true}),
    [](const auto& test) { return std::string(test.param.label); });

// Without the flag the verdict follows FirmwareIsSample() of this build: a real disk path is
// allowed exactly when the build carries real firmware, the simulated path either way.
TEST(MayWriteFirmwareTo, FollowsWhatTheBuildCarries) {
  EXPECT_EQ(MayWriteFirmwareTo("/dev/sg2"), !FirmwareIsSample());
  EXPECT_TRUE(MayWriteFirmwareTo(kSimPath));
}

struct CdbCase {
  const char* label;
  Cdb cdb;
  bool writes_firmware;
};

void PrintTo(const CdbCase& c, std::ostream* os) { *os << c.label; }

class FirmwareWriteCommand : public ::testing::TestWithParam<CdbCase> {};

TEST_P(FirmwareWriteCommand, IsRecognisedFromItsCdb) {
  EXPECT_EQ(IsFirmwareWriteCommand(GetParam().cdb.view()), GetParam().writes_firmware);
}

// Every WRITE BUFFER mode used here, activation with no data included, and every flash write, even
// one with no data, counts as a firmware write; reads, probes and INQUIRY do not.
INSTANTIATE_TEST_SUITE_P(
    Guard, FirmwareWriteCommand,
    ::testing::Values(CdbCase{"WriteBufferPiece", WriteBufferCdb(0x0E, 0, 1024, 1024), true},
                      CdbCase{"WriteBufferLoader", WriteBufferCdb(0x06, 0, 0, 0x10000), true},
                      CdbCase{"WriteBufferActivate", WriteBufferCdb(0x0F, 0, 0, 0), true},
                      CdbCase{"WriteFlashBlock", WriteFlashCdb(0x11000, 512, 1), true},
                      CdbCase{"WriteFlashNoData", WriteFlashCdb(0, 0, 3), true},
                      CdbCase{"ReadFlash", ReadFlashCdb(0x11000, 512), false},
                      CdbCase{"ReadBridgeMemory", ReadBridgeMemoryCdb(0xFDB1, 1), false},
                      CdbCase{"ReadBuffer", ReadBufferCdb(1, 0, 0, 1024), false},
                      CdbCase{"BridgeProbe", BridgeProbeCdb(), false},
                      CdbCase{"Inquiry", InquiryCdb(96), false}),
    [](const auto& test) { return std::string(test.param.label); });

// A CDB holding only the 0xDF opcode with zeros after it is not taken for a flash write, so the
// opcode alone does not decide.
TEST(FirmwareWriteCommand, ShortOrEmptyCdbsAreNoFlashWrite) {
  EXPECT_FALSE(IsFirmwareWriteCommand({}));
  const std::array<std::uint8_t, 10> short_df = {0xDF};
  EXPECT_FALSE(IsFirmwareWriteCommand(short_df));
}

class GuardedTransport : public ::testing::Test {
 protected:
  // True if any request the fake inner transport recorded began with opcode; empty CDBs are
  // skipped so that cdb[0] is never read on them.
  bool SentOpcode(std::uint8_t opcode) const {
    for (const auto& request : inner.requests) {
      if (!request.cdb.empty() && request.cdb[0] == opcode) return true;
    }
    return false;
  }

  testing::FakeTransport inner;
  // One zeroed 1024-byte piece, the data of the write tests.
  std::array<std::uint8_t, 1024> piece{};
};

// Even with sample firmware the limit question goes to the inner transport once, for the same
// path, and its answer comes back unchanged.
TEST_F(GuardedTransport, PassesTheAdapterLimitOn) {
  SampleFirmwareGuard guard(inner, /*firmware_is_sample=*/true);
  inner.max_transfer_length = 0x8000;
  EXPECT_EQ(guard.MaxTransferLength(kRealPath), 0x8000u);
  ASSERT_EQ(inner.limits_asked.size(), 1u);
  EXPECT_EQ(inner.limits_asked[0], kRealPath);
}

TEST_F(GuardedTransport, SampleFirmwareNeverReachesARealBridge) {
  SampleFirmwareGuard guard(inner, /*firmware_is_sample=*/true);
  const Device device{guard, kRealPath};

  // Both kinds the guard knows as firmware writes are tried, 0x3B (WRITE BUFFER) and 0xDF (the
  // flash write); neither may show up in the inner record, and refused() must turn true.
  EXPECT_FALSE(WriteBuffer(device, 0, 0x0E, piece, 0));
  EXPECT_FALSE(WriteFlash(device, 0x11000, std::span(piece).first(512), 1));
  EXPECT_FALSE(WriteFlash(device, 0, {}, 3));

  EXPECT_TRUE(guard.refused());
  EXPECT_FALSE(SentOpcode(0x3B));
  EXPECT_FALSE(SentOpcode(0xDF));
}

TEST_F(GuardedTransport, RefusedCommandReportsTheGuardsError) {
  SampleFirmwareGuard guard(inner, /*firmware_is_sample=*/true);
  // Opening passes through; the guard stops the write only when it is sent on the handle.
  const auto handle = guard.Open(kRealPath, OpenMode::kExclusive);
  ASSERT_NE(handle, nullptr);
  const Cdb cdb = WriteBufferCdb(0x0E, 0, 0, 1024);

  // The refusal looks like a failed platform call, not a device status: call_ok false, the guard's
  // own error code and no bytes moved.
  const ScsiOutcome outcome = handle->Send({cdb.view(), DataDirection::kOut, piece, 50});

  EXPECT_FALSE(outcome.call_ok);
  EXPECT_EQ(outcome.last_error, kSampleFirmwareRefusedError);
  EXPECT_EQ(outcome.bytes_moved, 0u);
}

TEST_F(GuardedTransport, ReadsPassToARealBridge) {
  SampleFirmwareGuard guard(inner, /*firmware_is_sample=*/true);
  const Device device{guard, kRealPath};
  std::array<std::uint8_t, 512> block{};

  // Reads are no firmware writes, so both reach the inner transport under the real path and
  // nothing is refused.
  EXPECT_TRUE(ReadFlash(device, 0x11000, block));
  EXPECT_TRUE(ReadBuffer(device, 3, 0, 0, std::span(block).first(4)));

  EXPECT_FALSE(guard.refused());
  ASSERT_EQ(inner.requests.size(), 2u);
  EXPECT_EQ(inner.requests[0].path, kRealPath);
}

TEST_F(GuardedTransport, SampleFirmwareReachesTheSimulatedBridge) {
  SampleFirmwareGuard guard(inner, /*firmware_is_sample=*/true);
  const Device device{guard, kSimPath};

  // The simulated path lets sample firmware through, so both opcodes reach the inner transport.
  EXPECT_TRUE(WriteBuffer(device, 0, 0x0E, piece, 0));
  EXPECT_TRUE(WriteFlash(device, 0x11000, std::span(piece).first(512), 1));

  EXPECT_FALSE(guard.refused());
  EXPECT_TRUE(SentOpcode(0x3B));
  EXPECT_TRUE(SentOpcode(0xDF));
}

TEST_F(GuardedTransport, RealFirmwareReachesARealBridge) {
  SampleFirmwareGuard guard(inner, /*firmware_is_sample=*/false);
  const Device device{guard, kRealPath};

  EXPECT_TRUE(WriteBuffer(device, 0, 0x0E, piece, 0));

  EXPECT_FALSE(guard.refused());
  EXPECT_TRUE(SentOpcode(0x3B));
}

TEST_F(GuardedTransport, SampleFirmwareReachesATransportThatReachesNoHardware) {
  // A replayed trace answers from its recording whatever paths it names.
  std::istringstream trace(
      R"({"path":"usbstor:/dev/sg2","dir":"out","cdb":"3b0e0000000000000400","len":4,)"
      R"("timeout":50,"data":"01020304","ok":true,"status":0,"moved":4})");
  std::vector<TraceRecord> records;
  std::string error;
  ASSERT_TRUE(ReadTrace(trace, records, error)) << error;
  TraceReplayer replayer(std::move(records));
  SampleFirmwareGuard guard(replayer, /*firmware_is_sample=*/true);
  const Device device{guard, "usbstor:/dev/sg2"};
  const std::array<std::uint8_t, 4> data = {1, 2, 3, 4};

  // The device overload looks at the transport as well as the path: the same path is allowed over
  // the replayer but refused over the fake inner transport.
  EXPECT_TRUE(MayWriteFirmwareTo(device, /*firmware_is_sample=*/true));
  EXPECT_FALSE(MayWriteFirmwareTo(Device{inner, "usbstor:/dev/sg2"}, true));
  EXPECT_TRUE(WriteBuffer(device, 0, 0x0E, data, 0));
  EXPECT_FALSE(guard.refused());
  // remaining() at zero shows that the one recorded request was matched and used up by the write.
  EXPECT_EQ(replayer.remaining(), 0u);
}

TEST_F(GuardedTransport, UnopenablePathStaysUnopenable) {
  inner.refuse_open(kRealPath);
  SampleFirmwareGuard guard(inner, /*firmware_is_sample=*/true);
  // When the inner transport cannot open a path, the guard gives no handle for it either.
  EXPECT_EQ(guard.Open(kRealPath, OpenMode::kShared), nullptr);
}

}  // namespace
}  // namespace corvane::sample_firmware_guard_test
