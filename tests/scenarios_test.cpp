// The simulated enclosures of corvane-fw, driven in-process through the window's flow with the real
// update procedure, where a test needs to act on a bridge between two runs (unplug and reconnect).

#include "sim/scenarios.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/main_window_flow.h"
#include "app/window_texts.h"
#include "device/chip_identification.h"
#include "device/clock.h"
#include "device/listed_paths_discovery_os.h"
#include "fake_window_controls.h"
#include "sim/simulated_transport.h"
#include "update/flash_programming.h"
#include "update/sample_firmware.h"

namespace corvane::scenarios_test {
namespace {

// One simulated enclosure of a named scenario, with the window's flow over it.
class Enclosure {
 public:
  explicit Enclosure(std::string_view scenario)
      : bridge_(sim::FindScenario(scenario)->attach(transport_, sim::SimulatedEnclosurePath(0))),
        os_(transport_.paths()) {}

  MainWindowFlow& flow() { return flow_; }
  sim::SimulatedBridge& bridge() { return bridge_; }
  testing::FakeWindowControls& controls() { return controls_; }

 private:
  ImmediateClock clock_;
  sim::SimulatedTransport transport_{clock_};
  sim::SimulatedBridge& bridge_;
  ListedPathsDiscoveryOs os_;
  testing::FakeWindowControls controls_;
  // The simulated bridge runs only images sealed with the samples' end values, whatever the build
  // carries.
  MainWindowFlow flow_{controls_, transport_, os_, clock_,
                       [](UpdateProgress& window, const Device& device, std::uint16_t chip_family,
                          Clock& clock, const ConfigurationBlockChoices& choices) {
                         return UpdateFirmware(window, device, chip_family, clock,
                                               SampleFirmwareImages(), choices);
                       }};
};

TEST(ScenarioTest, EveryScenarioNameIsFoundAndMakesOneEnclosure) {
  for (const sim::Scenario& scenario : sim::Scenarios()) {
    Enclosure enclosure(scenario.name);
    enclosure.flow().Scan();
    EXPECT_EQ(enclosure.flow().DeviceCount, 1) << scenario.name;
  }
  EXPECT_EQ(sim::FindScenario("no-such-scenario"), nullptr);
}

TEST(ScenarioTest, AnUpdatedEnclosureChecksAsCurrentOnceReconnected) {
  Enclosure enclosure("nvme-outdated");
  enclosure.flow().Scan();
  ASSERT_EQ(enclosure.flow().status_text(), kNvmeUpdateOfferText);
  enclosure.flow().StatusTextClicked();
  ASSERT_EQ(enclosure.flow().status_text(), kUpdateCompleteText);

  // The update does not start the new firmware: until the enclosure is reconnected the bridge
  // still runs the old one.
  enclosure.flow().Scan();
  EXPECT_EQ(enclosure.flow().check_report().firmware_version, (FirmwareVersion{0, 2, 0, 8}));
  EXPECT_EQ(enclosure.flow().status_text(), kNvmeUpdateOfferText);

  enclosure.bridge().Unplug();
  enclosure.bridge().PlugIn();
  enclosure.flow().Scan();
  EXPECT_EQ(enclosure.flow().check_report().outcome, CheckOutcome::kNoOutdatedDevice);
  EXPECT_EQ(enclosure.flow().check_report().firmware_version, (FirmwareVersion{0, 2, 1, 2}));
  EXPECT_EQ(enclosure.flow().status_text(), kNoOutdatedDeviceText);
}

TEST(ScenarioTest, AnUpdatedSataEnclosureIsUpToDateOnceReconnected) {
  Enclosure enclosure("sata-outdated");
  enclosure.flow().Scan();
  ASSERT_EQ(enclosure.flow().status_text(), kSataUpdateOfferText);
  enclosure.flow().StatusTextClicked();
  ASSERT_EQ(enclosure.flow().status_text(), kUpdateCompleteText);
  enclosure.bridge().Unplug();
  enclosure.bridge().PlugIn();
  enclosure.flow().Scan();
  EXPECT_EQ(enclosure.flow().check_report().outcome, CheckOutcome::kUpToDate);
  EXPECT_EQ(enclosure.flow().status_text(), kUpToDateText);
}

TEST(ScenarioTest, AnEnclosureInLoaderModeRunsTheFirmwareOnceReconnected) {
  Enclosure enclosure("nvme-loader");
  enclosure.flow().Scan();
  ASSERT_EQ(enclosure.flow().status_text(), kNvmeUpdateOfferText);
  enclosure.flow().StatusTextClicked();
  ASSERT_EQ(enclosure.flow().status_text(), kUpdateCompleteText);
  enclosure.bridge().Unplug();
  enclosure.bridge().PlugIn();
  enclosure.flow().Scan();
  EXPECT_EQ(enclosure.flow().status_text(), kNoOutdatedDeviceText);
}

// The version that corvane-fw names as installed is the one the enclosure reports once it runs the
// firmware.
class CarriedVersionTest : public ::testing::TestWithParam<const char*> {};

TEST_P(CarriedVersionTest, IsWhatTheEnclosureReportsOnceReconnected) {
  Enclosure enclosure(GetParam());
  enclosure.flow().Scan();
  const std::uint8_t family = ChipFamilyOf(enclosure.flow().ChipFamily);
  enclosure.flow().StatusTextClicked();
  ASSERT_TRUE(enclosure.flow().update_result().complete());
  enclosure.bridge().Unplug();
  enclosure.bridge().PlugIn();
  enclosure.flow().Scan();
  EXPECT_EQ(enclosure.flow().check_report().firmware_version, CarriedFirmwareVersion(family));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, CarriedVersionTest,
                         ::testing::Values("nvme-outdated", "sata-outdated", "nvme-loader"));

// The advice after an enclosure pulled out during the download: connect it again and run the
// update, which it takes in loader mode.
TEST(ScenarioTest, AKtb716PulledOutDuringTheDownloadTakesTheUpdateOnceReconnected) {
  Enclosure enclosure("nvme-unplug");
  enclosure.flow().Scan();
  enclosure.flow().StatusTextClicked();
  const UpdateResult& failed = enclosure.flow().update_result();
  ASSERT_EQ(failed.step, UpdateStep::kPiece);
  EXPECT_TRUE(failed.written);
  EXPECT_THAT(ExplainUpdate(failed, FrontEnd::kWindow).advice,
              ::testing::HasSubstr("starts in loader mode"));

  enclosure.bridge().ClearFaults();
  enclosure.bridge().PlugIn();
  enclosure.flow().Scan();
  EXPECT_EQ(enclosure.flow().status_text(), kNvmeUpdateOfferText);
  enclosure.flow().StatusTextClicked();
  EXPECT_EQ(enclosure.flow().status_text(), kUpdateCompleteText);
}

TEST(ScenarioTest, AnOfferThatTheAdapterWouldRefuseSaysSoAtTheCheck) {
  Enclosure enclosure("nvme-small-adapter");
  enclosure.flow().Scan();
  EXPECT_EQ(enclosure.flow().status_text(), kNvmeUpdateOfferText);
  ASSERT_TRUE(enclosure.flow().check_report().update_hindrance);
  EXPECT_EQ(enclosure.flow().check_report().update_hindrance->step, UpdateStep::kAdapterLimit);
  EXPECT_EQ(enclosure.flow().check_report().update_hindrance->adapter_limit, 32u * 1024);
  EXPECT_THAT(
      enclosure.controls().calls,
      ::testing::Contains("warning box: Corvane Update Tool: " +
                          UpdateHindranceText(*enclosure.flow().check_report().update_hindrance)));

  Enclosure fits("nvme-loader");
  fits.flow().Scan();
  EXPECT_FALSE(fits.flow().check_report().update_hindrance);
}

}  // namespace
}  // namespace corvane::scenarios_test
