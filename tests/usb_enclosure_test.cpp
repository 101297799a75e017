/*
 * Drives a simulated USB enclosure built around a simulated KTB716 bridge, the way host drivers
 * drive it, over bulk-only transport and over UAS. UsbEnclosureTest::Run sends one CBW, sends the
 * data out or reads the data in, then reads the CSW. Each command gets a fresh tag, and Csw builds
 * the expected status from that tag, so Csw has to be called after the Run it checks.
 * UasEnclosureTest::RunTask queues a task's status and data transfers on the tag's streams before
 * it sends the command IU, then sorts the completions by transfer id. Descriptors, resets, fault
 * injection (dropped commands, unplugging after pieces or at a picked command) and the parser for
 * the control lines that set these faults are tested alongside.
 */
#include "sim/usb_enclosure.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "case_name.h"
#include "device/bridge_commands.h"
#include "sim/enclosure_control.h"
#include "sim/simulated_firmware.h"
#include "update/firmware_images.h"
#include "update/firmware_layout.h"
#include "update/sample_firmware.h"

namespace corvane::sim::usb_enclosure_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

using Bytes = std::vector<std::uint8_t>;

// data is empty both when the data phase moved nothing and when it never happened; csw is absent
// when no status came back, as for a dropped or struck command.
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
    // The CBW holds the signature, the tag and transfer length little-endian, the direction flag,
    // LUN 0, the CDB length and the CDB, zero-padded to kCbwSize. tag_ rises before it is used, so
    // the first command carries tag 1.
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
    // Data out goes as a single packet, and all of it has to be accepted.
    if (!data_in && length > 0) {
      EXPECT_EQ(enclosure.BulkOut(out).accepted, out.size());
    } else if (data_in && length > 0) {
      // When the data-in read gets no reply, the command returns at once without reading a CSW.
      std::optional<BulkInReply> reply = enclosure.BulkIn(length);
      if (!reply) return result;
      result.data = reply->data;
    }
    // The CSW is read with a full-packet request; if nothing comes, csw stays empty.
    if (std::optional<BulkInReply> status = enclosure.BulkIn(kBulkMaxPacket)) {
      result.csw = status->data;
    }
    return result;
  }

  // Builds the CSW expected for the most recent command, because it uses the current tag_. The
  // residue is the length asked minus what moved: 64 asked and 16 sent gives 48.
  Bytes Csw(std::uint32_t residue, CswStatus status) const {
    const auto csw = BuildCsw(tag_, residue, status);
    return Bytes(csw.begin(), csw.end());
  }

  // Asks for the 16-byte probe answer; a shorter or missing answer leaves the remaining bytes
  // zero.
  std::array<std::uint8_t, 16> Probe() {
    const BotResult result = Run(BridgeProbeCdb().view(), true, 16);
    std::array<std::uint8_t, 16> probe{};
    std::copy_n(result.data.begin(), std::min<std::size_t>(16, result.data.size()), probe.begin());
    return probe;
  }

  // The version is the probe bytes from kProbeFirmwareVersionOffset to the end, and the checks
  // expect four of them.
  Bytes Version() {
    const auto probe = Probe();
    return Bytes(probe.begin() + kProbeFirmwareVersionOffset, probe.end());
  }

  // Sends `pieces` pieces of the new firmware's program, from offset 0.
  void SendPieces(std::uint32_t pieces) {
    // Piece n carries image bytes n*1024 to n*1024+1023, written at buffer offset n*1024 in
    // deferred download mode, and each piece has to pass with residue 0.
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
  // The bridge starts on the older NVMe firmware, which the version checks see as 0.2.0.8.
  SimulatedBridge bridge{Ktb716WithImage(kOlderNvmeFirmwareName)};
  UsbEnclosure enclosure{bridge, clock};

 private:
  // The tag of the last CBW sent; Csw depends on it.
  std::uint32_t tag_ = 0;
};

TEST_F(UsbEnclosureTest, InquiryOfTheKernelIsTheBridgesAndEndsWithAPassedCsw) {
  const BotResult result = Run(Bytes{0x12, 0, 0, 0, 36, 0}, true, 36);
  ASSERT_EQ(result.data.size(), 36u);
  // Bytes 8 to 15 of standard INQUIRY data are the vendor field, padded with a space.
  EXPECT_EQ(std::string(result.data.begin() + 8, result.data.begin() + 16), "CORVANE ");
  EXPECT_EQ(result.csw, Csw(0, CswStatus::kPassed));
}

TEST_F(UsbEnclosureTest, ABridgeAnswerShorterThanAskedEndsShortWithTheResidue) {
  const BotResult result = Run(BridgeProbeCdb().view(), true, 64);
  EXPECT_EQ(result.data.size(), 16u);
  // The residue is 64 asked minus 16 sent, which is 48, and the status still passes.
  EXPECT_EQ(result.csw, Csw(48, CswStatus::kPassed));
}

TEST_F(UsbEnclosureTest, ARefusedDiskCommandFailsAndLeavesItsSenseForRequestSense) {
  const Bytes read_past_end = {0x28, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 1, 0};
  // A ten-byte READ whose address lies past the end of the disk.
  const BotResult read = Run(read_past_end, true, 512);
  EXPECT_TRUE(read.data.empty()) << "nothing moves: an empty packet ends the data phase";
  // The residue is the whole 512, because nothing moved.
  EXPECT_EQ(read.csw, Csw(512, CswStatus::kFailed));

  // REQUEST SENSE then returns the stored sense, with the key at byte 2 and the additional sense
  // code at byte 12.
  const BotResult sense = Run(Bytes{0x03, 0, 0, 0, 18, 0}, true, 18);
  ASSERT_EQ(sense.data.size(), 18u);
  EXPECT_EQ(sense.data[2], kSenseKeyIllegalRequest);
  EXPECT_EQ(sense.data[12], kAscAddressOutOfRange);
}

TEST_F(UsbEnclosureTest, PendingSenseDataDoesNotOutlastAReplug) {
  Run(Bytes{0x28, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 1, 0}, true, 512);
  // Unplugging and plugging in again clears the sense the failed read left, so REQUEST SENSE
  // reports no sense.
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
  // A CBW built by hand with tag 1, the tag the final CSW carries, announcing 1024 bytes out for a
  // ten-byte WRITE.
  Bytes cbw = {0x55, 0x53, 0x42, 0x43, 1, 0, 0, 0, 0x00, 0x04, 0, 0, 0x00, 0, 10};
  cbw.insert(cbw.end(), cbw_cdb.begin(), cbw_cdb.end());
  cbw.resize(kCbwSize, 0);
  ASSERT_EQ(enclosure.BulkOut(cbw).accepted, kCbwSize);
  // While data is still owed, a bulk-in read gets no reply.
  EXPECT_FALSE(enclosure.BulkIn(13).has_value()) << "no CSW before the data";
  // The data arrives in two 512-byte packets. Only after the second one does the CSW come, and the
  // blocks land at byte 5 * 512 = 2560.
  EXPECT_EQ(enclosure.BulkOut(std::span(data).first(512)).accepted, 512u);
  EXPECT_EQ(enclosure.BulkOut(std::span(data).subspan(512)).accepted, 512u);
  const auto csw = BuildCsw(1, 0, CswStatus::kPassed);
  EXPECT_THAT(enclosure.BulkIn(13)->data, ElementsAreArray(csw));
  EXPECT_THAT(enclosure.disk().store().subspan(5 * 512, 1024), ElementsAreArray(data));
}

TEST_F(UsbEnclosureTest, AnInvalidCbwHaltsBothPipesUntilResetRecovery) {
  // Thirty bytes is not a valid CBW, so both bulk pipes halt, and the next bulk-in and bulk-out
  // are each answered with a stall.
  ASSERT_EQ(enclosure.BulkOut(Bytes(30, 0)).accepted, 30u);
  EXPECT_TRUE(enclosure.BulkIn(13)->stall);
  EXPECT_TRUE(enclosure.BulkOut(Bytes(31, 0)).stall);

  // CLEAR_FEATURE requests for the halt on each bulk endpoint.
  const ControlSetup clear_in{0x02, 1, 0, kBulkInEndpoint, 0};
  const ControlSetup clear_out{0x02, 1, 0, kBulkOutEndpoint, 0};
  enclosure.Control(clear_in);
  EXPECT_TRUE(enclosure.BulkIn(13)->stall) << "clearing the halt alone does not end it";

  // Recovery needs the class reset first, then both halts cleared. After that, a six-byte all-zero
  // command with no data passes.
  EXPECT_FALSE(enclosure.Control({0x21, UsbEnclosure::kMassStorageReset, 0, 0, 0}).stall);
  enclosure.Control(clear_in);
  enclosure.Control(clear_out);
  const BotResult ready = Run(Bytes{0x00, 0, 0, 0, 0, 0}, false, 0);
  EXPECT_EQ(ready.csw, Csw(0, CswStatus::kPassed));
}

TEST_F(UsbEnclosureTest, ReplugRunsWhatTheFlashHoldsNow) {
  EXPECT_THAT(Version(), ElementsAre(0, 2, 0, 8));
  // Sends the whole program in 1024-byte pieces; the count shows it is 65 pieces.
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
  // Arms the cut: pieces 0 to 19 pass, and the 21st, at offset 20 * 1024, pulls the cable before
  // the bridge counts it.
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

  // With only part of the program written, the bridge runs its ROM after the plug-in.
  enclosure.PlugIn();
  EXPECT_EQ(Probe()[kProbeLoaderModeByte], 0) << "half a firmware does not run";
  EXPECT_EQ(enclosure.bridge().state().runner, FirmwareRunner::kRom);
}

TEST_F(UsbEnclosureTest, DescriptorsNameTheBridgesUsbIdentity) {
  // GET_DESCRIPTOR requests. The device descriptor is 18 bytes, and its bytes 8 to 11 hold the
  // vendor and product IDs; the configuration is then asked for with a length of 9 bytes.
  const ControlReply device = enclosure.Control({0x80, 6, 0x0100, 0, 64});
  ASSERT_FALSE(device.stall);
  ASSERT_EQ(device.data.size(), 18u);
  EXPECT_THAT(std::span(device.data).subspan(8, 4), ElementsAre(0x2D, 0x15, 0x16, 0x07));

  const ControlReply configuration = enclosure.Control({0x80, 6, 0x0200, 0, 9});
  EXPECT_THAT(configuration.data, ElementsAre(9, 2, 32, 0, 1, 1, 0, 0x80, 250))
      << "cut to the 9 bytes asked, with the whole length in wTotalLength";

  const ControlReply product = enclosure.Control({0x80, 6, 0x0302, 0x0409, 255});
  ASSERT_FALSE(product.stall);
  // The product string is UTF-16LE after a two-byte header, so taking every other byte from byte 2
  // reads its text; byte 0 holds the whole length.
  std::string text;
  for (std::size_t i = 2; i < product.data.size(); i += 2)
    text.push_back(static_cast<char>(product.data[i]));
  EXPECT_EQ(text, "LUMA NVMe SSD");
  EXPECT_EQ(product.data[0], product.data.size());

  // String index 4 does not exist, so asking for it stalls; Get Max LUN answers 0.
  EXPECT_TRUE(enclosure.Control({0x80, 6, 0x0304, 0x0409, 255}).stall);
  EXPECT_THAT(enclosure.Control({0xA1, UsbEnclosure::kGetMaxLun, 0, 0, 1}).data, ElementsAre(0));
}

struct ControlLineCase {
  const char* name;
  const char* line;
  // kind is nullopt where the line has to be refused. The fields after scenario default to the
  // values a parsed command holds when the line does not set them.
  std::optional<ControlCommand::Kind> kind;
  std::uint32_t pieces;
  const char* scenario;
  UsbSpeed speed = UsbSpeed::kHigh;
  Command command = Command::kUnknown;
  // The count that follows the kind or selector word in drop-command and unplug-at lines.
  std::uint32_t skip = 0;
  CommandSelector selector = {};
};

void PrintTo(const ControlLineCase& c, std::ostream* os) { *os << c.name; }

class ParseControlCommandTest : public ::testing::TestWithParam<ControlLineCase> {};

TEST_P(ParseControlCommandTest, ReadsTheLine) {
  const std::optional<ControlCommand> command = ParseControlCommand(GetParam().line);
  ASSERT_EQ(command.has_value(), GetParam().kind.has_value());
  // A refused line ends the case; only a parsed command has its fields compared.
  if (!command) return;
  EXPECT_EQ(command->kind, *GetParam().kind);
  EXPECT_EQ(command->pieces, GetParam().pieces);
  EXPECT_EQ(command->scenario, GetParam().scenario);
  EXPECT_EQ(command->speed, GetParam().speed);
  EXPECT_EQ(command->command, GetParam().command);
  EXPECT_EQ(command->skip, GetParam().skip);
  EXPECT_EQ(command->selector, GetParam().selector);
}

using Kind = ControlCommand::Kind;
// Leading and trailing white space and a CRLF are accepted. A count has to be a plain non-negative
// number with nothing after it, and an extra word refuses the line. port takes only usb2 or usb3.
// drop-command and unplug-at take a known name and an optional count.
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
        ControlLineCase{"Empty", "", std::nullopt, 0, ""},
        ControlLineCase{"PortUsb3", "port usb3", Kind::kPort, 0, "", UsbSpeed::kSuper},
        ControlLineCase{"PortUsb2", "port usb2", Kind::kPort, 0, "", UsbSpeed::kHigh},
        ControlLineCase{"PortOfNoKind", "port usb4", std::nullopt, 0, ""},
        ControlLineCase{"PortMissing", "port", std::nullopt, 0, ""},
        ControlLineCase{"DropNext", "drop-command read-buffer", Kind::kDropCommand, 0, "",
                        UsbSpeed::kHigh, Command::kReadBuffer, 0},
        ControlLineCase{"DropAfterTwo", "drop-command write-buffer 2", Kind::kDropCommand, 0, "",
                        UsbSpeed::kHigh, Command::kWriteBuffer, 2},
        ControlLineCase{"DropOfNoKind", "drop-command format-unit", std::nullopt, 0, ""},
        ControlLineCase{"DropBadCount", "drop-command probe two", std::nullopt, 0, ""},
        ControlLineCase{"DropExtraWord", "drop-command probe 1 2", std::nullopt, 0, ""},
        ControlLineCase{"UnplugAtAKind", "unplug-at write-flash", Kind::kUnplugAt, 0, "",
                        UsbSpeed::kHigh, Command::kUnknown, 0,
                        CommandSelector{Command::kWriteFlash, CommandSelector::Part::kWholeKind}},
        ControlLineCase{
            "UnplugAtAReadBackPiece", "unplug-at read-back-piece 32", Kind::kUnplugAt, 0, "",
            UsbSpeed::kHigh, Command::kUnknown, 32,
            CommandSelector{Command::kReadBuffer, CommandSelector::Part::kReadBackPiece}},
        ControlLineCase{
            "UnplugAtAFirmwarePiece", "unplug-at firmware-piece 1", Kind::kUnplugAt, 0, "",
            UsbSpeed::kHigh, Command::kUnknown, 1,
            CommandSelector{Command::kWriteBuffer, CommandSelector::Part::kFirmwarePiece}},
        ControlLineCase{"UnplugAtNothing", "unplug-at", std::nullopt, 0, ""},
        ControlLineCase{"UnplugAtNoKind", "unplug-at read-piece", std::nullopt, 0, ""},
        ControlLineCase{"UnplugAtBadCount", "unplug-at write-flash -2", std::nullopt, 0, ""}),
    CaseName);

TEST(CommandNameTest, EveryKindHasItsOwnNameAndIsFoundByIt) {
  std::set<std::string_view> names;
  // Walks every enum value below kUnknown. Any kind added there needs a unique, non-empty name
  // that CommandNamed maps back to it.
  for (int kind = 0; kind < static_cast<int>(Command::kUnknown); ++kind) {
    const auto command = static_cast<Command>(kind);
    const std::string_view name = CommandName(command);
    EXPECT_FALSE(name.empty()) << "kind " << kind;
    EXPECT_TRUE(names.insert(name).second) << name << " names two kinds";
    EXPECT_EQ(CommandNamed(name), command) << name;
  }
  // An empty name matches no kind.
  EXPECT_EQ(CommandNamed(""), std::nullopt);
}

TEST(SelectorNameTest, EverySelectorIsFoundByItsName) {
  using Part = CommandSelector::Part;
  // The three selectors the control lines can name have to survive a round trip through their
  // names.
  for (const CommandSelector selector :
       {CommandSelector{Command::kWriteFlash, Part::kWholeKind},
        CommandSelector{Command::kWriteBuffer, Part::kFirmwarePiece},
        CommandSelector{Command::kReadBuffer, Part::kReadBackPiece}}) {
    EXPECT_EQ(SelectorNamed(SelectorName(selector)), selector) << SelectorName(selector);
  }
}

TEST(SelectsTest, APieceSelectorPicksOnlyItsPartOfTheDownload) {
  using Part = CommandSelector::Part;
  const CommandSelector read_back{Command::kReadBuffer, Part::kReadBackPiece};
  const CommandSelector firmware{Command::kWriteBuffer, Part::kFirmwarePiece};
  // A read-back piece is a data-mode READ BUFFER of buffer 0; descriptor mode and buffer 1 do not
  // count as one.
  EXPECT_TRUE(Selects(read_back, ReadBufferCdb(kReadBufferModeData, 0, 0x400, 1024).view()));
  EXPECT_FALSE(Selects(read_back, ReadBufferCdb(kReadBufferModeDescriptor, 0, 0, 4).view()));
  EXPECT_FALSE(Selects(read_back, ReadBufferCdb(kReadBufferModeData, 1, 0, 1024).view()))
      << "buffer 1 is identification's";
  // A firmware piece is a deferred-download WRITE BUFFER; the download-and-activate write of
  // 0x10000 bytes does not count as one.
  EXPECT_TRUE(
      Selects(firmware, WriteBufferCdb(kWriteBufferModeDownloadDeferred, 0, 0, 1024).view()));
  EXPECT_FALSE(
      Selects(firmware, WriteBufferCdb(kWriteBufferModeDownloadAndActivate, 0, 0, 0x10000).view()))
      << "the manufacturing loader is no piece";
  // A whole-kind selector takes any command of its kind, descriptor mode included.
  EXPECT_TRUE(Selects({Command::kReadBuffer, Part::kWholeKind},
                      ReadBufferCdb(kReadBufferModeDescriptor, 0, 0, 4).view()));
}

TEST_F(UsbEnclosureTest, UnplugAtPullsTheCableAsThePickedCommandArrives) {
  // With the whole program sent first, the read-back pieces that follow are the ones the selector
  // counts.
  SendPieces(65);
  // A skip of 2 lets two read-back pieces pass and strikes the third.
  enclosure.UnplugAt({Command::kReadBuffer, CommandSelector::Part::kReadBackPiece}, 2);
  for (std::uint32_t piece = 0; piece < 2; ++piece) {
    const BotResult read =
        Run(ReadBufferCdb(kReadBufferModeData, 0, piece * 1024, 1024).view(), true, 1024);
    ASSERT_EQ(read.csw, Csw(0, CswStatus::kPassed)) << "piece " << piece;
  }
  const BotResult descriptor =
      Run(ReadBufferCdb(kReadBufferModeDescriptor, 0, 0, 4).view(), true, 4);
  EXPECT_EQ(descriptor.csw, Csw(0, CswStatus::kPassed)) << "a descriptor is no read-back piece";
  // The bridge's count of commands it has seen, kept to show that the struck command never adds to
  // it.
  const std::size_t seen = bridge.seen().size();

  const BotResult struck =
      Run(ReadBufferCdb(kReadBufferModeData, 0, 0x800, 1024).view(), true, 1024);
  EXPECT_FALSE(enclosure.present());
  EXPECT_FALSE(struck.csw.has_value()) << "the struck command never ends";
  EXPECT_EQ(bridge.seen().size(), seen) << "and never reached the bridge";

  // After the plug-in the new firmware runs, and the next read passes, so the cut struck only
  // once.
  enclosure.PlugIn();
  EXPECT_THAT(Version(), ElementsAre(0, 2, 1, 2)) << "the download was whole before the cut";
  const BotResult next = Run(ReadBufferCdb(kReadBufferModeData, 0, 0, 1024).view(), true, 1024);
  EXPECT_EQ(next.csw, Csw(0, CswStatus::kPassed)) << "the cut struck once";
}

TEST_F(UsbEnclosureTest, StatusLineTellsWhatRunsAndWhatWasSeen) {
  Probe();
  // The whole line is compared, so any change to a field, its value format or the field order
  // fails this test.
  EXPECT_EQ(StatusLine(enclosure),
            "ok present=1 runs=firmware version=0.2.0.8 commands=1 bridge-commands=1 pieces=0 "
            "speed=high setting=bulk-only dropped=0 task-management=0 resets=0");
}

TEST_F(UsbEnclosureTest, ADroppedCommandSendsNothingUntilTheBulkOnlyReset) {
  // With no count, the next probe is dropped: no data, no CSW, and the bridge never sees it.
  enclosure.DropCommand(Command::kBridgeProbe);
  const BotResult dropped = Run(BridgeProbeCdb().view(), true, 16);
  EXPECT_TRUE(dropped.data.empty());
  EXPECT_FALSE(dropped.csw.has_value()) << "neither data nor a CSW";
  EXPECT_EQ(enclosure.counts().dropped, 1u);
  EXPECT_EQ(enclosure.counts().bridge_commands, 0u) << "it never reached the bridge";

  // The bulk-only mass storage reset ends the dropped command, so the probe after it is answered.
  EXPECT_FALSE(enclosure.Control({0x21, UsbEnclosure::kMassStorageReset, 0, 0, 0}).stall);
  EXPECT_THAT(Version(), ElementsAre(0, 2, 0, 8)) << "the next probe is answered";
}

TEST_F(UsbEnclosureTest, DropCommandLetsTheGivenNumberOfItsKindThrough) {
  // A count of 1 lets the first probe through and drops the second. The INQUIRY between them is of
  // another kind, so it does not use up the count.
  enclosure.DropCommand(Command::kBridgeProbe, 1);
  EXPECT_THAT(Version(), ElementsAre(0, 2, 0, 8));
  Run(Bytes{0x12, 0, 0, 0, 36, 0}, true, 36);  // another kind passes
  EXPECT_FALSE(Run(BridgeProbeCdb().view(), true, 16).csw.has_value());
  EXPECT_EQ(enclosure.counts().dropped, 1u);
}

TEST_F(UsbEnclosureTest, AHighSpeedEnclosureHasNoUasSetting) {
  // SET_INTERFACE to the UAS setting stalls at high speed, while the bulk-only setting is
  // accepted.
  EXPECT_TRUE(enclosure.Control({0x01, 11, kUasSetting, 0, 0}).stall);
  EXPECT_FALSE(enclosure.Control({0x01, 11, kBulkOnlySetting, 0, 0}).stall);
  EXPECT_TRUE(enclosure.Control({0x80, 6, 0x0F00, 0, 5}).stall) << "no BOS below SuperSpeed";
  EXPECT_FALSE(enclosure.Control({0x80, 6, 0x0600, 0, 10}).stall);
}

// The descriptors of a SuperSpeed enclosure, read as Linux reads them before it binds uas: the
// interface setting with the UAS protocol, and each of its endpoints named by the pipe usage
// descriptor among the descriptors that follow it (after its SuperSpeed companion).
struct UasSettingSeen {
  bool found = false;
  // Maps a pipe ID from a pipe usage descriptor to the address of the endpoint it follows.
  std::map<int, std::uint8_t> endpoint_of_pipe;
  std::map<std::uint8_t, int> max_streams_exponent;  // from each endpoint's companion
  // The wMaxPacketSize of each endpoint in the UAS setting.
  std::map<std::uint8_t, int> max_packet;
};

UasSettingSeen ReadUasSetting(const Bytes& configuration) {
  UasSettingSeen seen;
  bool in_uas_setting = false;
  std::uint8_t endpoint = 0;
  // Descriptors are walked by their length byte. The walk ends on a length under 2 or on fewer
  // than two bytes left, so a zero length cannot loop forever.
  for (std::size_t at = 0; at + 2 <= configuration.size() && configuration[at] >= 2;
       at += configuration[at]) {
    const std::uint8_t* d = &configuration[at];
    switch (d[1]) {
      case 4:  // interface
        // An interface descriptor starts a setting. Only the one whose class, subclass and
        // protocol bytes match is read, and the current endpoint is cleared.
        in_uas_setting = d[5] == 0x08 && d[6] == 0x06 && d[7] == 0x62;
        seen.found |= in_uas_setting;
        endpoint = 0;
        break;
      case 5:  // endpoint
        // Each endpoint becomes the current one, so the companion and pipe usage descriptors after
        // it are filed under its address.
        endpoint = d[2];
        if (in_uas_setting) seen.max_packet[endpoint] = d[4] | d[5] << 8;
        break;
      case 0x30:  // SuperSpeed endpoint companion
        // The low five bits of the companion's attributes byte hold the streams exponent.
        if (in_uas_setting) seen.max_streams_exponent[endpoint] = d[3] & 0x1F;
        break;
      case 0x24:  // pipe usage
        // A pipe usage descriptor that comes before any endpoint of the setting is ignored.
        if (in_uas_setting && endpoint != 0) seen.endpoint_of_pipe[d[2]] = endpoint;
        break;
    }
  }
  return seen;
}

class UasEnclosureTest : public ::testing::Test {
 protected:
  // Every UAS test starts configured and switched to the UAS setting, as a host does before it
  // binds uas.
  UasEnclosureTest() {
    EXPECT_FALSE(enclosure.Control({0x00, 9, kConfigurationValue, 0, 0}).stall);
    EXPECT_FALSE(enclosure.Control({0x01, 11, kUasSetting, 0, 0}).stall);
  }

  // What came back for one task.
  struct Task {
    std::optional<Bytes> data_in;        // the data-in transfer's bytes, when it ended
    std::optional<std::uint32_t> taken;  // the data-out packet's, when it ended
    std::optional<Bytes> status;         // the status transfer's IU, when it ended
  };

  // One command as Linux's uas driver sends it: the status request and the data transfer on the
  // tag's stream first, then the command IU.
  Task RunTask(std::uint16_t tag, std::span<const std::uint8_t> cdb, std::uint32_t data_in_length,
               const Bytes& data_out = {}, std::uint8_t lun_byte = 0) {
    // Each task takes two fresh ids, one for the status transfer and one for the data transfer,
    // even when no data transfer is queued.
    const std::uint64_t status_id = ++id_, data_id = ++id_;
    enclosure.QueueStreamTransfer({status_id, StreamPipe::kStatus, tag, 112, {}});
    if (data_in_length > 0) {
      enclosure.QueueStreamTransfer({data_id, StreamPipe::kDataIn, tag, data_in_length, {}});
    } else if (!data_out.empty()) {
      enclosure.QueueStreamTransfer({data_id, StreamPipe::kDataOut, tag, 0, data_out});
    }
    // The command goes last, so its data and status transfers are already waiting on the tag's
    // streams when it runs.
    enclosure.CommandPipe(CommandIu(tag, cdb, lun_byte));
    Task task;
    // Completions are matched by id, and the pipe tells whether the data id ended a data-in or a
    // data-out transfer.
    for (const StreamCompletion& completion : enclosure.TakeStreamCompletions()) {
      if (completion.id == status_id) task.status = completion.data;
      if (completion.id == data_id && completion.pipe == StreamPipe::kDataIn) {
        task.data_in = completion.data;
      }
      if (completion.id == data_id && completion.pipe == StreamPipe::kDataOut) {
        task.taken = completion.taken;
      }
    }
    // Kept so a test can cancel the transfers of a task that never ended.
    last_ids_ = {status_id, data_id};
    return task;
  }

  // The tag goes big-endian into bytes 2 and 3. lun_byte lands in byte 9, the second LUN byte, so
  // any nonzero value names another unit. The CDB starts at byte 16 and is zero-padded to
  // kCommandIuSize.
  static Bytes CommandIu(std::uint16_t tag, std::span<const std::uint8_t> cdb,
                         std::uint8_t lun_byte = 0) {
    Bytes iu = {0x01,
                0,
                static_cast<std::uint8_t>(tag >> 8),
                static_cast<std::uint8_t>(tag),
                0,
                0,
                0,
                0,
                0,
                lun_byte,
                0,
                0,
                0,
                0,
                0,
                0};
    iu.insert(iu.end(), cdb.begin(), cdb.end());
    iu.resize(kCommandIuSize, 0);
    return iu;
  }

  static Bytes SenseIu(std::uint16_t tag, std::uint8_t status, const Bytes& sense = {}) {
    return BuildSenseIu(tag, status, sense);
  }

  // Copies the response IU into Bytes so it can be compared with a completion's data.
  static Bytes ResponseIu(std::uint16_t tag, UasResponse code) {
    const auto iu = BuildResponseIu(tag, code);
    return Bytes(iu.begin(), iu.end());
  }

  ImmediateClock clock;
  SimulatedBridge bridge{Ktb716WithImage(kOlderNvmeFirmwareName)};
  // The high-speed enclosure has no UAS setting, so this one is built at SuperSpeed.
  UsbEnclosure enclosure{bridge, clock, UsbSpeed::kSuper};
  // The status and data ids of the last RunTask call.
  std::pair<std::uint64_t, std::uint64_t> last_ids_;

 private:
  std::uint64_t id_ = 0;
};

TEST_F(UasEnclosureTest, DescriptorsOfferBulkOnlyAndUasWithTheirFourPipes) {
  const ControlReply device = enclosure.Control({0x80, 6, 0x0100, 0, 18});
  ASSERT_EQ(device.data.size(), 18u);
  // bcdUSB, in bytes 2 and 3.
  EXPECT_THAT(std::span(device.data).subspan(2, 2), ElementsAre(0x00, 0x03)) << "USB 3.0";
  // At SuperSpeed bMaxPacketSize0 is an exponent: 2^9 = 512.
  EXPECT_EQ(device.data[7], 9) << "512-byte control packets";

  // Asking for 0xFFFF bytes gets the whole configuration, and its wTotalLength has to equal what
  // came back.
  const Bytes configuration = enclosure.Control({0x80, 6, 0x0200, 0, 0xFFFF}).data;
  ASSERT_GE(configuration.size(), 9u);
  EXPECT_EQ(configuration[2] | configuration[3] << 8, static_cast<int>(configuration.size()));
  const UasSettingSeen uas = ReadUasSetting(configuration);
  ASSERT_TRUE(uas.found);
  // Pipe IDs 1 to 4 name the command, status, data-in and data-out pipes, in that order.
  EXPECT_THAT(uas.endpoint_of_pipe,
              ElementsAre(std::pair(1, kCommandEndpoint), std::pair(2, kStatusEndpoint),
                          std::pair(3, kBulkInEndpoint), std::pair(4, kBulkOutEndpoint)));
  EXPECT_EQ(uas.max_streams_exponent.at(kCommandEndpoint), 0) << "the command pipe has no streams";
  for (const std::uint8_t endpoint : {kStatusEndpoint, kBulkInEndpoint, kBulkOutEndpoint}) {
    // Each stream pipe's exponent, taken as a power of two, gives kUasStreamsPerPipe streams.
    EXPECT_EQ(1u << uas.max_streams_exponent.at(endpoint), kUasStreamsPerPipe);
    EXPECT_EQ(uas.max_packet.at(endpoint), 1024);
  }

  const ControlReply bos = enclosure.Control({0x80, 6, 0x0F00, 0, 0xFF});
  ASSERT_FALSE(bos.stall);
  // Byte 2 of the BOS is the low byte of its total length, so comparing it with the size holds
  // only while the BOS stays under 256 bytes.
  EXPECT_EQ(bos.data[2], bos.data.size());
  EXPECT_TRUE(enclosure.Control({0x80, 6, 0x0600, 0, 10}).stall)
      << "no other-speed view at SuperSpeed";
  // GET_INTERFACE reports the UAS setting that the constructor chose.
  EXPECT_THAT(enclosure.Control({0x81, 10, 0, 0, 1}).data, ElementsAre(kUasSetting));
}

TEST_F(UasEnclosureTest, InquiryMovesItsDataThenAGoodSenseIu) {
  const Task task = RunTask(3, Bytes{0x12, 0, 0, 0, 36, 0}, 36);
  ASSERT_TRUE(task.data_in.has_value());
  ASSERT_EQ(task.data_in->size(), 36u);
  EXPECT_EQ(std::string(task.data_in->begin() + 8, task.data_in->begin() + 16), "CORVANE ");
  // Good status with no sense data, after the data went out on the data-in stream.
  EXPECT_EQ(task.status, SenseIu(3, kStatusGood));
  EXPECT_EQ(enclosure.counts().commands, 1u);
}

TEST_F(UasEnclosureTest, AFirmwarePieceTakesTheDataQueuedBeforeItsCommand) {
  const Bytes image = BuildSampleImage(kNvmeFirmwareName);
  // The data-out transfer is queued before the WRITE BUFFER arrives; all 1024 bytes are taken and
  // counted as one firmware piece.
  const Task task = RunTask(1, WriteBufferCdb(kWriteBufferModeDownloadDeferred, 0, 0, 1024).view(),
                            0, Bytes(image.begin(), image.begin() + 1024));
  EXPECT_EQ(task.taken, 1024u);
  EXPECT_EQ(task.status, SenseIu(1, kStatusGood));
  EXPECT_EQ(enclosure.counts().firmware_pieces, 1u);
}

TEST_F(UasEnclosureTest, ARefusedCommandCarriesItsSenseAndLeavesNoneBehind) {
  const Task read = RunTask(2, Bytes{0x28, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 1, 0}, 512);
  // The data-in transfer ends with an empty payload instead of staying pending.
  EXPECT_EQ(read.data_in, Bytes{}) << "the data phase ends with nothing";
  ASSERT_TRUE(read.status.has_value());
  // The sense comes inside the status IU, after its header, with the key at 16 + 2 and the code at
  // 16 + 12.
  ASSERT_EQ(read.status->size(), kSenseIuHeaderSize + 18);
  EXPECT_EQ((*read.status)[6], kStatusCheckCondition);
  EXPECT_EQ((*read.status)[16 + 2], kSenseKeyIllegalRequest);
  EXPECT_EQ((*read.status)[16 + 12], kAscAddressOutOfRange);

  // Tag 2 is free again. Because the sense was already delivered, REQUEST SENSE finds none
  // pending, unlike on bulk-only.
  const Task sense = RunTask(2, Bytes{0x03, 0, 0, 0, 18, 0}, 18);
  ASSERT_TRUE(sense.data_in.has_value());
  EXPECT_EQ((*sense.data_in)[2], kSenseKeyNoSense);
}

TEST_F(UasEnclosureTest, AnotherLogicalUnitIsAnsweredWithAResponse) {
  // lun_byte 1 names another unit, so the task is refused with a response IU and is never counted
  // as a command.
  const Task task = RunTask(4, Bytes{0x12, 0, 0, 0, 36, 0}, 36, {}, 1);
  EXPECT_EQ(task.status, ResponseIu(4, UasResponse::kIncorrectLun));
  EXPECT_FALSE(task.data_in.has_value()) << "the host gives its data transfer up";
  EXPECT_EQ(enclosure.counts().commands, 0u);
}

TEST_F(UasEnclosureTest, ADroppedTaskIsEndedByAbortTaskAndItsTagFreed) {
  enclosure.DropCommand(Command::kReadBuffer);
  const Cdb read = ReadBufferCdb(3, 0, 0, 4);  // the download buffer's descriptor
  const Bytes read_descriptor(read.view().begin(), read.view().end());
  // Dropped: neither the data transfer nor the status transfer ends, and tag 5 stays taken.
  const Task dropped = RunTask(5, read_descriptor, 4);
  EXPECT_FALSE(dropped.status.has_value());
  EXPECT_FALSE(dropped.data_in.has_value());
  EXPECT_EQ(enclosure.counts().dropped, 1u);

  // The host gives up the dropped task's transfers, as Linux does when the command times out.
  EXPECT_TRUE(enclosure.CancelStreamTransfer(last_ids_.second));
  EXPECT_TRUE(enclosure.CancelStreamTransfer(last_ids_.first));
  // Each cancelled transfer yields one completion.
  EXPECT_EQ(enclosure.TakeStreamCompletions().size(), 2u);

  EXPECT_EQ(RunTask(5, Bytes{0x00, 0, 0, 0, 0, 0}, 0).status,
            ResponseIu(5, UasResponse::kOverlappedTag))
      << "the dropped task still holds tag 5";

  // The status transfer for the management IU's own tag, 40.
  enclosure.QueueStreamTransfer({100, StreamPipe::kStatus, 40, 112, {}});
  // ABORT TASK of tag 5 under management tag 40, with the same layout as AbortTaskIu in the IU
  // tests.
  enclosure.CommandPipe(Bytes{0x05, 0, 0, 40, 0x01, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0});
  // Only the management answer completes, because the aborted task's transfers were already
  // cancelled.
  const std::vector<StreamCompletion> ends = enclosure.TakeStreamCompletions();
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].id, 100u);
  EXPECT_EQ(ends[0].data, ResponseIu(40, UasResponse::kComplete));
  EXPECT_EQ(enclosure.counts().task_management, 1u);

  EXPECT_EQ(RunTask(5, read_descriptor, 4).status, SenseIu(5, kStatusGood))
      << "tag 5 is free again, and the same command is answered";
}

TEST_F(UasEnclosureTest, LogicalUnitResetEndsEveryDroppedTask) {
  enclosure.DropCommand(Command::kBridgeProbe);
  RunTask(6, BridgeProbeCdb().view(), 16);
  // The completions from these cancels stay queued, which is why the reset's answer is read as the
  // last completion.
  enclosure.CancelStreamTransfer(last_ids_.first);
  enclosure.CancelStreamTransfer(last_ids_.second);
  enclosure.QueueStreamTransfer({100, StreamPipe::kStatus, 41, 112, {}});
  // A task management IU with tag 41 asking for the logical unit reset; its task tag is left zero.
  enclosure.CommandPipe(Bytes{0x05, 0, 0, 41, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(enclosure.TakeStreamCompletions().back().data, ResponseIu(41, UasResponse::kComplete));
  // After the reset, tag 6 is free.
  EXPECT_EQ(RunTask(6, Bytes{0x00, 0, 0, 0, 0, 0}, 0).status, SenseIu(6, kStatusGood));
}

TEST_F(UasEnclosureTest, ABusResetEndsEverythingAndGoesBackToBulkOnly) {
  enclosure.DropCommand(Command::kBridgeProbe);
  RunTask(7, BridgeProbeCdb().view(), 16);
  // A bus reset ends the dropped task and its queued transfers, returns the interface to bulk-only
  // and counts one reset.
  enclosure.BusReset();
  EXPECT_EQ(enclosure.setting(), kBulkOnlySetting);
  EXPECT_EQ(enclosure.counts().resets, 1u);
  EXPECT_FALSE(enclosure.CancelStreamTransfer(last_ids_.first)) << "nothing of it is left";

  // The UAS setting has to be chosen again before a task can run.
  ASSERT_TRUE(enclosure.SetInterface(0, kUasSetting));
  EXPECT_EQ(RunTask(7, BridgeProbeCdb().view(), 16).status, SenseIu(7, kStatusGood));
}

TEST_F(UasEnclosureTest, UnplugAfterPiecesPullsTheCableAtTheStruckCommand) {
  // A count of 0 strikes the very first piece: the cable goes before the data is taken or a status
  // is sent.
  enclosure.UnplugAfterPieces(0);
  const Task task = RunTask(1, WriteBufferCdb(kWriteBufferModeDownloadDeferred, 0, 0, 1024).view(),
                            0, Bytes(1024, 0));
  EXPECT_FALSE(enclosure.present());
  EXPECT_FALSE(task.status.has_value());
  EXPECT_FALSE(task.taken.has_value());
  EXPECT_EQ(enclosure.counts().firmware_pieces, 0u);
}

}  // namespace
}  // namespace corvane::sim::usb_enclosure_test
