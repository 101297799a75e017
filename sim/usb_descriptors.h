#pragma once

// The USB face of an emulated enclosure. In a USB 2 port it is a high-speed device with one mass
// storage interface (SCSI transparent command set, Bulk-Only Transport) and its two bulk endpoints.
// In a USB 3 port it is a SuperSpeed device whose interface has two alternate settings: 0,
// Bulk-Only Transport on the same two endpoints, and 1, USB Attached SCSI with its four pipes
// (command, status, data-in, data-out), each endpoint named by a pipe usage descriptor, the
// status and data pipes with bulk streams. Pure functions that build the descriptors the host asks
// for, from one table of the endpoints that also tells the USB link what to announce.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/usb_attached_scsi.h"

namespace corvane::sim {

enum class UsbSpeed { kHigh, kSuper };

inline constexpr std::uint8_t kBulkInEndpoint = 0x81;   // Bulk-Only in; the UAS data-in pipe
inline constexpr std::uint8_t kBulkOutEndpoint = 0x02;  // Bulk-Only out; the UAS data-out pipe
inline constexpr std::uint8_t kStatusEndpoint = 0x83;   // the UAS status pipe
inline constexpr std::uint8_t kCommandEndpoint = 0x04;  // the UAS command pipe
inline constexpr std::uint16_t kBulkMaxPacket = 512;    // high speed
inline constexpr std::uint16_t kSuperSpeedBulkMaxPacket = 1024;
inline constexpr std::uint8_t kControlMaxPacket = 64;
inline constexpr std::uint8_t kMassStorageClass = 0x08;
inline constexpr std::uint8_t kScsiTransparentSubclass = 0x06;
inline constexpr std::uint8_t kBulkOnlyProtocol = 0x50;
inline constexpr std::uint8_t kConfigurationValue = 1;
inline constexpr std::uint16_t kEnglishLanguageId = 0x0409;
inline constexpr std::uint8_t kBulkOnlySetting = 0;
inline constexpr std::uint8_t kUasSetting = 1;
// Streams on each of the UAS status and data pipes: MaxStreams 5 in their companion descriptors.
inline constexpr std::uint32_t kUasStreamsPerPipe = 32;

inline constexpr std::uint8_t kDeviceDescriptorType = 1;
inline constexpr std::uint8_t kConfigurationDescriptorType = 2;
inline constexpr std::uint8_t kDeviceQualifierDescriptorType = 6;
inline constexpr std::uint8_t kBosDescriptorType = 15;

// Who the enclosure says it is on the bus.
struct UsbIdentity {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::uint16_t device_release = 0x0100;  // bcdDevice
  std::string manufacturer;
  std::string product;
  std::string serial;
};

// One bulk endpoint of an alternate setting.
struct BulkEndpoint {
  std::uint8_t address = 0;
  std::uint16_t max_packet = 0;
  std::uint32_t streams = 0;    // 0: no streams
  std::optional<UasPipe> pipe;  // the pipe usage descriptor's pipe, in the UAS setting
};

// Whether interface 0 has alternate setting `setting` at `speed`.
bool HasSetting(UsbSpeed speed, std::uint8_t setting);
// The bulk endpoints of interface 0 in `setting` at `speed` (none for a setting it lacks).
std::vector<BulkEndpoint> BulkEndpoints(UsbSpeed speed, std::uint8_t setting);
// bInterfaceProtocol of `setting`: Bulk-Only, or UAS.
std::uint8_t InterfaceProtocol(std::uint8_t setting);

std::vector<std::uint8_t> DeviceDescriptor(const UsbIdentity& identity,
                                           UsbSpeed speed = UsbSpeed::kHigh);
// The configuration with its interface settings and their endpoint descriptors (at SuperSpeed
// each followed by its companion, and in the UAS setting by its pipe usage descriptor), as
// GET_DESCRIPTOR returns it.
std::vector<std::uint8_t> ConfigurationDescriptor(UsbSpeed speed = UsbSpeed::kHigh);
std::vector<std::uint8_t> DeviceQualifierDescriptor();
// The binary device object store of the SuperSpeed device: its USB 2.0 extension and SuperSpeed
// capabilities, without link power management (exit latencies of zero).
std::vector<std::uint8_t> BosDescriptor();
// Index 0 lists the languages (English only); 1 to 3 are the manufacturer, product and serial
// number, in UTF-16LE as the host reads them. nullopt for any other index.
std::optional<std::vector<std::uint8_t>> StringDescriptor(std::uint8_t index,
                                                          const UsbIdentity& identity);

}  // namespace corvane::sim
