#pragma once

// The computer's power supply, asked before an update writes anything. A laptop running on a
// nearly flat battery may switch itself off in the middle of a download, and the enclosure, which
// a bus-powered enclosure draws from that laptop, goes with it. One interface, one file per
// platform (power_source_<os>.cpp), and a fixed source for simulated runs and tests.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

struct PowerStatus {
  // The computer runs on its battery: no charger or other outside supply is connected.
  bool on_battery = false;
  // What is left in the computer's batteries, 0 to 100; nullopt without a battery or when the
  // system does not say.
  std::optional<int> battery_percent;

  bool operator==(const PowerStatus&) const = default;
};

// Below this charge, on battery, no update starts.
inline constexpr int kMinimumBatteryPercent = 20;

// True when an update must not start: on battery with less than kMinimumBatteryPercent left. A
// computer with a charger, without a battery, or whose charge is unknown goes on.
bool BatteryTooLowForUpdate(const PowerStatus& status);

// Why nothing started, and what to do, for the user: names the charge that is left.
std::string LowBatteryMessage(const PowerStatus& status);

class PowerSource {
 public:
  virtual ~PowerSource() = default;
  // The supply as it is now. Never fails: what cannot be read is unknown.
  virtual PowerStatus Read() = 0;
};

// A source that always gives the same status: simulated runs, the demos and tests.
class FixedPowerSource final : public PowerSource {
 public:
  explicit FixedPowerSource(PowerStatus status) : status_(status) {}
  PowerStatus Read() override { return status_; }

 private:
  PowerStatus status_;
};

// A simulated supply as a command line names it: "ac" (a charger), or "battery:N" (on battery with
// N % left, N from 0 to 100). nullopt for anything else.
std::optional<PowerStatus> ParseSimulatedPower(std::string_view text);
// What ParseSimulatedPower takes, for help texts and messages.
inline constexpr std::string_view kSimulatedPowerForms = "ac or battery:PERCENT";

// The operating system's power supply (power_source_<os>.cpp).
std::unique_ptr<PowerSource> MakeOsPowerSource();

}  // namespace corvane
