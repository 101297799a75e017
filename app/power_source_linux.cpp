/*
 * Reads the computer's power supply from the sysfs power_supply folder: PowerStatusFromSysfs walks
 * every supply, noting chargers and battery charges, and SysfsPowerSource runs it on each Read. An
 * unreadable attribute comes back empty, so it counts as unknown rather than as an error.
 */
#include "app/power_source_linux.h"

#include <charconv>
#include <fstream>
#include <string>
#include <vector>

namespace corvane {
namespace {

constexpr const char* kPowerSupplyFolder = "/sys/class/power_supply";

// The first line of an attribute file, without its line end; empty when it cannot be read.
std::string Attribute(const std::filesystem::path& supply, const char* name) {
  std::ifstream in(supply / name);
  std::string line;
  std::getline(in, line);
  // Trailing blanks and line ends are trimmed so that comparisons with "1" or "Discharging" match
  // exactly.
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
    line.pop_back();
  }
  return line;
}

std::optional<int> Percent(const std::string& text) {
  int value = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Only a whole number from 0 to 100 is a charge: "85%" or an empty attribute gives nullopt.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0 ||
      value > 100) {
    return std::nullopt;
  }
  return value;
}

class SysfsPowerSource final : public PowerSource {
 public:
  PowerStatus Read() override { return PowerStatusFromSysfs(kPowerSupplyFolder); }
};

}  // namespace

PowerStatus PowerStatusFromSysfs(const std::filesystem::path& power_supply_folder) {
  bool charger_listed = false;
  bool charger_online = false;
  bool discharging = false;
  std::vector<int> charges;
  std::error_code failure;
  // A folder that cannot be opened, or a failed step, ends the walk quietly; what was read so far
  // still counts.
  for (std::filesystem::directory_iterator entry(power_supply_folder, failure), end;
       !failure && entry != end; entry.increment(failure)) {
    const std::filesystem::path& supply = entry->path();
    // A peripheral's own battery or charger says nothing of the computer's.
    if (Attribute(supply, "scope") == "Device") continue;
    const std::string type = Attribute(supply, "type");
    if (type == "Battery") {
      if (Attribute(supply, "present") == "0") continue;
      if (Attribute(supply, "status") == "Discharging") discharging = true;
      if (const std::optional<int> charge = Percent(Attribute(supply, "capacity"))) {
        charges.push_back(*charge);
      }
    } else if (type == "Mains" || type.starts_with("USB")) {
      charger_listed = true;
      if (Attribute(supply, "online") == "1") charger_online = true;
    }
  }
  PowerStatus status;
  // With no charger online, the computer is on battery when a charger is listed or a battery
  // discharges; a machine listing no supplies stays off battery.
  status.on_battery = !charger_online && (charger_listed || discharging);
  if (!charges.empty()) {
    int sum = 0;
    for (const int charge : charges) sum += charge;
    // Integer average, truncated: charges of 80 and 35 give 57.
    status.battery_percent = sum / static_cast<int>(charges.size());
  }
  return status;
}

std::unique_ptr<PowerSource> MakeOsPowerSource() { return std::make_unique<SysfsPowerSource>(); }

}  // namespace corvane
