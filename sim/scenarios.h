#pragma once

// The simulated enclosures that `corvane-fw --simulate SCENARIO`, the windows' demos and the
// enclosure emulator run against, one bridge each.
// Every scenario makes its bridge in one function, so each one reads as the state of a real
// enclosure ("a KTB716 running the older firmware").

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "device/discovery.h"
#include "sim/simulated_bridge.h"
#include "sim/simulated_transport.h"

namespace corvane::sim {

struct Scenario {
  std::string_view name;
  std::string_view description;
  // Attaches the scenario's bridge to `transport` at `path` and returns it.
  SimulatedBridge& (*attach)(SimulatedTransport& transport, const std::string& path);
};

// Every scenario, in the order --help lists them.
std::span<const Scenario> Scenarios();
// nullptr when no scenario has that name.
const Scenario* FindScenario(std::string_view name);

// The device path of the n-th simulated enclosure (0-based) of a session: "sim:usbstor#1", ...
// It names the USB mass-storage transport, so discovery takes it as a bridge candidate and the
// scan labels it "<<USB>> ".
std::string SimulatedEnclosurePath(std::size_t index);

// A scan finds no more devices than this: more simulated enclosures would only go unlisted.
inline constexpr std::size_t kMaxSimulatedEnclosures = kScanPathSlots;

// Why `count` simulated enclosures cannot be attached in one session ("17 enclosures, but a scan
// finds at most 16"), or nullopt when they can.
std::optional<std::string> TooManySimulatedEnclosures(std::size_t count);

}  // namespace corvane::sim
