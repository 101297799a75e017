#include "app/main_window_flow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/window_texts.h"
#include "case_name.h"
#include "device/bridge_commands.h"
#include "device/chip_identification.h"
#include "device/transfer_limit.h"
#include "fake_discovery_os.h"
#include "fake_pass_through_access.h"
#include "fake_window_controls.h"
#include "sim/simulated_bridge.h"
#include "sim/simulated_firmware.h"
#include "sim/simulated_transport.h"
#include "update/firmware_images.h"

namespace corvane::main_window_flow_test {
namespace {

using sim::BridgeState;
using sim::Command;
using sim::Fault;
using sim::FaultKind;
using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using testing::FakeDiscoveryOs;
using testing::FakePassThroughAccess;
using testing::FakeWindowControls;
using ::testing::HasSubstr;
using ::testing::Not;

// Windows opens a device path whatever the case of its letters; the scan stores paths in lower
// case and must still reach the device.
class CaseBlindTransport final : public ScsiTransport {
 public:
  // Holds a reference to the inner transport, so the inner transport must outlive this wrapper;
  // the fixture declares it after transport_ for that reason.
  explicit CaseBlindTransport(ScsiTransport& inner) : inner_(inner) {}
  // Lower-cases the path before the inner transport sees it, because bridges are attached under
  // lower-case keys. A path the flow holds in any case still reaches its bridge.
  std::unique_ptr<ScsiHandle> Open(std::string_view path, OpenMode mode) override {
    std::string lower(path);
    // Adding 32 maps ASCII 'A'..'Z' onto 'a'..'z', for example 'D' (68) becomes 'd' (100). All
    // other bytes, including those above 127, pass unchanged.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return inner_.Open(lower, mode);
  }
  // Forwards the path as given, without lower-casing it.
  std::optional<std::uint32_t> MaxTransferLength(std::string_view path) override {
    return inner_.MaxTransferLength(path);
  }

 private:
  // Borrowed reference; the wrapper owns nothing.
  ScsiTransport& inner_;
};

// An enclosure keeps its configuration block: a KTB716 whose block is erased is offered the update
// whatever its version.
BridgeState Ktb716(FirmwareVersion version) {
  // Wraps the simulator's state so its configuration block is the enclosure's own. This is the
  // normal case for the version tables.
  return sim::WithOwnConfigurationBlock(sim::Ktb716State(version));
}
BridgeState Ktb704(FirmwareVersion version) { return sim::Ktb704State(version); }
// The plain simulator state, whose block is left erased, for the case in which an erased block
// alone makes the update offered.
BridgeState Ktb716WithErasedBlock(FirmwareVersion version) { return sim::Ktb716State(version); }

// Zeroes byte 6 of both probe answers, so either probe path the flow uses sees loader mode.
BridgeState InLoaderMode(BridgeState state) {
  state.probe[6] = 0;
  state.probe_alt[6] = 0;
  return state;
}

// A simulated bridge as a table of cases describes it, made when the case's test runs: a table of
// bridges, a megabyte of flash each, would be built and copied in every process of the tests.
struct BridgeRecipe {
  BridgeState (*chip)(FirmwareVersion);  // Ktb716 or Ktb704
  FirmwareVersion version;
  bool loader_mode = false;

  // Builds the state only when called, so each parameterized test pays for its own flash image and
  // no instantiated table holds one.
  BridgeState Make() const { return loader_mode ? InLoaderMode(chip(version)) : chip(version); }
};

// The window's flow over simulated bridges that discovery lists in attach order; the update
// procedure is a stand-in that records its calls.
class MainWindowFlowTest : public ::testing::Test {
 protected:
  // Discovery lists the path exactly as given, while the bridge is registered under its lower-case
  // form. A mixed-case path such as "...#Disk" is thus reachable only through case_blind_
  // ("...#disk").
  sim::SimulatedBridge& Attach(BridgeState state, std::string path = "sim:usbstor#1") {
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    // Appending keeps the attach order, which is the order discovery reports and the order of the
    // device list.
    os_.interfaces.push_back({WalkStep::kInterface, path});
    return transport_.Attach(lower, std::move(state));
  }

  // One record per run of the update procedure, taken inside the lambda. It captures what the flow
  // handed over and the flow's busy flag at that moment.
  struct UpdateCall {
    std::string path;
    std::uint16_t chip_family;
    // Copied from flow_.UpdateBusy during the call, which shows the flow raised its busy flag
    // before starting the procedure.
    int update_busy;
    ConfigurationBlockChoices choices;
  };

  ImmediateClock clock_;
  // The members are initialized in declaration order. The transport needs clock_, case_blind_
  // needs transport_, and flow_ comes last because it takes references to all of them.
  sim::SimulatedTransport transport_{clock_};
  CaseBlindTransport case_blind_{transport_};
  FakeDiscoveryOs os_;
  FakeWindowControls controls_;
  std::vector<UpdateCall> update_calls_;
  // Selects the lambda's return value: CompletedUpdate when true, StandInFailure when false. Tests
  // set it after the scan and before clicking.
  bool update_result_ = true;
  std::vector<std::string> update_messages_;  // what the stand-in tells the user while it runs

  // How the stand-in fails: a piece refused in the middle of the download.
  static UpdateResult StandInFailure() {
    // A refusal at the piece step, given an attempt, a piece position and a count. Its explanation
    // text is checked for "piece 21 of 65".
    UpdateResult failure = RefusedAt(UpdateStep::kPiece, kFamilyKtb716);
    failure.attempt = 2;
    failure.piece = 21;
    failure.piece_count = 65;
    failure.written = true;
    return failure;
  }
  // Declared after every member it references or captures. Its lambda reads update_calls_,
  // update_messages_ and update_result_ only when the flow invokes it, by which time all are
  // constructed.
  MainWindowFlow flow_{
      controls_, case_blind_, os_, clock_,
      [this](UpdateProgress& progress, const Device& device, std::uint16_t chip_family, Clock&,
             const ConfigurationBlockChoices& choices) {
        // Reading flow_ inside its own initializer's lambda is fine, because the lambda runs only
        // on a click, after construction.
        update_calls_.push_back({device.path, chip_family, flow_.UpdateBusy, choices});
        // The positions 0 and then 100 are what AClickOnTheOfferRunsExactlyOneUpdate expects in
        // progress_positions.
        progress.SetProgressPosition(0);
        progress.PumpMessages();
        // Each message goes through the progress interface, so the flow can collect it and show it
        // in the box after the result.
        for (const std::string& message : update_messages_) progress.Inform(message);
        progress.SetProgressPosition(100);
        return update_result_ ? CompletedUpdate(kFamilyKtb716) : StandInFailure();
      }};
};

// ---- Pure rules ----

TEST(UpperCaseAsciiTest, ChangesOnlyTheLettersAToZ) {
  // The cases border the letters on both sides: '`' and '{' sit just below 'a' and just above 'z',
  // '@' and '[' just outside 'A'..'Z', and byte 0xE9 lies above ASCII. Only a..z may change.
  std::string text = "aZz`{@[\xE9 luma-pro 09";
  UpperCaseAscii(text);
  EXPECT_EQ(text, "AZZ`{@[\xE9 LUMA-PRO 09");
}

TEST(BusLabelTest, SbpTwoWinsOverScsiAndEverythingElseIsUsb) {
  // The path contains both "sbp2" and "scsi", yet the 1394 label wins. So the sbp2 test comes
  // first.
  EXPECT_EQ(BusLabelFor("\\\\?\\sbp2#disk&ven_x#scsi#1"), "<<1394>> ");
  EXPECT_EQ(BusLabelFor("\\\\?\\scsi#disk&ven_corvane#1"), "<<UASP>> ");
  EXPECT_EQ(BusLabelFor("uas-scsi:/dev/sg3"), "<<UASP>> ");
  EXPECT_EQ(BusLabelFor("\\\\?\\usbstor#disk&ven_corvane#1"), "<<USB>> ");
  // Any path containing neither marker falls back to USB, including the simulator's paths. Each
  // label keeps its trailing space for the device name that follows.
  EXPECT_EQ(BusLabelFor("sim:usbstor#1"), "<<USB>> ");
}

TEST(DeviceNameTest, TakesVendorAndProductAsTheyStandUpToAZeroByte) {
  // Bytes 8..31 of the INQUIRY answer are vendor and product (24 characters). The revision starts
  // at byte 32, so "0100" copied after them must not appear in the name.
  std::array<std::uint8_t, 40> inquiry{};
  const std::string identification = "CORVANE LUMA NVMe SSD   0100";
  std::copy(identification.begin(), identification.end(), inquiry.begin() + 8);
  EXPECT_EQ(DeviceNameFrom(inquiry), "CORVANE LUMA NVMe SSD   ");
  // A zero at byte 20 ends the name there, leaving the 12 bytes 8..19.
  inquiry[20] = 0;
  EXPECT_EQ(DeviceNameFrom(inquiry), "CORVANE LUMA");
}

TEST(FirmwareVersionTest, ComesFromSignedProbesOnly) {
  // Bytes 0 and 1 form the signature the version depends on. Bytes 12..15 are read as the four
  // version parts in order.
  std::array<std::uint8_t, 16> probe{0xF4, 0xE7};
  probe[12] = 0;
  probe[13] = 2;
  probe[14] = 1;
  probe[15] = 4;
  EXPECT_EQ(FirmwareVersionFromProbe(probe), (FirmwareVersion{0, 2, 1, 4}));
  // Changing only one signature byte turns the same version bytes into no version at all.
  probe[1] = 0xE8;
  EXPECT_EQ(FirmwareVersionFromProbe(probe), std::nullopt);
}

// ---- The check's outcomes ----

struct OutcomeCase {
  // Printed by PrintTo and read by CaseName to name each instantiated case.
  const char* name;
  BridgeRecipe bridge;
  CheckOutcome outcome;
  std::string_view text;
  // The result picture's name as the fake controls record it.
  const char* picture;
  // Whether the status text is left enabled, which is what makes a click start the update.
  bool clickable;
};

// Googletest finds this overload by argument-dependent lookup, so failures show the case name
// instead of a byte dump of the parameter.
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class CheckOutcomeTest : public MainWindowFlowTest,
                         public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(CheckOutcomeTest, ShowsTheOutcomeOfTheVersionRules) {
  const OutcomeCase& c = GetParam();
  Attach(c.bridge.Make());
  flow_.Scan();

  EXPECT_EQ(flow_.scan_outcome(), ScanOutcome::kChecked);
  EXPECT_EQ(flow_.check_report().outcome, c.outcome);
  EXPECT_EQ(flow_.status_text(), c.text);
  EXPECT_EQ(flow_.status_enabled(), c.clickable);
  // Only the last picture counts; earlier ones, if any, belong to the scan.
  EXPECT_EQ(controls_.ResultPictures().back(), c.picture);
  // The result picture replaces the busy animation.
  EXPECT_THAT(controls_.calls, Contains("animation hidden"));
  // A check that ran ends by closing popups. NoDeviceShowsCrossAndTheEmptyList asserts the
  // opposite when no check runs.
  EXPECT_EQ(controls_.calls.back(), "close popups");
}

INSTANTIATE_TEST_SUITE_P(VersionTables, CheckOutcomeTest,
                         ::testing::Values(OutcomeCase{"Sata_0_2_1_4_IsUpToDate",
                                                       {Ktb704, {0, 2, 1, 4}},
                                                       CheckOutcome::kUpToDate,
                                                       kUpToDateText,
                                                       "GOOD",
                                                       false},
                                           OutcomeCase{"Sata_0_2_1_3_IsOutdated",
                                                       {Ktb704, {0, 2, 1, 3}},
                                                       CheckOutcome::kUpdateAvailable,
                                                       kSataUpdateOfferText,
                                                       "UPDATE",
                                                       true},
                                           OutcomeCase{"Sata_0_3_1_4_IsOutdated",
                                                       {Ktb704, {0, 3, 1, 4}},
                                                       CheckOutcome::kUpdateAvailable,
                                                       kSataUpdateOfferText,
                                                       "UPDATE",
                                                       true},
                                           OutcomeCase{"Sata_1_2_1_4_IsOutdated",
                                                       {Ktb704, {1, 2, 1, 4}},
                                                       CheckOutcome::kUpdateAvailable,
                                                       kSataUpdateOfferText,
                                                       "UPDATE",
                                                       true},
                                           OutcomeCase{"Sata_0_1_1_255_IsUpToDate",
                                                       {Ktb704, {0, 1, 1, 255}},
                                                       CheckOutcome::kUpToDate,
                                                       kUpToDateText,
                                                       "GOOD",
                                                       false},
                                           OutcomeCase{"SataInLoaderModeIsNotSupported",
                                                       {Ktb704, {0, 2, 1, 4}, true},
                                                       CheckOutcome::kNotSupported,
                                                       kNoSupportedDeviceText,
                                                       "CROSS",
                                                       false},
                                           OutcomeCase{"Nvme_0_2_0_8_IsOutdated",
                                                       {Ktb716, {0, 2, 0, 8}},
                                                       CheckOutcome::kUpdateAvailable,
                                                       kNvmeUpdateOfferText,
                                                       "UPDATE",
                                                       true},
                                           OutcomeCase{"Nvme_234_1_0_1_IsOutdated",
                                                       {Ktb716, {234, 1, 0, 1}},
                                                       CheckOutcome::kUpdateAvailable,
                                                       kNvmeUpdateOfferText,
                                                       "UPDATE",
                                                       true},
                                           OutcomeCase{"Nvme_0_2_1_2_IsNotOutdated",
                                                       {Ktb716, {0, 2, 1, 2}},
                                                       CheckOutcome::kNoOutdatedDevice,
                                                       kNoOutdatedDeviceText,
                                                       "CROSS",
                                                       false},
                                           // The loader byte is a KTB704 rule only.
                                           OutcomeCase{"NvmeLoaderByteIsNotLookedAt",
                                                       {Ktb716, {0, 2, 1, 2}, true},
                                                       CheckOutcome::kNoOutdatedDevice,
                                                       kNoOutdatedDeviceText,
                                                       "CROSS",
                                                       false},
                                           // An update cut off between its download and its
                                           // write-back leaves the new firmware with the block
                                           // erased: only the update puts a block back.
                                           OutcomeCase{"Nvme_0_2_1_2_WithAnErasedBlockIsOffered",
                                                       {Ktb716WithErasedBlock, {0, 2, 1, 2}},
                                                       CheckOutcome::kUpdateAvailable,
                                                       kNvmeUpdateOfferText,
                                                       "UPDATE",
                                                       true},
                                           OutcomeCase{"SataBlockIsNotLookedAt",
                                                       {Ktb704, {0, 2, 1, 4}},
                                                       CheckOutcome::kUpToDate,
                                                       kUpToDateText,
                                                       "GOOD",
                                                       false}),
                         CaseName);

// Covers a block whose write-back stopped after its first page. Whether the erased second page
// counts as damage depends on a kept copy of the block.
TEST_F(MainWindowFlowTest, ABlockCutShortInItsWriteBackIsOfferedTheUpdateWhenAKeptCopyShowsIt) {
  class KeptBlocks final : public ConfigurationBackup {
   public:
    std::optional<std::string> Keep(const ConfigurationSnapshot&, std::string&) override {
      return std::nullopt;
    }
    std::vector<KeptCopy> List(std::uint8_t, std::string_view) override { return {}; }
    std::vector<KeptBlock> ListBlocks(std::uint8_t, std::string_view) override { return blocks; }
    // Starts empty, so the first scan sees no kept block; the test fills it before the second
    // scan.
    std::vector<KeptBlock> blocks;
  } backup;
  BridgeState state = Ktb716({0, 2, 1, 2});
  // Taken before the page is erased, so the kept copy holds the block as fully programmed.
  const ConfigurationBlock own_block = sim::ConfigurationBlock(state);
  // The first page programmed, the second still erased.
  std::fill_n(state.flash.begin() + 0x11000 + kFlashPageSize, kFlashPageSize, 0xFF);
  Attach(state);

  flow_.set_configuration_backup(&backup);
  flow_.Scan();
  EXPECT_EQ(flow_.check_report().outcome, CheckOutcome::kNoOutdatedDevice)
      << "with no copy of it, an erased page may be the enclosure's own";

  // A kept copy whose block differs from what flash now holds makes the erased page evidence of an
  // interrupted write-back.
  backup.blocks = {KeptBlock{KeptCopy{"copy", "2024-05-01T12:34:56Z", "", ""}, own_block}};
  flow_.Scan();
  EXPECT_EQ(flow_.check_report().outcome, CheckOutcome::kUpdateAvailable);
  EXPECT_EQ(flow_.status_text(), kNvmeUpdateOfferText);
}

TEST_F(MainWindowFlowTest, NotSupportedEmptiesTheDeviceList) {
  // The loader byte applies to the Ktb704 recipe, so this device is not supported.
  Attach(InLoaderMode(Ktb704({0, 2, 1, 4})));
  flow_.Scan();
  EXPECT_THAT(controls_.device_list, ElementsAre("No available device!!!"));
  EXPECT_FALSE(controls_.device_list_enabled);
  // DeviceTable and DeviceCount stay for the next scan to overwrite.
  EXPECT_EQ(flow_.DeviceCount, 1);
  // The flow's table still holds the attached path, although the window list shows only the
  // placeholder.
  EXPECT_EQ(flow_.DeviceTable[0].Path, "sim:usbstor#1");
}

TEST_F(MainWindowFlowTest, AnUnsignedProbeAnswerInTheCheckIsNotSupported) {
  // The INQUIRY tag names the chip, so identification does not need the probe's signature; the
  // check does.
  BridgeState state = Ktb716({0, 2, 0, 8});
  // Bytes 36..39 of the INQUIRY answer carry the chip tag, which is enough for identification on
  // its own.
  state.inquiry[36] = 'k';
  state.inquiry[37] = '7';
  state.inquiry[38] = '1';
  state.inquiry[39] = '6';
  // Breaks the probe's signature, which FirmwareVersionTest showed yields no version, so the check
  // cannot read one.
  state.probe[1] = 0xE8;
  Attach(state);
  flow_.Scan();
  // Identification succeeded: the family is the same 22 the update tests expect for the Ktb716
  // recipe.
  EXPECT_EQ(ChipFamilyOf(flow_.ChipFamily), 22);
  // The checking text was shown, proving the check started before it rejected the device.
  EXPECT_THAT(controls_.StatusTexts(), Contains(std::string(kCheckingText)));
  EXPECT_EQ(flow_.check_report().outcome, CheckOutcome::kNotSupported);
  EXPECT_EQ(flow_.status_text(), kNoSupportedDeviceText);
}

TEST_F(MainWindowFlowTest, AnotherChipFamilyIsNotSupportedWithoutCheckingText) {
  BridgeState state = Ktb716({0, 2, 0, 8});
  // Overwriting the model code in probe bytes 8..10 makes the chip a different family, which the
  // flow refuses before any check.
  state.probe[8] = '4';  // model code "413": family 2
  state.probe[9] = '1';
  state.probe[10] = '3';
  Attach(state);
  flow_.Scan();
  EXPECT_EQ(ChipFamilyOf(flow_.ChipFamily), 2);
  EXPECT_EQ(flow_.check_report().outcome, CheckOutcome::kNotSupported);
  // The checking text is never shown for a family the check does not handle.
  EXPECT_THAT(controls_.StatusTexts(), Not(Contains(std::string(kCheckingText))));
}

// A check decides its outcome before it shows any of it. A failed flash read makes the device
// "not supported" without its version outcome having been shown, so an offer is never clickable
// for even one message pump: a click there would update a device that is not supported.
struct FlashReadFailureCase {
  // Identifies the case in PrintTo and CaseName.
  const char* name;
  BridgeRecipe bridge;
};

void PrintTo(const FlashReadFailureCase& c, std::ostream* os) { *os << c.name; }

class FlashReadFailureTest : public MainWindowFlowTest,
                             public ::testing::WithParamInterface<FlashReadFailureCase> {};

TEST_P(FlashReadFailureTest, ShowsOnlyNotSupportedAndNeverOffers) {
  // Kept as a reference, so the fault lands on the bridge the flow will talk to.
  sim::SimulatedBridge& bridge = Attach(GetParam().bridge.Make());
  // Refuses the flash read of the check whatever the version: both up-to-date and outdated bridges
  // must end as not supported.
  bridge.InjectFault(Fault{.command = Command::kReadFlash, .kind = FaultKind::kRefuse});
  std::vector<bool> clickable_at_pumps;
  // Runs at every message pump of the scan. It records whether the status text was clickable then
  // and clicks it, so any moment of clickability would start an update.
  controls_.on_pump = [this, &clickable_at_pumps] {
    clickable_at_pumps.push_back(controls_.Visible().clickable);
    flow_.StatusTextClicked();
  };
  flow_.Scan();

  // No pump ever saw a clickable status text.
  EXPECT_THAT(clickable_at_pumps, Each(false));
  EXPECT_TRUE(update_calls_.empty());
  // Exactly one picture: the version outcome never reached the window before the failure replaced
  // it.
  EXPECT_THAT(controls_.ResultPictures(), ElementsAre("CROSS"));
  EXPECT_EQ(controls_.StatusTexts().back(), kNoSupportedDeviceText);
  EXPECT_THAT(controls_.StatusTexts(), Not(Contains(std::string(kUpToDateText))));
  EXPECT_EQ(flow_.check_report().outcome, CheckOutcome::kNotSupported);
  EXPECT_FALSE(flow_.status_enabled());
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, FlashReadFailureTest,
    ::testing::Values(FlashReadFailureCase{"SataUpToDate", {Ktb704, {0, 2, 1, 4}}},
                      FlashReadFailureCase{"SataOutdated", {Ktb704, {0, 2, 1, 3}}},
                      FlashReadFailureCase{"NvmeOutdated", {Ktb716, {0, 2, 0, 8}}},
                      FlashReadFailureCase{"NvmeNotOutdated", {Ktb716, {0, 2, 1, 2}}}),
    CaseName);

TEST_F(MainWindowFlowTest, TheOfferIsShownAfterTheScansLastPump) {
  Attach(Ktb716({0, 2, 0, 8}));
  // A click in any pump of the scan would start an update inside it.
  controls_.on_pump = [this] { flow_.StatusTextClicked(); };
  flow_.Scan();
  EXPECT_TRUE(update_calls_.empty());
  // The offer is enabled once Scan has returned.
  EXPECT_TRUE(flow_.status_enabled());
  EXPECT_EQ(flow_.status_text(), kNvmeUpdateOfferText);
}

// Walks the CDBs the bridge received in arrival order and returns the first flash read. It returns
// an empty vector when there was none, so the comparison fails instead of reading past the log.
std::vector<std::uint8_t> FirstFlashRead(const sim::SimulatedBridge& bridge) {
  for (const auto& cdb : bridge.seen()) {
    if (sim::ClassifyCdb(cdb) == Command::kReadFlash) return cdb;
  }
  return {};
}

// Copies a built CDB into the same vector form the bridge records, so the two can be compared with
// EXPECT_EQ.
std::vector<std::uint8_t> Bytes(const Cdb& cdb) {
  return std::vector<std::uint8_t>(cdb.view().begin(), cdb.view().end());
}

TEST_F(MainWindowFlowTest, TheCheckReadsTheNvmeFlashBlockAt11000) {
  const sim::SimulatedBridge& bridge = Attach(Ktb716({0, 2, 0, 8}));
  flow_.Scan();
  // The check's first flash read is 512 bytes from 0x11000 for this chip.
  EXPECT_EQ(FirstFlashRead(bridge), Bytes(ReadFlashCdb(0x11000, 512)));
}

TEST_F(MainWindowFlowTest, TheCheckReadsTheSataFlashBlockAtD000) {
  const sim::SimulatedBridge& bridge = Attach(Ktb704({0, 2, 1, 3}));
  flow_.Scan();
  // For the Ktb704 recipe, the first flash read starts at 0xD000 instead.
  EXPECT_EQ(FirstFlashRead(bridge), Bytes(ReadFlashCdb(0xD000, 512)));
}

struct NameCase {
  const char* name;
  std::string_view vendor;
  std::string_view product;
  std::string_view revision;
  // Whether the name should let the check proceed; false means the device is not supported.
  bool supported;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class NameTest : public MainWindowFlowTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(NameTest, OnlyVendorAndProductIdentificationAreSearchedInAnyCase) {
  const NameCase& c = GetParam();
  BridgeState state = Ktb716({0, 2, 0, 8});
  sim::SetInquiryIdentification(state, c.vendor, c.product, c.revision);
  // Bytes behind the 24 characters and the revision never count.
  const std::string later = "LUMA PRO";
  // Writes a recognizable name from byte 40 onward, past the chip tag at 36..39. A supported
  // outcome must therefore come from vendor or product alone.
  std::copy(later.begin(), later.end(), state.inquiry.begin() + 40);
  Attach(state);
  flow_.Scan();
  EXPECT_EQ(flow_.check_report().outcome,
            c.supported ? CheckOutcome::kUpdateAvailable : CheckOutcome::kNotSupported);
}

// The vendor "ACME  LU" fills all 8 vendor bytes, so its tail joins the product's head into one
// searched string. A match in the revision bytes alone does not count.
INSTANTIATE_TEST_SUITE_P(
    Names, NameTest,
    ::testing::Values(NameCase{"LumaInProduct", "CORVANE", "LUMA NVMe SSD", "0100", true},
                      NameCase{"LowerCaseLuma", "corvane", "luma nvme ssd", "0100", true},
                      NameCase{"MixedCaseProInVendor", "xPrOx", "NVMe SSD", "0100", true},
                      NameCase{"AcrossVendorAndProduct", "ACME  LU", "MA DISK", "0100", true},
                      NameCase{"Neither", "GENERIC", "USB3 NVMe SSD", "0100", false},
                      NameCase{"OnlyInTheRevision", "GENERIC", "USB3 NVMe SSD", "PRO1", false}),
    CaseName);

// ---- The scan ----

TEST_F(MainWindowFlowTest, NoDeviceShowsCrossAndTheEmptyList) {
  // Nothing was attached, so discovery lists no interface.
  flow_.Scan();
  EXPECT_EQ(flow_.scan_outcome(), ScanOutcome::kNoDevice);
  EXPECT_EQ(flow_.DeviceCount, 0);
  EXPECT_EQ(flow_.status_text(), kNoSupportedDeviceText);
  EXPECT_FALSE(flow_.status_enabled());
  EXPECT_THAT(controls_.ResultPictures(), ElementsAre("CROSS"));
  EXPECT_THAT(controls_.device_list, ElementsAre("No available device!!!"));
  EXPECT_FALSE(controls_.device_list_enabled);
  // The closing of popups belongs to a check, and none ran here.
  EXPECT_THAT(controls_.calls, Not(Contains("close popups")));  // no check ran
}

TEST_F(MainWindowFlowTest, ScanStartsWithTheBackgroundAndTheAnimation) {
  Attach(Ktb716({0, 2, 0, 8}));
  flow_.Scan();
  // Only the first six calls are pinned: background and animation come first and the result
  // picture is hidden. The status is set and disabled before the first pump lets the window
  // repaint.
  EXPECT_THAT(std::vector<std::string>(controls_.calls.begin(), controls_.calls.begin() + 6),
              ElementsAre("background: BACKGROUND", "animation shown", "result hidden",
                          "status: Looking for Corvane adaptor", "status disabled", "pump"));
}

TEST_F(MainWindowFlowTest, SeveralDevicesShowCrossTheRequestAndNoCheck) {
  // Both bridges differ in chip and version. Several devices stop the flow before any check
  // whatever each would answer.
  sim::SimulatedBridge& first = Attach(Ktb716({0, 2, 0, 8}), "sim:usbstor#1");
  Attach(Ktb704({0, 2, 1, 3}), "sim:usbstor#2");
  flow_.Scan();

  EXPECT_EQ(flow_.scan_outcome(), ScanOutcome::kSeveralDevices);
  EXPECT_EQ(flow_.status_text(), kSeveralDevicesText);
  EXPECT_FALSE(flow_.status_enabled());
  EXPECT_THAT(controls_.ResultPictures(), ElementsAre("CROSS"));
  // Listed in attach order, each with its bus label.
  EXPECT_THAT(controls_.device_list,
              ElementsAre("<<USB>> CORVANE LUMA NVMe SSD   ", "<<USB>> CORVANE LUMA SATA SSD   "));
  EXPECT_TRUE(controls_.device_list_enabled);
  EXPECT_THAT(controls_.StatusTexts(), Not(Contains(std::string(kCheckingText))));
  // Only the first bridge is inspected; the absence of a flash-type read there shows no check
  // reached it.
  const auto& seen = first.seen();
  EXPECT_TRUE(std::none_of(seen.begin(), seen.end(), [](const auto& cdb) {
    return sim::ClassifyCdb(cdb) == Command::kReadFlashType;
  }));
  // A click on the request does nothing.
  flow_.StatusTextClicked();
  EXPECT_TRUE(update_calls_.empty());
}

TEST_F(MainWindowFlowTest, AUaspDeviceIsListedWithItsLabelAndChecked) {
  // The path contains "scsi", so the label is UASP; the check runs as it does over USB.
  Attach(Ktb716({0, 2, 0, 8}), "sim:uas-scsi#1");
  flow_.Scan();
  EXPECT_THAT(controls_.device_list, ElementsAre("<<UASP>> CORVANE LUMA NVMe SSD   "));
  EXPECT_EQ(flow_.check_report().outcome, CheckOutcome::kUpdateAvailable);
}

TEST_F(MainWindowFlowTest, PathsAreStoredInLowerCase) {
  // Discovery reports mixed case, and the flow keeps the lower-case form in both its table and its
  // listed devices.
  Attach(Ktb716({0, 2, 0, 8}), "sim:usbstor#Disk&Ven_CORVANE");
  flow_.Scan();
  EXPECT_EQ(flow_.DeviceTable[0].Path, "sim:usbstor#disk&ven_corvane");
  ASSERT_EQ(flow_.listed_devices().size(), 1u);
  EXPECT_EQ(flow_.listed_devices()[0].path, "sim:usbstor#disk&ven_corvane");
  EXPECT_EQ(flow_.check_report().outcome, CheckOutcome::kUpdateAvailable);
}

TEST_F(MainWindowFlowTest, AFailedInquiryListsTheBusLabelAlone) {
  sim::SimulatedBridge& bridge = Attach(Ktb716({0, 2, 0, 8}));
  // The first INQUIRY is discovery's; the second is the scan's naming one.
  bridge.InjectFault(Fault{.command = Command::kInquiry, .kind = FaultKind::kRefuse, .skip = 1});
  flow_.Scan();
  // With no name, the entry is the bus label and its space alone. The check still finds and offers
  // the update.
  EXPECT_THAT(controls_.device_list, ElementsAre("<<USB>> "));
  EXPECT_EQ(flow_.check_report().outcome, CheckOutcome::kUpdateAvailable);
}

TEST_F(MainWindowFlowTest, AnUnidentifiedDeviceLeavesAnEmptyEntryUntilTheCheckRejectsIt) {
  // A bridge that answers INQUIRY and the probe (so discovery keeps it) but nothing that names a
  // chip.
  BridgeState state;
  sim::SetInquiryIdentification(state, "CORVANE", "LUMA NVMe SSD");
  sim::SimulatedBridge& bridge = Attach(state);
  bridge.InjectFault(
      Fault{.command = Command::kReadBridgeWord, .kind = FaultKind::kRefuse, .times = -1});
  flow_.Scan();

  EXPECT_EQ(flow_.DeviceCount, 1);
  EXPECT_TRUE(flow_.listed_devices().empty());
  // The scan wrote an empty entry for the device it could not name.
  const auto empty_entry =
      std::find(controls_.calls.begin(), controls_.calls.end(), "list entry: ");
  const auto replaced = std::find(controls_.calls.begin(), controls_.calls.end(),
                                  "list entry: No available device!!!");
  ASSERT_NE(empty_entry, controls_.calls.end());
  // The empty entry was written before the check replaced the list with the placeholder.
  EXPECT_LT(empty_entry, replaced);
  EXPECT_EQ(flow_.check_report().outcome, CheckOutcome::kNotSupported);
  EXPECT_THAT(controls_.device_list, ElementsAre("No available device!!!"));
}

TEST_F(MainWindowFlowTest, AnAdapterTooSmallToIdentifyTheBridgeIsToldOncePerScan) {
  // A KTB704 known only by its 64 KiB buffer id 1, behind an adapter that takes 32 KiB in one
  // request: the scan and the check that follows it both meet the limit.
  BridgeState state = Ktb704({0, 2, 1, 3});
  std::fill(state.inquiry.begin() + 36, state.inquiry.begin() + 40, ' ');
  state.buffer1_offset_boundary = 16;
  // 0x10000 bytes is 64 KiB, twice the 0x8000 (32 KiB) the adapter accepts in one request, so the
  // identification read exceeds the limit.
  state.buffer1 = std::vector<std::uint8_t>(0x10000, 0x00);
  state.buffer1[4] = 0x07;
  state.buffer1[5] = 0x05;
  sim::SimulatedBridge& bridge = Attach(state);
  bridge.InjectFault(
      Fault{.command = Command::kReadBridgeWord, .kind = FaultKind::kRefuse, .times = -1});
  transport_.SetAdapterLimit("sim:usbstor#1", 0x8000);
  // The warning box text the flow shows for an identification read that is too large.
  const std::string told =
      "warning box: Corvane Update Tool: " +
      TransferTooLargeMessage(LargeRequest::kIdentificationRead, 0x10000, 0x8000);

  flow_.Scan();
  // The scan and the check both meet the limit, yet the warning appears once.
  EXPECT_EQ(std::count(controls_.calls.begin(), controls_.calls.end(), told), 1);
  EXPECT_EQ(flow_.scan_messages().size(), 1u);
  EXPECT_EQ(flow_.status_text(), kNoSupportedDeviceText);

  // Clearing the log shows that the second scan warns again, once: the once-only rule resets with
  // each scan.
  controls_.calls.clear();
  flow_.Scan();
  EXPECT_EQ(std::count(controls_.calls.begin(), controls_.calls.end(), told), 1);

  // Within the limit the same enclosure is identified, and nothing is said.
  transport_.SetAdapterLimit("sim:usbstor#1", 0x10000);
  flow_.Scan();
  EXPECT_TRUE(flow_.scan_messages().empty());
  EXPECT_EQ(flow_.status_text(), kSataUpdateOfferText);
}

// A bridge that does not answer the scan's identification (its third INQUIRY, after discovery's
// and the naming one) but answers the check's, as a bridge still starting up may.
void FailTheScansIdentification(sim::SimulatedBridge& bridge) {
  // skip = 2 lets discovery's and the naming INQUIRY through and refuses the third, which is the
  // scan's identification.
  bridge.InjectFault(Fault{.command = Command::kInquiry, .kind = FaultKind::kRefuse, .skip = 2});
}

TEST_F(MainWindowFlowTest, OnePathListedAsNothingIsCheckedAndItsOfferUpdatesThatPath) {
  FailTheScansIdentification(Attach(Ktb716({0, 2, 0, 8})));
  flow_.Scan();

  // Nothing was listed, yet a single path still goes to the check.
  EXPECT_TRUE(flow_.listed_devices().empty());
  EXPECT_EQ(flow_.scan_outcome(), ScanOutcome::kChecked);
  ASSERT_EQ(flow_.status_text(), kNvmeUpdateOfferText);
  flow_.StatusTextClicked();
  ASSERT_EQ(update_calls_.size(), 1u);
  // The offer acts on the one path discovery found, with the family the check identified.
  EXPECT_EQ(update_calls_[0].path, "sim:usbstor#1");
  EXPECT_EQ(ChipFamilyOf(update_calls_[0].chip_family), 22);
}

TEST_F(MainWindowFlowTest, TwoPathsOfWhichNoneIsListedAreSeveralDevices) {
  // Either would be offered the update if the check ran: the tool cannot tell which one it reaches.
  FailTheScansIdentification(Attach(Ktb716({0, 2, 0, 8}), "sim:usbstor#1"));
  FailTheScansIdentification(Attach(Ktb716({0, 2, 0, 8}), "sim:usbstor#2"));
  flow_.Scan();

  EXPECT_TRUE(flow_.listed_devices().empty());
  // Both paths are counted though neither was listed. Two candidates make several devices, so no
  // check runs.
  EXPECT_EQ(flow_.DeviceCount, 2);
  EXPECT_EQ(flow_.scan_outcome(), ScanOutcome::kSeveralDevices);
  EXPECT_EQ(flow_.status_text(), kSeveralDevicesText);
  EXPECT_FALSE(flow_.status_enabled());
  EXPECT_THAT(controls_.StatusTexts(), Not(Contains(std::string(kCheckingText))));
  flow_.StatusTextClicked();
  EXPECT_TRUE(update_calls_.empty());
}

TEST_F(MainWindowFlowTest, CheckWithNoDeviceCountChangesNothing) {
  // A marker value the call must leave untouched.
  flow_.ChipFamily = 0x0116;
  // A fresh flow has DeviceCount 0, so the check returns before touching the controls or the
  // family.
  flow_.CheckForUpdate();
  EXPECT_TRUE(controls_.calls.empty());
  EXPECT_EQ(flow_.ChipFamily, 0x0116);
}

// ---- Missing rights ----

AccessProblem Unreachable(std::string path) {
  // The second and third fields name the device node and the missing right that the text quotes.
  // The kind keeps its default, which NamesTheFirstDevice reads as lacking rights.
  return AccessProblem{std::move(path), "/dev/sg2", "read and write access to /dev/sg2", ""};
}

TEST(NoRightsTextTest, NamesTheFirstDeviceAndItsRightAndCountsTheOthers) {
  const std::string first =
      "Cannot send commands to the device usbstor:/dev/sg2: this program lacks read and write "
      "access to /dev/sg2.";
  // An empty list falls back to the plain "no supported device" text.
  EXPECT_EQ(NoRightsText({}), kNoSupportedDeviceText);
  EXPECT_EQ(NoRightsText(std::vector{Unreachable("usbstor:/dev/sg2")}), first);
  // Only the first problem is spelled out; the rest are counted, with "device" for one and
  // "devices" for more.
  EXPECT_EQ(NoRightsText(std::vector{Unreachable("usbstor:/dev/sg2"), Unreachable("b")}),
            first + " The same holds for 1 more device.");
  EXPECT_EQ(NoRightsText(
                std::vector{Unreachable("usbstor:/dev/sg2"), Unreachable("b"), Unreachable("c")}),
            first + " The same holds for 2 more devices.");
}

TEST(NoRightsTextTest, ABusyDeviceIsNamedAsHeldByAnotherProgram) {
  AccessProblem busy = Unreachable("usbstor:/dev/sg3");
  // Changing only the kind turns the lacking-rights wording into the busy wording.
  busy.kind = AccessProblemKind::kBusy;
  EXPECT_EQ(NoRightsText(std::vector{busy}),
            "Cannot send commands to the device usbstor:/dev/sg3: it " +
                std::string(kDeviceBusyText) + ".");
}

TEST_F(MainWindowFlowTest, NoDeviceWithoutRightsNamesTheDeviceAndTheRightInstead) {
  // The bridge is there, but every request to it fails as the system refuses to open it.
  os_.interfaces.push_back({WalkStep::kInterface, "usbstor:/dev/sg2"});
  FakePassThroughAccess access;
  // The fake reports this path as refused when the flow asks about its rights.
  access.refused = {"usbstor:/dev/sg2"};
  flow_.set_pass_through_access(&access);
  flow_.Scan();

  EXPECT_EQ(flow_.scan_outcome(), ScanOutcome::kNoDevice);
  ASSERT_EQ(flow_.access_problems().size(), 1u);
  EXPECT_EQ(flow_.access_problems().front().path, "usbstor:/dev/sg2");
  EXPECT_EQ(flow_.status_text(),
            "Cannot send commands to the device usbstor:/dev/sg2: this program lacks read and "
            "write access.");
  EXPECT_FALSE(flow_.status_enabled());
  EXPECT_THAT(controls_.ResultPictures(), ElementsAre("CROSS"));
  EXPECT_THAT(controls_.device_list, ElementsAre("No available device!!!"));
  // The user never sees "no supported device" first.
  EXPECT_THAT(controls_.StatusTexts(), Not(Contains(std::string(kNoSupportedDeviceText))));
}

// The scan's open was refused because another program opened the device for itself: the window
// names it as busy, as it does when the check finds it so, rather than finding no device.
TEST_F(MainWindowFlowTest, ADeviceHeldByAnotherProgramDuringTheScanIsNamedAsBusy) {
  sim::SimulatedBridge& bridge = Attach(Ktb716({0, 2, 0, 8}));
  FakePassThroughAccess access;
  access.busy = {"sim:usbstor#1"};
  flow_.set_pass_through_access(&access);
  bridge.Unplug();  // as the other program's exclusive open makes every open fail
  flow_.Scan();

  EXPECT_EQ(flow_.scan_outcome(), ScanOutcome::kNoDevice);
  ASSERT_EQ(flow_.access_problems().size(), 1u);
  EXPECT_EQ(flow_.access_problems().front().kind, AccessProblemKind::kBusy);
  // The status is exactly NoRightsText over the collected problems, with the busy wording.
  EXPECT_EQ(flow_.status_text(), NoRightsText(flow_.access_problems()));
  EXPECT_THAT(flow_.status_text(), HasSubstr(std::string(kDeviceBusyText)));
}

TEST_F(MainWindowFlowTest, RightsAreAskedOnlyWhenNoDeviceWasFound) {
  FakePassThroughAccess access;
  flow_.set_pass_through_access(&access);
  Attach(Ktb716({0, 2, 0, 8}));
  flow_.Scan();
  EXPECT_EQ(flow_.check_report().outcome, CheckOutcome::kUpdateAvailable);
  // With a device found, the flow never asks about rights.
  EXPECT_TRUE(access.asked.empty());

  // A candidate that may be reached but is no bridge: no supported device, as without the check.
  transport_.Find("sim:usbstor#1")->Unplug();
  flow_.Scan();
  EXPECT_THAT(access.asked, ElementsAre("sim:usbstor#1"));
  EXPECT_EQ(flow_.status_text(), kNoSupportedDeviceText);
  EXPECT_TRUE(flow_.access_problems().empty());
}

TEST_F(MainWindowFlowTest, ARescanAfterTheRightsWereGrantedFindsTheDevice) {
  // A bridge whose flash holds the firmware it runs, so that it runs it again when plugged in.
  sim::SimulatedBridge& bridge = Attach(sim::Ktb716WithImage(kOlderNvmeFirmwareName));
  FakePassThroughAccess access;
  access.refused = {"sim:usbstor#1"};
  flow_.set_pass_through_access(&access);
  // Unplugging plays the system's refusal to open; access.refused makes the flow report it.
  bridge.Unplug();  // as the system refuses to open it
  flow_.Scan();
  ASSERT_EQ(flow_.access_problems().size(), 1u);

  access.refused.clear();
  bridge.PlugIn();
  flow_.Scan();
  // The rescan drops the earlier problems rather than adding to them.
  EXPECT_TRUE(flow_.access_problems().empty());
  EXPECT_EQ(flow_.status_text(), kNvmeUpdateOfferText);
}

// ---- The update action ----

TEST_F(MainWindowFlowTest, AClickOnTheOfferRunsExactlyOneUpdate) {
  Attach(Ktb716({0, 2, 0, 8}));
  flow_.Scan();
  ASSERT_TRUE(flow_.status_enabled());
  // Clearing the log leaves only what the clicks produce in controls_.calls.
  controls_.calls.clear();

  flow_.StatusTextClicked();
  // The second click finds no offer left and starts nothing.
  flow_.StatusTextClicked();

  ASSERT_EQ(update_calls_.size(), 1u);
  EXPECT_EQ(update_calls_[0].path, "sim:usbstor#1");
  EXPECT_EQ(update_calls_[0].chip_family, flow_.ChipFamily);
  EXPECT_EQ(ChipFamilyOf(update_calls_[0].chip_family), 22);
  EXPECT_EQ(update_calls_[0].update_busy, 1);
  // The busy flag was 1 during the procedure and 0 after it.
  EXPECT_EQ(flow_.UpdateBusy, 0);
  EXPECT_EQ(flow_.update_outcome(), UpdateOutcome::kComplete);
  EXPECT_EQ(flow_.status_text(), kUpdateCompleteText);
  EXPECT_FALSE(flow_.status_enabled());
  EXPECT_FALSE(controls_.progress_visible);
  EXPECT_THAT(controls_.progress_positions, ElementsAre(0u, 100u));
  // The full order of control calls: the status is disabled before the first pump, and the busy
  // animation and result are hidden before "Updating". Two pumps follow, of which the lambda's
  // PumpMessages accounts for one. The progress bar is hidden before the final result picture is
  // shown.
  EXPECT_THAT(controls_.calls,
              ElementsAre("status disabled", "debug: btn_upd Press\n", "pump", "animation hidden",
                          "result hidden", "status: Updating", "status disabled", "progress shown",
                          "pump", "pump", "result: GOOD", "progress hidden", "animation hidden",
                          "result shown", "status: Update complete", "status disabled", "pump"));
}

TEST_F(MainWindowFlowTest, AFailedUpdateShowsCrossAndUpdateFail) {
  Attach(Ktb704({0, 2, 1, 3}));
  flow_.Scan();
  update_result_ = false;
  flow_.StatusTextClicked();
  EXPECT_EQ(flow_.update_outcome(), UpdateOutcome::kFailed);
  EXPECT_EQ(flow_.status_text(), kUpdateFailText);
  // The first picture is the scan's offer; the failure adds the cross.
  EXPECT_THAT(controls_.ResultPictures(), ElementsAre("UPDATE", "CROSS"));
  EXPECT_FALSE(controls_.progress_visible);
}

TEST_F(MainWindowFlowTest, WhatTheUpdateToldComesInOneBoxAfterTheResult) {
  Attach(Ktb716({0, 2, 0, 8}));
  flow_.Scan();
  update_result_ = false;
  update_messages_ = {"first", "second"};
  controls_.calls.clear();

  flow_.StatusTextClicked();

  // Why it failed comes first.
  const std::string explanation = ExplainUpdate(StandInFailure(), FrontEnd::kWindow).Text();
  ASSERT_THAT(explanation, HasSubstr("piece 21 of 65"));
  ASSERT_GE(controls_.calls.size(), 4u);
  // The box comes last, after the failed status and a pump. It joins the explanation and each
  // message with blank lines in between.
  EXPECT_THAT(
      std::vector<std::string>(controls_.calls.end() - 4, controls_.calls.end()),
      ElementsAre("status: Update Fail", "status disabled", "pump",
                  "warning box: Corvane Update Tool: " + explanation + "\n\nfirst\n\nsecond"));
  EXPECT_THAT(flow_.update_messages(), ElementsAre("first", "second"));
  EXPECT_EQ(flow_.update_result(), StandInFailure());
  EXPECT_EQ(flow_.UpdateBusy, 0);

  // A new scan forgets them.
  flow_.Scan();
  EXPECT_TRUE(flow_.update_messages().empty());
  EXPECT_EQ(flow_.update_result().step, UpdateStep::kNotRun);
}

TEST_F(MainWindowFlowTest, AFrontEndThatExplainsFailuresItselfGetsOnlyTheOtherMessagesInTheBox) {
  // Set before the scan, so the failed update is explained by the front end itself.
  flow_.set_front_end(FrontEnd::kCommandLine);
  Attach(Ktb716({0, 2, 0, 8}));
  flow_.Scan();
  update_result_ = false;
  update_messages_ = {"first"};
  controls_.calls.clear();

  flow_.StatusTextClicked();

  // The box holds only the procedure's own message, without the explanation.
  EXPECT_EQ(controls_.calls.back(), "warning box: Corvane Update Tool: first");
  EXPECT_EQ(flow_.update_result(), StandInFailure());
}

TEST_F(MainWindowFlowTest, ACompleteUpdateShowsNoBoxOfItsOwn) {
  Attach(Ktb716({0, 2, 0, 8}));
  flow_.Scan();
  controls_.calls.clear();

  flow_.StatusTextClicked();

  // The last call is the pump after "Update complete"; no box follows it.
  EXPECT_EQ(controls_.calls.back(), "pump");
  EXPECT_TRUE(flow_.update_result().complete());
}

// Keeps what the flow records, and writes reports nowhere.
class RecordingHistory final : public UpdateHistory {
 public:
  // Keeps its arguments for the test to inspect and returns the problems it was given, which the
  // flow shows after the result.
  std::vector<std::string> Record(UpdateFacts given, const UpdateResult& result,
                                  std::string_view given_conversation) override {
    facts = std::move(given);
    recorded = result;
    conversation = given_conversation;
    return problems;
  }
  // Counts calls and the devices passed. An empty report path makes it fail with an error text,
  // which the flow quotes.
  std::optional<std::string> WriteReport(const std::vector<ListedDevice>& devices,
                                         std::string& error) override {
    ++reports;
    report_devices = devices.size();
    if (report.empty()) error = "the disk is full";
    return report.empty() ? std::nullopt : std::optional<std::string>(report);
  }

  UpdateFacts facts;
  std::optional<UpdateResult> recorded;
  std::string conversation;
  std::vector<std::string> problems;
  // A non-empty default, so writing succeeds until a test clears it.
  std::string report = "/home/ann/.local/state/corvane/report-20240501T123456Z-001.jsonl.gz";
  int reports = 0;
  std::size_t report_devices = 0;
};

TEST_F(MainWindowFlowTest, AFailedUpdateInAWindowNamesTheReportItWroteAndTheSupportContact) {
  RecordingHistory history;
  flow_.set_update_history(&history);
  Attach(Ktb716({0, 2, 0, 8}));
  flow_.Scan();
  update_result_ = false;
  controls_.calls.clear();

  flow_.StatusTextClicked();

  ASSERT_TRUE(history.recorded);
  EXPECT_EQ(*history.recorded, StandInFailure());
  EXPECT_EQ(history.reports, 1);
  // The report was written once, with the single listed device.
  EXPECT_EQ(history.report_devices, 1u);
  const std::string box = controls_.calls.back();
  EXPECT_THAT(box, HasSubstr("piece 21 of 65"));
  // After the explanation comes the path of the written report and the support contact.
  EXPECT_THAT(box, HasSubstr("\n\nA report for Corvane support was written to " + history.report +
                             ". It stays on this computer until you send it. Technical Support: "
                             "555-0142, corvane.example/ticket."));

  // A report that cannot be written says why, and still where to turn.
  history.report.clear();
  flow_.Scan();
  flow_.StatusTextClicked();
  EXPECT_THAT(controls_.calls.back(),
              HasSubstr("No report for Corvane support could be written: the disk is full. "
                        "Technical Support: 555-0142, corvane.example/ticket."));
}

TEST_F(MainWindowFlowTest, ACompleteUpdateIsRecordedWithItsConversationButSaysNothingMore) {
  RecordingHistory history;
  // No problems, so nothing beyond the result is shown.
  history.problems = {};
  flow_.set_update_history(&history);
  Attach(Ktb716({0, 2, 0, 8}));
  flow_.Scan();
  controls_.calls.clear();

  flow_.StatusTextClicked();

  EXPECT_EQ(controls_.calls.back(), "pump");
  // A complete update writes no report.
  EXPECT_EQ(history.reports, 0);
  ASSERT_TRUE(history.recorded);
  EXPECT_TRUE(history.recorded->complete());
  EXPECT_EQ(history.facts.kind, UpdateKind::kUpdate);
  EXPECT_EQ(history.facts.device.path, "sim:usbstor#1");
  // Vendor and product keep their INQUIRY padding: 8 and 16 characters with trailing spaces.
  EXPECT_EQ(history.facts.device.vendor, "CORVANE ");
  EXPECT_EQ(history.facts.device.product, "LUMA NVMe SSD   ");
  EXPECT_EQ(history.facts.firmware_before, (FirmwareVersion{0, 2, 0, 8}));
  EXPECT_EQ(history.facts.version_offered, "0212");
  // The conversation starts with the scan that found the device: its first request is the one
  // discovery sent.
  ASSERT_FALSE(history.conversation.empty());
  // The first line of the conversation is a JSON record for the device's path. This shows the
  // record starts from discovery's first request, not from the update.
  EXPECT_THAT(history.conversation.substr(0, history.conversation.find('\n')),
              HasSubstr(R"({"path":"sim:usbstor#1")"));
}

TEST_F(MainWindowFlowTest, WhatCouldNotBeRecordedIsToldAfterTheResult) {
  RecordingHistory history;
  // Returned by Record, and shown in the box after the result.
  history.problems = {"The update history was not written: no room"};
  flow_.set_update_history(&history);
  // On the command line front end, nothing explains the complete update, so the box holds the
  // recording problem alone.
  flow_.set_front_end(FrontEnd::kCommandLine);
  Attach(Ktb716({0, 2, 0, 8}));
  flow_.Scan();

  flow_.StatusTextClicked();

  EXPECT_EQ(controls_.calls.back(),
            "warning box: Corvane Update Tool: The update history was not written: no room");
  EXPECT_EQ(history.reports, 0);
}

TEST_F(MainWindowFlowTest, UpdatesHandTheBackupToTheProcedureAndARestoreItsBlockToo) {
  // Overrides only Keep and List; the test compares pointers, so what the backup holds does not
  // matter.
  class NoBackup final : public ConfigurationBackup {
   public:
    std::optional<std::string> Keep(const ConfigurationSnapshot&, std::string&) override {
      return std::nullopt;
    }
    std::vector<KeptCopy> List(std::uint8_t, std::string_view) override { return {}; }
  } backup;
  flow_.set_configuration_backup(&backup);
  // The listed KTB716 comes first; the unidentified path after it leaves its own identification
  // as the scan's last.
  Attach(Ktb716({0, 2, 1, 2}), "sim:usbstor#1");
  // A default state carries no chip tag, and refused bridge-word reads keep it unidentified. Being
  // scanned last, it overwrites the flow's ChipFamily.
  sim::SimulatedBridge& other = Attach(BridgeState{}, "sim:usbstor#2");
  sim::SetInquiryIdentification(other.state(), "OTHER", "DISK");
  other.InjectFault(
      Fault{.command = Command::kReadBridgeWord, .kind = FaultKind::kRefuse, .times = -1});
  flow_.ScanForDevices();
  ASSERT_EQ(flow_.listed_devices().size(), 1u);
  // The flow's current family is not the listed bridge's, so an action that used it would hand
  // over the wrong family.
  ASSERT_NE(ChipFamilyOf(flow_.ChipFamily), 22);

  ConfigurationBlock block{};
  block[0] = 0x2D;
  // Runs the procedure on the listed device with its own family 22, passing the given block as the
  // replacement.
  flow_.RestoreConfiguration(block);
  // A plain update passes the same backup but no replacement.
  flow_.RunUpdate();

  ASSERT_EQ(update_calls_.size(), 2u);
  EXPECT_EQ(update_calls_[0].path, "sim:usbstor#1");
  EXPECT_EQ(ChipFamilyOf(update_calls_[0].chip_family), 22);
  EXPECT_EQ(update_calls_[0].choices.backup, &backup);
  EXPECT_EQ(update_calls_[0].choices.replacement, block);
  EXPECT_EQ(update_calls_[1].choices.backup, &backup);
  EXPECT_EQ(update_calls_[1].choices.replacement, std::nullopt);
  EXPECT_EQ(flow_.status_text(), kUpdateCompleteText);
}

TEST_F(MainWindowFlowTest, ALowBatteryKeepsTheOfferAndSaysWhyInTheWarningBox) {
  // The two fields as FixedPowerSource takes them; LowBatteryMessage gets the same pair, so the
  // wording follows the state.
  FixedPowerSource battery({true, 10});
  flow_.set_power_source(&battery);
  Attach(Ktb716({0, 2, 0, 8}));
  flow_.Scan();
  const testing::VisibleState offer = controls_.Visible();
  ASSERT_EQ(offer.status_text, kNvmeUpdateOfferText);
  controls_.calls.clear();

  flow_.StatusTextClicked();
  EXPECT_TRUE(update_calls_.empty());
  EXPECT_EQ(flow_.update_outcome(), UpdateOutcome::kLowBattery);
  // Not "Update Fail": the window still offers the update, which a click starts once the charger
  // is connected.
  EXPECT_THAT(controls_.calls,
              ElementsAre("warning box: Corvane Update Tool: " + LowBatteryMessage({true, 10})));
  EXPECT_EQ(controls_.Visible(), offer);
  EXPECT_EQ(flow_.UpdateBusy, 0);

  // The same level with the first field false makes the next click start the update.
  FixedPowerSource charger({false, 10});
  flow_.set_power_source(&charger);
  flow_.StatusTextClicked();
  ASSERT_EQ(update_calls_.size(), 1u);
  EXPECT_EQ(flow_.status_text(), kUpdateCompleteText);
}

TEST_F(MainWindowFlowTest, ARestoreOnALowBatteryStartsNothing) {
  FixedPowerSource battery({true, 19});
  flow_.set_power_source(&battery);
  Attach(Ktb716({0, 2, 1, 2}));
  // ScanForDevices lists the device without running the check that a full Scan performs.
  flow_.ScanForDevices();
  ASSERT_EQ(flow_.listed_devices().size(), 1u);
  // The battery check comes before the procedure for a restore too.
  flow_.RestoreConfiguration(ConfigurationBlock{});
  EXPECT_TRUE(update_calls_.empty());
  EXPECT_EQ(flow_.update_outcome(), UpdateOutcome::kLowBattery);
}

TEST_F(MainWindowFlowTest, AClickWithoutAnOfferDoesNothing) {
  Attach(Ktb704({0, 2, 1, 4}));
  flow_.Scan();
  // An up-to-date device leaves the status disabled, so a click does nothing and the outcome stays
  // not run.
  ASSERT_EQ(flow_.status_text(), kUpToDateText);
  flow_.StatusTextClicked();
  EXPECT_TRUE(update_calls_.empty());
  EXPECT_EQ(flow_.update_outcome(), UpdateOutcome::kNotRun);
}

}  // namespace
}  // namespace corvane::main_window_flow_test
