/*
 * Gives devices and bridges one set of names and JSON shapes. ChipJson splits an identification
 * into family and revision with ChipFamilyOf and ChipRevisionOf and names the model where the
 * family is known. FirmwareVersionJson gives a four-number array or null. DeviceJson puts both
 * together with a ListedDevice's fields, and ordered_json keeps its keys in the order written.
 */
#include "app/device_json.h"

#include "app/window_texts.h"
#include "device/chip_identification.h"

namespace corvane {
namespace {

using Json = nlohmann::ordered_json;

}  // namespace

std::string_view ChipModelName(std::uint8_t family) {
  if (family == kFamilyKtb716) return "KTB716";
  if (family == kFamilyKtb704) return "KTB704";
  // An empty view, not a name, lets ChipJson write null for a family it cannot name.
  return {};
}

std::string FirmwareVersionText(const std::array<std::uint8_t, 4>& version) {
  return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." +
         std::to_string(version[2]) + "." + std::to_string(version[3]);
}

std::string_view BusName(std::string_view bus_label) {
  if (bus_label == kBusLabel1394) return "1394";
  if (bus_label == kBusLabelUasp) return "UASP";
  // Any other label, an empty one included, counts as USB.
  return "USB";
}

nlohmann::ordered_json ChipJson(std::uint16_t identification) {
  const std::uint8_t family = ChipFamilyOf(identification);
  const std::string_view model = ChipModelName(family);
  // An unnamed family becomes JSON null rather than an empty string.
  return Json{{"family", family},
              {"model", model.empty() ? Json(nullptr) : Json(model)},
              {"revision", ChipRevisionOf(identification)}};
}

nlohmann::ordered_json FirmwareVersionJson(const std::optional<FirmwareVersion>& version) {
  if (!version) return nullptr;
  return nlohmann::ordered_json::array(
      {(*version)[0], (*version)[1], (*version)[2], (*version)[3]});
}

nlohmann::ordered_json DeviceJson(const ListedDevice& device,
                                  const std::optional<FirmwareVersion>& version) {
  // "entry" rebuilds the window's list text: the bus label directly followed by the name, as
  // ScanForDevices appends it.
  return nlohmann::ordered_json{{"entry", device.bus_label + device.name},
                                {"bus", BusName(device.bus_label)},
                                {"name", device.name},
                                {"revision", device.revision},
                                {"path", device.path},
                                {"drive_letters", device.drive_letters},
                                {"chip", ChipJson(device.identification)},
                                {"firmware_version", FirmwareVersionJson(version)}};
}

std::string_view RequestEndName(RequestEnd end) {
  switch (end) {
    case RequestEnd::kGood:
      return "good";
    case RequestEnd::kNotOpened:
      return "not_opened";
    case RequestEnd::kPlatform:
      return "platform";
    case RequestEnd::kStatus:
      return "status";
  }
  // Reached only for a value outside the enumerators.
  return "good";
}

}  // namespace corvane
