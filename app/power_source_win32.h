#pragma once

// The Windows power supply, as GetSystemPowerStatus reports it: ACLineStatus (0 offline, 1 online,
// 255 unknown), BatteryFlag (128: no system battery, 255: unknown) and BatteryLifePercent (0 to
// 100, 255 unknown).

#include <cstdint>

#include "app/power_source.h"

namespace corvane {

PowerStatus PowerStatusFromSystem(std::uint8_t ac_line_status, std::uint8_t battery_flag,
                                  std::uint8_t battery_life_percent);

}  // namespace corvane
