#pragma once

// The Linux power supply, as the kernel lists it in /sys/class/power_supply: one folder per supply
// with its "type" (Battery, Mains, USB, UPS, ...), a battery's "capacity" (percent) and "status"
// (Charging, Discharging, Full, ...), a charger's "online" (1 while it supplies power), and
// "scope" Device for the batteries of a mouse or a headset, which do not power the computer.

#include <filesystem>

#include "app/power_source.h"

namespace corvane {

// The computer's supply from such a folder. On battery when no charger (Mains or USB) is online
// and either a charger is listed or a battery says it is discharging; the charge is the mean of
// the computer's batteries. Files that cannot be read count as unknown.
PowerStatus PowerStatusFromSysfs(const std::filesystem::path& power_supply_folder);

}  // namespace corvane
