// The Linux power supply from folders laid out as /sys/class/power_supply lays them out.

#include "app/power_source_linux.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "case_name.h"

namespace corvane::power_source_linux_test {
namespace {

namespace fs = std::filesystem;

// One supply's folder: its attribute files and their contents.
struct Supply {
  std::string name;
  std::map<std::string, std::string> attributes;
};

struct SysfsCase {
  const char* name;
  std::vector<Supply> supplies;
  PowerStatus status;
};

void PrintTo(const SysfsCase& c, std::ostream* os) { *os << c.name; }

class PowerSupplyFolderTest : public ::testing::TestWithParam<SysfsCase> {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("corvane-power-" + std::string(GetParam().name) + "-" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (const Supply& supply : GetParam().supplies) {
      fs::create_directories(folder_ / supply.name);
      for (const auto& [attribute, value] : supply.attributes) {
        // The kernel ends each value with a line end.
        std::ofstream(folder_ / supply.name / attribute) << value << '\n';
      }
    }
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
};

TEST_P(PowerSupplyFolderTest, ReadsTheComputersOwnSupply) {
  EXPECT_EQ(PowerStatusFromSysfs(folder_), GetParam().status);
}

const Supply kAcOnline{"AC", {{"type", "Mains"}, {"online", "1"}}};
const Supply kAcOffline{"AC", {{"type", "Mains"}, {"online", "0"}}};
Supply Battery(const char* name, const char* capacity, const char* status) {
  return Supply{
      name, {{"type", "Battery"}, {"capacity", capacity}, {"status", status}, {"present", "1"}}};
}

INSTANTIATE_TEST_SUITE_P(
    Laptops, PowerSupplyFolderTest,
    ::testing::Values(
        SysfsCase{"OnBattery", {kAcOffline, Battery("BAT0", "10", "Discharging")}, {true, 10}},
        SysfsCase{"Charging", {kAcOnline, Battery("BAT0", "10", "Charging")}, {false, 10}},
        // Charged through USB-C: the charger's type is USB.
        SysfsCase{"UsbCharger",
                  {Supply{"ucsi-source-psy-USBC000:001", {{"type", "USB"}, {"online", "1"}}},
                   Battery("BAT0", "15", "Charging")},
                  {false, 15}},
        // No charger listed at all: the battery says whether it is discharging.
        SysfsCase{"NoChargerListedDischarging", {Battery("BAT1", "8", "Discharging")}, {true, 8}},
        SysfsCase{"NoChargerListedFull", {Battery("BAT1", "100", "Full")}, {false, 100}},
        // Two batteries: their mean.
        SysfsCase{
            "TwoBatteries",
            {kAcOffline, Battery("BAT0", "5", "Discharging"), Battery("BAT1", "45", "Unknown")},
            {true, 25}},
        // A wireless mouse's battery says nothing of the computer's.
        SysfsCase{"PeripheralBattery",
                  {kAcOnline, Supply{"hidpp_battery_0",
                                     {{"type", "Battery"},
                                      {"scope", "Device"},
                                      {"capacity", "3"},
                                      {"status", "Discharging"}}}},
                  {false, std::nullopt}},
        SysfsCase{"BatteryNotPresent",
                  {kAcOffline, Supply{"BAT0", {{"type", "Battery"}, {"present", "0"}}}},
                  {true, std::nullopt}},
        SysfsCase{"CapacityUnreadable",
                  {kAcOffline, Supply{"BAT0", {{"type", "Battery"}, {"status", "Discharging"}}}},
                  {true, std::nullopt}},
        // A desktop: nothing listed, or only its mains.
        SysfsCase{"Desktop", {}, {false, std::nullopt}},
        SysfsCase{"DesktopWithMains", {kAcOnline}, {false, std::nullopt}}),
    CaseName);

TEST(PowerSupplyFolderMissingTest, IsUnknownAndLetsTheUpdateGoOn) {
  const PowerStatus status = PowerStatusFromSysfs("/nonexistent/power_supply");
  EXPECT_FALSE(BatteryTooLowForUpdate(status));
  EXPECT_EQ(status, (PowerStatus{false, std::nullopt}));
}

}  // namespace
}  // namespace corvane::power_source_linux_test
