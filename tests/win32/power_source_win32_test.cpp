// The Windows power supply as GetSystemPowerStatus reports it.

#include "app/power_source_win32.h"

#include <gtest/gtest.h>

#include <string>

#include "case_name.h"

namespace corvane::power_source_win32_test {
namespace {

// Each case feeds the three raw bytes that GetSystemPowerStatus reports into PowerStatusFromSystem
// and names the status it must give back.
struct SystemCase {
  const char* name;
  std::uint8_t ac_line_status;
  std::uint8_t battery_flag;
  std::uint8_t battery_life_percent;
  PowerStatus status;
};

void PrintTo(const SystemCase& c, std::ostream* os) { *os << c.name; }

class SystemPowerStatusTest : public ::testing::TestWithParam<SystemCase> {};

TEST_P(SystemPowerStatusTest, ReadsTheChargerAndTheCharge) {
  const SystemCase& c = GetParam();
  EXPECT_EQ(PowerStatusFromSystem(c.ac_line_status, c.battery_flag, c.battery_life_percent),
            c.status);
}

// In these cases the status's first field is true only for an AC line status of 0, so 255 gives
// false. The charge is empty when the percent is 255 or the battery flag is 128 or 255; otherwise
// the percent passes through, as in ChargerStateUnknown's 80.
INSTANTIATE_TEST_SUITE_P(
    Reports, SystemPowerStatusTest,
    ::testing::Values(
        // BatteryFlag 2: low; 4: critical; 8: charging; 128: no system battery; 255: unknown.
        SystemCase{"OnBatteryLow", 0, 2, 15, {true, 15}},
        SystemCase{"OnBatteryCritical", 0, 4, 3, {true, 3}},
        SystemCase{"Charging", 1, 8, 15, {false, 15}},
        SystemCase{"DesktopWithoutBattery", 1, 128, 255, {false, std::nullopt}},
        SystemCase{"ChargeUnknown", 0, 1, 255, {true, std::nullopt}},
        SystemCase{"BatteryStateUnknown", 0, 255, 40, {true, std::nullopt}},
        SystemCase{"ChargerStateUnknown", 255, 1, 80, {false, 80}}),
    CaseName);

}  // namespace
}  // namespace corvane::power_source_win32_test
