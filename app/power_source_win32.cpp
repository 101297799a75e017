/*
 * Reads the Windows power state with GetSystemPowerStatus and turns its three bytes into a
 * PowerStatus; a failed call yields a default-constructed status.
 */
#include "app/power_source_win32.h"

#include <windows.h>

namespace corvane {
namespace {

constexpr std::uint8_t kAcOffline = 0;
constexpr std::uint8_t kNoSystemBattery = 128;
constexpr std::uint8_t kUnknown = 255;

class SystemPowerSource final : public PowerSource {
 public:
  PowerStatus Read() override {
    SYSTEM_POWER_STATUS status{};
    if (!::GetSystemPowerStatus(&status)) return {};
    return PowerStatusFromSystem(status.ACLineStatus, status.BatteryFlag,
                                 status.BatteryLifePercent);
  }
};

}  // namespace

PowerStatus PowerStatusFromSystem(std::uint8_t ac_line_status, std::uint8_t battery_flag,
                                  std::uint8_t battery_life_percent) {
  PowerStatus status;
  // Only 0 counts as on battery: online (1) and unknown (255) both leave on_battery false.
  status.on_battery = ac_line_status == kAcOffline;
  // BatteryFlag is tested as bits, so 136, which has bit 128 set, counts as no system battery just
  // as 128 does.
  const bool battery_known = battery_flag != kUnknown && (battery_flag & kNoSystemBattery) == 0;
  if (battery_known && battery_life_percent <= 100) status.battery_percent = battery_life_percent;
  return status;
}

std::unique_ptr<PowerSource> MakeOsPowerSource() { return std::make_unique<SystemPowerSource>(); }

}  // namespace corvane
