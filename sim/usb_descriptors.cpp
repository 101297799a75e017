#include "sim/usb_descriptors.h"

#include <algorithm>

#include "update/firmware_layout.h"

namespace corvane::sim {
namespace {

constexpr std::uint8_t kInterfaceDescriptorType = 4;
constexpr std::uint8_t kEndpointDescriptorType = 5;
constexpr std::uint8_t kBulkTransfer = 0x02;
constexpr std::uint16_t kUsb20 = 0x0200;
// A string descriptor's length is one byte: at most 126 UTF-16 characters fit behind its header.
constexpr std::size_t kLongestString = 126;

constexpr std::uint8_t Low(std::uint16_t value) { return static_cast<std::uint8_t>(value); }
constexpr std::uint8_t High(std::uint16_t value) { return static_cast<std::uint8_t>(value >> 8); }

void PutLittle16(std::vector<std::uint8_t>& bytes, std::uint16_t value) {
  bytes.push_back(Low(value));
  bytes.push_back(High(value));
}

}  // namespace

std::vector<std::uint8_t> DeviceDescriptor(const UsbIdentity& identity) {
  return {18,
          kDeviceDescriptorType,
          Low(kUsb20),
          High(kUsb20),
          0,
          0,
          0,  // the class is the interface's
          kControlMaxPacket,
          Low(identity.vendor_id),
          High(identity.vendor_id),
          Low(identity.product_id),
          High(identity.product_id),
          Low(identity.device_release),
          High(identity.device_release),
          1,
          2,
          3,   // string indexes: manufacturer, product, serial number
          1};  // one configuration
}

std::vector<std::uint8_t> ConfigurationDescriptor() {
  constexpr std::uint8_t kTotalLength = 9 + 9 + 7 + 7;
  return {// configuration: one interface, bus powered, 500 mA
          9, kConfigurationDescriptorType, kTotalLength, 0, 1, kConfigurationValue, 0, 0x80, 250,
          // interface 0: mass storage with two endpoints
          9, kInterfaceDescriptorType, 0, 0, 2, kMassStorageClass, kScsiTransparentSubclass,
          kBulkOnlyProtocol, 0,
          // the bulk endpoints
          7, kEndpointDescriptorType, kBulkInEndpoint, kBulkTransfer, Low(kBulkMaxPacket),
          High(kBulkMaxPacket), 0, 7, kEndpointDescriptorType, kBulkOutEndpoint, kBulkTransfer,
          Low(kBulkMaxPacket), High(kBulkMaxPacket), 0};
}

std::vector<std::uint8_t> DeviceQualifierDescriptor() {
  return {
      10, kDeviceQualifierDescriptorType, Low(kUsb20), High(kUsb20), 0, 0, 0, kControlMaxPacket, 1,
      0};
}

std::optional<std::vector<std::uint8_t>> StringDescriptor(std::uint8_t index,
                                                          const UsbIdentity& identity) {
  std::vector<std::uint8_t> descriptor = {0, kStringDescriptorType};
  if (index == 0) {
    PutLittle16(descriptor, kEnglishLanguageId);
  } else if (index <= 3) {
    const std::string& text = index == 1   ? identity.manufacturer
                              : index == 2 ? identity.product
                                           : identity.serial;
    const std::size_t count = std::min(text.size(), kLongestString);
    for (std::size_t i = 0; i < count; ++i) {
      PutLittle16(descriptor, static_cast<std::uint8_t>(text[i]));
    }
  } else {
    return std::nullopt;
  }
  descriptor[0] = static_cast<std::uint8_t>(descriptor.size());
  return descriptor;
}

}  // namespace corvane::sim
