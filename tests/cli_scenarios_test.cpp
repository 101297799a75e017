// The simulated enclosures of corvane-fw, driven in-process through the window's flow with the real
// update procedure, where a test needs to act on a bridge between two runs (unplug and reconnect).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/cli/scenarios.h"
#include "app/tform1_logic.h"
#include "app/window_texts.h"
#include "device/clock.h"
#include "device/listed_paths_discovery_os.h"
#include "fake_window_controls.h"
#include "sim/simulated_transport.h"
#include "update/flash_programming.h"

namespace corvane {
namespace {

// One simulated enclosure of a named scenario, with the window's flow over it.
class Enclosure {
 public:
  explicit Enclosure(std::string_view scenario)
      : bridge_(cli::FindScenario(scenario)->attach(transport_, cli::SimulatedEnclosurePath(0))),
        os_(transport_.paths()) {}

  TForm1Logic& logic() { return logic_; }
  sim::SimulatedBridge& bridge() { return bridge_; }

 private:
  ImmediateClock clock_;
  sim::SimulatedTransport transport_{clock_};
  sim::SimulatedBridge& bridge_;
  ListedPathsDiscoveryOs os_;
  testing::FakeWindowControls controls_;
  TForm1Logic logic_{controls_, transport_, os_, clock_, UpdateFirmware};
};

TEST(CliScenarioTest, EveryScenarioNameIsFoundAndMakesOneEnclosure) {
  for (const cli::Scenario& scenario : cli::Scenarios()) {
    Enclosure enclosure(scenario.name);
    enclosure.logic().btn_RefreshClick();
    EXPECT_EQ(enclosure.logic().DeviceCount, 1) << scenario.name;
  }
  EXPECT_EQ(cli::FindScenario("no-such-scenario"), nullptr);
}

TEST(CliScenarioTest, AnUpdatedEnclosureChecksAsCurrentOnceReconnected) {
  Enclosure enclosure("nvme-outdated");
  enclosure.logic().btn_RefreshClick();
  ASSERT_EQ(enclosure.logic().status_text(), kNvmeUpdateOfferText);
  enclosure.logic().lblStaustClick();
  ASSERT_EQ(enclosure.logic().status_text(), kUpdateCompleteText);

  // The update does not start the new firmware: until the enclosure is reconnected the bridge
  // still runs the old one.
  enclosure.logic().btn_RefreshClick();
  EXPECT_EQ(enclosure.logic().check_report().firmware_version, (FirmwareVersion{0, 2, 0, 8}));
  EXPECT_EQ(enclosure.logic().status_text(), kNvmeUpdateOfferText);

  enclosure.bridge().Unplug();
  enclosure.bridge().PlugIn();
  enclosure.logic().btn_RefreshClick();
  EXPECT_EQ(enclosure.logic().check_report().outcome, CheckOutcome::kNoOutdatedDevice);
  EXPECT_EQ(enclosure.logic().check_report().firmware_version, (FirmwareVersion{0, 2, 1, 2}));
  EXPECT_EQ(enclosure.logic().status_text(), kNoOutdatedDeviceText);
}

TEST(CliScenarioTest, AnUpdatedSataEnclosureIsUpToDateOnceReconnected) {
  Enclosure enclosure("sata-outdated");
  enclosure.logic().btn_RefreshClick();
  ASSERT_EQ(enclosure.logic().status_text(), kSataUpdateOfferText);
  enclosure.logic().lblStaustClick();
  ASSERT_EQ(enclosure.logic().status_text(), kUpdateCompleteText);
  enclosure.bridge().Unplug();
  enclosure.bridge().PlugIn();
  enclosure.logic().btn_RefreshClick();
  EXPECT_EQ(enclosure.logic().check_report().outcome, CheckOutcome::kUpToDate);
  EXPECT_EQ(enclosure.logic().status_text(), kUpToDateText);
}

TEST(CliScenarioTest, AnEnclosureInLoaderModeRunsTheFirmwareOnceReconnected) {
  Enclosure enclosure("nvme-loader");
  enclosure.logic().btn_RefreshClick();
  ASSERT_EQ(enclosure.logic().status_text(), kNvmeUpdateOfferText);
  enclosure.logic().lblStaustClick();
  ASSERT_EQ(enclosure.logic().status_text(), kUpdateCompleteText);
  enclosure.bridge().Unplug();
  enclosure.bridge().PlugIn();
  enclosure.logic().btn_RefreshClick();
  EXPECT_EQ(enclosure.logic().status_text(), kNoOutdatedDeviceText);
}

}  // namespace
}  // namespace corvane
