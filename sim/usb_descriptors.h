#pragma once

// The USB face of an emulated enclosure: a high-speed device with one mass storage interface
// (SCSI transparent command set, Bulk-Only Transport) and its two bulk endpoints. Pure functions
// that build the descriptors the host asks for.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::sim {

inline constexpr std::uint8_t kBulkInEndpoint = 0x81;
inline constexpr std::uint8_t kBulkOutEndpoint = 0x02;
inline constexpr std::uint16_t kBulkMaxPacket = 512;  // high speed
inline constexpr std::uint8_t kControlMaxPacket = 64;
inline constexpr std::uint8_t kMassStorageClass = 0x08;
inline constexpr std::uint8_t kScsiTransparentSubclass = 0x06;
inline constexpr std::uint8_t kBulkOnlyProtocol = 0x50;
inline constexpr std::uint8_t kConfigurationValue = 1;
inline constexpr std::uint16_t kEnglishLanguageId = 0x0409;

inline constexpr std::uint8_t kDeviceDescriptorType = 1;
inline constexpr std::uint8_t kConfigurationDescriptorType = 2;
inline constexpr std::uint8_t kDeviceQualifierDescriptorType = 6;

// Who the enclosure says it is on the bus.
struct UsbIdentity {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::uint16_t device_release = 0x0100;  // bcdDevice
  std::string manufacturer;
  std::string product;
  std::string serial;
};

std::vector<std::uint8_t> DeviceDescriptor(const UsbIdentity& identity);
// The configuration with its interface and both endpoint descriptors, as GET_DESCRIPTOR returns it.
std::vector<std::uint8_t> ConfigurationDescriptor();
std::vector<std::uint8_t> DeviceQualifierDescriptor();
// Index 0 lists the languages (English only); 1 to 3 are the manufacturer, product and serial
// number, in UTF-16LE as the host reads them. nullopt for any other index.
std::optional<std::vector<std::uint8_t>> StringDescriptor(std::uint8_t index,
                                                          const UsbIdentity& identity);

}  // namespace corvane::sim
