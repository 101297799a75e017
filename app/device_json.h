#pragma once

// How a device and its bridge are named in every JSON document of the tool (corvane-fw's output,
// the update history, the support report), so that each says it the same way.

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/main_window_flow.h"
#include "device/request_watch.h"

namespace corvane {

// "KTB716" for family 22, "KTB704" for 19, empty for any other.
std::string_view ChipModelName(std::uint8_t family);
// "0.2.0.8".
std::string FirmwareVersionText(const std::array<std::uint8_t, 4>& version);
// "USB", "UASP" or "1394" for a list entry's bus label.
std::string_view BusName(std::string_view bus_label);
// {"family": 22, "model": "KTB716" | "KTB704" | null, "revision": 1} for IdentifyChip's result.
nlohmann::ordered_json ChipJson(std::uint16_t identification);
// [0, 2, 0, 8], or null.
nlohmann::ordered_json FirmwareVersionJson(const std::optional<FirmwareVersion>& version);
// {"entry": the window's list entry, "bus", "name": INQUIRY vendor and product as given,
//  "revision": INQUIRY product revision, "path", "drive_letters", "chip": ChipJson,
//  "firmware_version": FirmwareVersionJson}
nlohmann::ordered_json DeviceJson(const ListedDevice& device,
                                  const std::optional<FirmwareVersion>& version);
// "good", "not_opened", "platform" or "status": how a request ended, as every document names it.
std::string_view RequestEndName(RequestEnd end);

}  // namespace corvane
