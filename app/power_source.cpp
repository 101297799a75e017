/*
 * Decides from a PowerStatus whether an update may start, words the refusal, and parses the
 * simulated supply a command line names.
 */
#include "app/power_source.h"

#include <charconv>

#include "app/window_texts.h"

namespace corvane {

bool BatteryTooLowForUpdate(const PowerStatus& status) {
  // All three must hold: on battery with 19 % stops the update, while 20 % or an unknown charge
  // lets it start.
  return status.on_battery && status.battery_percent.has_value() &&
         *status.battery_percent < kMinimumBatteryPercent;
}

std::string LowBatteryMessage(const PowerStatus& status) {
  std::string message(kLowBatteryIntro);
  message += std::to_string(status.battery_percent.value_or(0));
  message += kLowBatteryOutro;
  return message;
}

std::optional<PowerStatus> ParseSimulatedPower(std::string_view text) {
  if (text == "ac") return PowerStatus{false, std::nullopt};
  constexpr std::string_view kBattery = "battery:";
  if (!text.starts_with(kBattery)) return std::nullopt;
  const std::string_view number = text.substr(kBattery.size());
  int percent = -1;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), percent);
  // The number must fill the rest of the text and lie in 0 to 100: "battery:", "battery:50%" and
  // "battery:101" all give nullopt.
  if (number.empty() || error != std::errc() || end != number.data() + number.size() ||
      percent < 0 || percent > 100) {
    return std::nullopt;
  }
  return PowerStatus{true, percent};
}

}  // namespace corvane
