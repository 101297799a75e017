#include "sim/usb_enclosure.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "case_name.h"
#include "device/bridge_commands.h"
#include "sim/enclosure_control.h"
#include "sim/simulated_firmware.h"
#include "update/firmware_images.h"
#include "update/firmware_layout.h"
#include "update/sample_firmware.h"

namespace corvane::sim {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

using Bytes = std::vector<std::uint8_t>;

struct BotResult {
  Bytes data;  // what came in during the data phase
  std::optional<Bytes> csw;
};

// An outdated KTB716 enclosure, driven the way a host's usb-storage driver drives it.
class UsbEnclosureTest : public ::testing::Test {
 protected:
  // One command: CBW, data out or data in, CSW.
  BotResult Run(std::span<const std::uint8_t> cdb, bool data_in, std::uint32_t length,
                const Bytes& out = {}) {
    Bytes cbw = {0x55, 0x53, 0x42, 0x43};
    for (const std::uint32_t field : {++tag_, length}) {
      for (int i = 0; i < 4; ++i) cbw.push_back(static_cast<std::uint8_t>(field >> (8 * i)));
    }
    cbw.push_back(data_in ? 0x80 : 0x00);
    cbw.push_back(0);
    cbw.push_back(static_cast<std::uint8_t>(cdb.size()));
    cbw.insert(cbw.end(), cdb.begin(), cdb.end());
    cbw.resize(kCbwSize, 0);
    EXPECT_EQ(enclosure.BulkOut(cbw).accepted, kCbwSize);
    BotResult result;
    if (!data_in && length > 0) {
      EXPECT_EQ(enclosure.BulkOut(out).accepted, out.size());
    } else if (data_in && length > 0) {
      std::optional<BulkInReply> reply = enclosure.BulkIn(length);
      if (!reply) return result;
      result.data = reply->data;
    }
    if (std::optional<BulkInReply> status = enclosure.BulkIn(kBulkMaxPacket)) {
      result.csw = status->data;
    }
    return result;
  }

  Bytes Csw(std::uint32_t residue, CswStatus status) const {
    const auto csw = BuildCsw(tag_, residue, status);
    return Bytes(csw.begin(), csw.end());
  }

  std::array<std::uint8_t, 16> Probe() {
    const BotResult result = Run(BridgeProbeCdb().view(), true, 16);
    std::array<std::uint8_t, 16> probe{};
    std::copy_n(result.data.begin(), std::min<std::size_t>(16, result.data.size()), probe.begin());
    return probe;
  }

  Bytes Version() {
    const auto probe = Probe();
    return Bytes(probe.begin() + kProbeFirmwareVersionOffset, probe.end());
  }

  // Sends `pieces` pieces of the new firmware's program, from offset 0.
  void SendPieces(std::uint32_t pieces) {
    const Bytes image = BuildSampleImage(kNvmeFirmwareName);
    for (std::uint32_t piece = 0; piece < pieces; ++piece) {
      const auto data = std::span(image).subspan(std::size_t{piece} * 1024, 1024);
      const BotResult result =
          Run(WriteBufferCdb(kWriteBufferModeDownloadDeferred, 0, piece * 1024, 1024).view(), false,
              1024, Bytes(data.begin(), data.end()));
      ASSERT_EQ(result.csw, Csw(0, CswStatus::kPassed)) << "piece " << piece;
    }
  }

  ImmediateClock clock;
  SimulatedBridge bridge{Ktb716WithImage(kOlderNvmeFirmwareName)};
  UsbEnclosure enclosure{bridge, clock};

 private:
  std::uint32_t tag_ = 0;
};

TEST_F(UsbEnclosureTest, InquiryOfTheKernelIsTheBridgesAndEndsWithAPassedCsw) {
  const BotResult result = Run(Bytes{0x12, 0, 0, 0, 36, 0}, true, 36);
  ASSERT_EQ(result.data.size(), 36u);
  EXPECT_EQ(std::string(result.data.begin() + 8, result.data.begin() + 16), "CORVANE ");
  EXPECT_EQ(result.csw, Csw(0, CswStatus::kPassed));
}

TEST_F(UsbEnclosureTest, ABridgeAnswerShorterThanAskedEndsShortWithTheResidue) {
  const BotResult result = Run(BridgeProbeCdb().view(), true, 64);
  EXPECT_EQ(result.data.size(), 16u);
  EXPECT_EQ(result.csw, Csw(48, CswStatus::kPassed));
}

TEST_F(UsbEnclosureTest, ARefusedDiskCommandFailsAndLeavesItsSenseForRequestSense) {
  const Bytes read_past_end = {0x28, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 1, 0};
  const BotResult read = Run(read_past_end, true, 512);
  EXPECT_TRUE(read.data.empty()) << "nothing moves: an empty packet ends the data phase";
  EXPECT_EQ(read.csw, Csw(512, CswStatus::kFailed));

  const BotResult sense = Run(Bytes{0x03, 0, 0, 0, 18, 0}, true, 18);
  ASSERT_EQ(sense.data.size(), 18u);
  EXPECT_EQ(sense.data[2], kSenseKeyIllegalRequest);
  EXPECT_EQ(sense.data[12], kAscAddressOutOfRange);
}

TEST_F(UsbEnclosureTest, PendingSenseDataDoesNotOutlastAReplug) {
  Run(Bytes{0x28, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 1, 0}, true, 512);
  enclosure.Unplug();
  enclosure.PlugIn();
  const BotResult sense = Run(Bytes{0x03, 0, 0, 0, 18, 0}, true, 18);
  ASSERT_EQ(sense.data.size(), 18u);
  EXPECT_EQ(sense.data[2], kSenseKeyNoSense);
  EXPECT_EQ(sense.data[12], 0);
}

TEST_F(UsbEnclosureTest, AWriteSplitOverPacketsLandsOnTheDisk) {
  const Bytes cbw_cdb = {0x2A, 0, 0, 0, 0, 5, 0, 0, 2, 0};  // 2 blocks at block 5
  Bytes data(1024);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  Bytes cbw = {0x55, 0x53, 0x42, 0x43, 1, 0, 0, 0, 0x00, 0x04, 0, 0, 0x00, 0, 10};
  cbw.insert(cbw.end(), cbw_cdb.begin(), cbw_cdb.end());
  cbw.resize(kCbwSize, 0);
  ASSERT_EQ(enclosure.BulkOut(cbw).accepted, kCbwSize);
  EXPECT_FALSE(enclosure.BulkIn(13).has_value()) << "no CSW before the data";
  EXPECT_EQ(enclosure.BulkOut(std::span(data).first(512)).accepted, 512u);
  EXPECT_EQ(enclosure.BulkOut(std::span(data).subspan(512)).accepted, 512u);
  const auto csw = BuildCsw(1, 0, CswStatus::kPassed);
  EXPECT_THAT(enclosure.BulkIn(13)->data, ElementsAreArray(csw));
  EXPECT_THAT(enclosure.disk().store().subspan(5 * 512, 1024), ElementsAreArray(data));
}

TEST_F(UsbEnclosureTest, AnInvalidCbwHaltsBothPipesUntilResetRecovery) {
  ASSERT_EQ(enclosure.BulkOut(Bytes(30, 0)).accepted, 30u);
  EXPECT_TRUE(enclosure.BulkIn(13)->stall);
  EXPECT_TRUE(enclosure.BulkOut(Bytes(31, 0)).stall);

  const ControlSetup clear_in{0x02, 1, 0, kBulkInEndpoint, 0};
  const ControlSetup clear_out{0x02, 1, 0, kBulkOutEndpoint, 0};
  enclosure.Control(clear_in);
  EXPECT_TRUE(enclosure.BulkIn(13)->stall) << "clearing the halt alone does not end it";

  EXPECT_FALSE(enclosure.Control({0x21, UsbEnclosure::kMassStorageReset, 0, 0, 0}).stall);
  enclosure.Control(clear_in);
  enclosure.Control(clear_out);
  const BotResult ready = Run(Bytes{0x00, 0, 0, 0, 0, 0}, false, 0);
  EXPECT_EQ(ready.csw, Csw(0, CswStatus::kPassed));
}

TEST_F(UsbEnclosureTest, ReplugRunsWhatTheFlashHoldsNow) {
  EXPECT_THAT(Version(), ElementsAre(0, 2, 0, 8));
  SendPieces(kNvmeProgramLength / 1024);
  EXPECT_THAT(Version(), ElementsAre(0, 2, 0, 8))
      << "the new firmware does not run before the power goes";
  EXPECT_EQ(enclosure.counts().firmware_pieces, 65u);

  enclosure.Unplug();
  EXPECT_FALSE(enclosure.present());
  enclosure.PlugIn();
  const auto probe = Probe();
  EXPECT_EQ(probe[kProbeLoaderModeByte], 1);
  EXPECT_THAT(std::span(probe).subspan(12), ElementsAre(0, 2, 1, 2));
}

TEST_F(UsbEnclosureTest, UnplugAfterPiecesPullsTheCableAtTheNextPieceAndLeavesLoaderMode) {
  enclosure.UnplugAfterPieces(20);
  SendPieces(20);
  ASSERT_TRUE(enclosure.present());

  const Bytes piece(1024, 0);
  const BotResult result =
      Run(WriteBufferCdb(kWriteBufferModeDownloadDeferred, 0, 20 * 1024, 1024).view(), false, 1024,
          piece);
  EXPECT_FALSE(enclosure.present());
  EXPECT_FALSE(result.csw.has_value()) << "the command of the struck piece never ends";
  EXPECT_EQ(enclosure.counts().firmware_pieces, 20u);

  enclosure.PlugIn();
  EXPECT_EQ(Probe()[kProbeLoaderModeByte], 0) << "half a firmware does not run";
  EXPECT_EQ(enclosure.bridge().state().runner, FirmwareRunner::kRom);
}

TEST_F(UsbEnclosureTest, DescriptorsNameTheBridgesUsbIdentity) {
  const ControlReply device = enclosure.Control({0x80, 6, 0x0100, 0, 64});
  ASSERT_FALSE(device.stall);
  ASSERT_EQ(device.data.size(), 18u);
  EXPECT_THAT(std::span(device.data).subspan(8, 4), ElementsAre(0x2D, 0x15, 0x16, 0x07));

  const ControlReply configuration = enclosure.Control({0x80, 6, 0x0200, 0, 9});
  EXPECT_THAT(configuration.data, ElementsAre(9, 2, 32, 0, 1, 1, 0, 0x80, 250))
      << "cut to the 9 bytes asked, with the whole length in wTotalLength";

  const ControlReply product = enclosure.Control({0x80, 6, 0x0302, 0x0409, 255});
  ASSERT_FALSE(product.stall);
  std::string text;
  for (std::size_t i = 2; i < product.data.size(); i += 2)
    text.push_back(static_cast<char>(product.data[i]));
  EXPECT_EQ(text, "LUMA NVMe SSD");
  EXPECT_EQ(product.data[0], product.data.size());

  EXPECT_TRUE(enclosure.Control({0x80, 6, 0x0304, 0x0409, 255}).stall);
  EXPECT_THAT(enclosure.Control({0xA1, UsbEnclosure::kGetMaxLun, 0, 0, 1}).data, ElementsAre(0));
}

struct ControlLineCase {
  const char* name;
  const char* line;
  std::optional<ControlCommand::Kind> kind;
  std::uint32_t pieces;
  const char* scenario;
};

void PrintTo(const ControlLineCase& c, std::ostream* os) { *os << c.name; }

class ParseControlCommandTest : public ::testing::TestWithParam<ControlLineCase> {};

TEST_P(ParseControlCommandTest, ReadsTheLine) {
  const std::optional<ControlCommand> command = ParseControlCommand(GetParam().line);
  ASSERT_EQ(command.has_value(), GetParam().kind.has_value());
  if (!command) return;
  EXPECT_EQ(command->kind, *GetParam().kind);
  EXPECT_EQ(command->pieces, GetParam().pieces);
  EXPECT_EQ(command->scenario, GetParam().scenario);
}

using Kind = ControlCommand::Kind;
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseControlCommandTest,
    ::testing::Values(
        ControlLineCase{"Replug", "replug\r\n", Kind::kReplug, 0, ""},
        ControlLineCase{"Status", "  status ", Kind::kStatus, 0, ""},
        ControlLineCase{"UnplugAfter", "unplug-after-pieces 20", Kind::kUnplugAfterPieces, 20, ""},
        ControlLineCase{"Enclosure", "enclosure sata-outdated", Kind::kEnclosure, 0,
                        "sata-outdated"},
        ControlLineCase{"NegativePieces", "unplug-after-pieces -1", std::nullopt, 0, ""},
        ControlLineCase{"PiecesWithText", "unplug-after-pieces 2x", std::nullopt, 0, ""},
        ControlLineCase{"PiecesMissing", "unplug-after-pieces", std::nullopt, 0, ""},
        ControlLineCase{"ExtraWord", "replug now", std::nullopt, 0, ""},
        ControlLineCase{"Unknown", "reboot", std::nullopt, 0, ""},
        ControlLineCase{"Empty", "", std::nullopt, 0, ""}),
    CaseName);

TEST_F(UsbEnclosureTest, StatusLineTellsWhatRunsAndWhatWasSeen) {
  Probe();
  EXPECT_EQ(StatusLine(enclosure),
            "ok present=1 runs=firmware version=0.2.0.8 commands=1 bridge-commands=1 pieces=0");
}

}  // namespace
}  // namespace corvane::sim
