/*
 * Builds the standard USB descriptors byte by byte into vectors, with multi-byte fields
 * little-endian. HasSetting decides which alternate settings exist at each speed, and
 * BulkEndpoints turns a setting into its endpoint table. ConfigurationDescriptor walks both
 * settings and emits each interface header, followed by the endpoint, companion and pipe usage
 * descriptors that PutEndpoint appends. It patches wTotalLength once the size is known. String
 * descriptors widen each byte of the identity text to a 16-bit code unit.
 */
#include "sim/usb_descriptors.h"

#include <algorithm>
#include <bit>

#include "update/firmware_layout.h"

namespace corvane::sim {
namespace {

constexpr std::uint8_t kInterfaceDescriptorType = 4;
constexpr std::uint8_t kEndpointDescriptorType = 5;
constexpr std::uint8_t kDeviceCapabilityDescriptorType = 16;
constexpr std::uint8_t kPipeUsageDescriptorType = 0x24;
constexpr std::uint8_t kSuperSpeedCompanionDescriptorType = 0x30;
constexpr std::uint8_t kUsb20ExtensionCapability = 2;
constexpr std::uint8_t kSuperSpeedCapability = 3;
constexpr std::uint8_t kBulkTransfer = 0x02;
constexpr std::uint16_t kUsb20 = 0x0200;
constexpr std::uint16_t kUsb30 = 0x0300;
// A SuperSpeed device's control endpoint takes 512-byte packets, given as a power of two.
constexpr std::uint8_t kSuperSpeedControlMaxPacketExponent = 9;
// bMaxPower counts 2 mA at high speed and 8 mA at SuperSpeed: 500 mA and 896 mA.
constexpr std::uint8_t kHighSpeedMaxPower = 250;
constexpr std::uint8_t kSuperSpeedMaxPower = 112;
// Bursts of up to 16 packets on the data pipes; the command and status pipes carry one IU.
constexpr std::uint8_t kDataPipeMaxBurst = 15;
// A string descriptor's length is one byte: at most 126 UTF-16 characters fit behind its header.
constexpr std::size_t kLongestString = 126;

// Split a 16-bit value for little-endian output.
constexpr std::uint8_t Low(std::uint16_t value) { return static_cast<std::uint8_t>(value); }
constexpr std::uint8_t High(std::uint16_t value) { return static_cast<std::uint8_t>(value >> 8); }

// Appends the low byte, then the high byte: 0x0409 becomes 09 04.
void PutLittle16(std::vector<std::uint8_t>& bytes, std::uint16_t value) {
  bytes.push_back(Low(value));
  bytes.push_back(High(value));
}

// Endpoint descriptor: length 7, type, address, bulk attributes, wMaxPacketSize, and bInterval 0.
void PutEndpoint(std::vector<std::uint8_t>& bytes, const BulkEndpoint& endpoint, UsbSpeed speed) {
  bytes.insert(bytes.end(), {7, kEndpointDescriptorType, endpoint.address, kBulkTransfer,
                             Low(endpoint.max_packet), High(endpoint.max_packet), 0});
  if (speed == UsbSpeed::kSuper) {
    // An endpoint with no pipe (the Bulk-Only setting) counts as data, so at SuperSpeed its
    // companion also declares bursts of 16.
    const bool data = endpoint.pipe == UasPipe::kDataIn || endpoint.pipe == UasPipe::kDataOut ||
                      !endpoint.pipe.has_value();
    // MaxStreams is the exponent of the stream count: countr_zero(32) is 5. It gives the exponent
    // only for a power of two. A count of zero gives 0, meaning no streams.
    const auto max_streams =
        static_cast<std::uint8_t>(endpoint.streams == 0 ? 0 : std::countr_zero(endpoint.streams));
    // Companion descriptor: length 6, type, bMaxBurst, bmAttributes holding MaxStreams, and
    // wBytesPerInterval 0.
    bytes.insert(bytes.end(), {6, kSuperSpeedCompanionDescriptorType,
                               data ? kDataPipeMaxBurst : std::uint8_t{0}, max_streams, 0, 0});
  }
  // Only endpoints of the UAS setting have a pipe, so only they get the 4-byte pipe usage
  // descriptor, placed after the companion.
  if (endpoint.pipe) {
    bytes.insert(bytes.end(),
                 {4, kPipeUsageDescriptorType, static_cast<std::uint8_t>(*endpoint.pipe), 0});
  }
}

}  // namespace

bool HasSetting(UsbSpeed speed, std::uint8_t setting) {
  // Setting 0 exists at every speed and setting 1 only at SuperSpeed; any other value is false.
  return setting == kBulkOnlySetting || (setting == kUasSetting && speed == UsbSpeed::kSuper);
}

std::vector<BulkEndpoint> BulkEndpoints(UsbSpeed speed, std::uint8_t setting) {
  // For example, setting 1 at high speed yields no endpoints.
  if (!HasSetting(speed, setting)) return {};
  // 1024-byte packets at SuperSpeed, 512 at high speed.
  const std::uint16_t packet =
      speed == UsbSpeed::kSuper ? kSuperSpeedBulkMaxPacket : kBulkMaxPacket;
  if (setting == kBulkOnlySetting) {
    // Bulk-Only uses the same two addresses as the UAS data pipes.
    return {{kBulkInEndpoint, packet, 0, std::nullopt},
            {kBulkOutEndpoint, packet, 0, std::nullopt}};
  }
  // The command pipe has no streams; the status pipe and both data pipes have 32 each.
  return {{kCommandEndpoint, packet, 0, UasPipe::kCommand},
          {kStatusEndpoint, packet, kUasStreamsPerPipe, UasPipe::kStatus},
          {kBulkInEndpoint, packet, kUasStreamsPerPipe, UasPipe::kDataIn},
          {kBulkOutEndpoint, packet, kUasStreamsPerPipe, UasPipe::kDataOut}};
}

std::uint8_t InterfaceProtocol(std::uint8_t setting) {
  // Any setting other than the UAS one is reported as Bulk-Only.
  return setting == kUasSetting ? kUasProtocol : kBulkOnlyProtocol;
}

std::vector<std::uint8_t> DeviceDescriptor(const UsbIdentity& identity, UsbSpeed speed) {
  const bool super = speed == UsbSpeed::kSuper;
  const std::uint16_t usb = super ? kUsb30 : kUsb20;
  // bcdUSB is 0x0300 at SuperSpeed and 0x0200 otherwise. bMaxPacketSize0 is the exponent 9 (2^9 =
  // 512) at SuperSpeed, or 64 bytes.
  return {18,
          kDeviceDescriptorType,
          Low(usb),
          High(usb),
          0,
          0,
          0,  // the class is the interface's
          super ? kSuperSpeedControlMaxPacketExponent : kControlMaxPacket,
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

std::vector<std::uint8_t> ConfigurationDescriptor(UsbSpeed speed) {
  const bool super = speed == UsbSpeed::kSuper;
  // One interface, bus powered.
  std::vector<std::uint8_t> bytes = {9,
                                     kConfigurationDescriptorType,
                                     0,
                                     0,
                                     1,
                                     kConfigurationValue,
                                     0,
                                     0x80,
                                     super ? kSuperSpeedMaxPower : kHighSpeedMaxPower};
  // Both settings describe interface 0 and differ only in bAlternateSetting, so the high-speed
  // configuration lists just setting 0.
  for (const std::uint8_t setting : {kBulkOnlySetting, kUasSetting}) {
    if (!HasSetting(speed, setting)) continue;
    const std::vector<BulkEndpoint> endpoints = BulkEndpoints(speed, setting);
    // bNumEndpoints is taken from the same table that produces the endpoint descriptors, so the
    // count and the descriptors agree.
    bytes.insert(bytes.end(), {9, kInterfaceDescriptorType, 0, setting,
                               static_cast<std::uint8_t>(endpoints.size()), kMassStorageClass,
                               kScsiTransparentSubclass, InterfaceProtocol(setting), 0});
    for (const BulkEndpoint& endpoint : endpoints) PutEndpoint(bytes, endpoint, speed);
  }
  // wTotalLength is written only after everything has been appended. High speed gives 9 + 9 + 2 ×
  // 7 = 32. SuperSpeed gives 9 + (9 + 2 × 13) + (9 + 4 × 17) = 121.
  bytes[2] = Low(static_cast<std::uint16_t>(bytes.size()));
  bytes[3] = High(static_cast<std::uint16_t>(bytes.size()));
  return bytes;
}

std::vector<std::uint8_t> DeviceQualifierDescriptor() {
  // bcdUSB 2.0, class 0, a 64-byte control endpoint, one configuration, and a reserved zero byte.
  return {
      10, kDeviceQualifierDescriptorType, Low(kUsb20), High(kUsb20), 0, 0, 0, kControlMaxPacket, 1,
      0};
}

std::vector<std::uint8_t> BosDescriptor() {
  // 22 bytes (5 + 7 + 10) fit in the low byte of wTotalLength, so the high byte is 0. The 2 that
  // follows counts the capabilities.
  constexpr std::uint8_t kTotalLength = 5 + 7 + 10;
  return {5, kBosDescriptorType, kTotalLength, 0, 2,
          // USB 2.0 extension: no link power management.
          7, kDeviceCapabilityDescriptorType, kUsb20ExtensionCapability, 0, 0, 0, 0,
          // SuperSpeed: full, high and SuperSpeed, fully working from full speed on; U1 and U2
          // exit latencies of zero, which tells the host to leave link power management off.
          10, kDeviceCapabilityDescriptorType, kSuperSpeedCapability, 0, 0x0E, 0, 1, 0, 0, 0};
}

std::optional<std::vector<std::uint8_t>> StringDescriptor(std::uint8_t index,
                                                          const UsbIdentity& identity) {
  // The length byte is a placeholder until the descriptor is complete.
  std::vector<std::uint8_t> descriptor = {0, kStringDescriptorType};
  if (index == 0) {
    // Index 0 holds the list of language ids, here one entry.
    PutLittle16(descriptor, kEnglishLanguageId);
  } else if (index <= 3) {
    const std::string& text = index == 1   ? identity.manufacturer
                              : index == 2 ? identity.product
                                           : identity.serial;
    // 2 + 126 × 2 = 254, so the length still fits in one byte; longer text is cut.
    const std::size_t count = std::min(text.size(), kLongestString);
    for (std::size_t i = 0; i < count; ++i) {
      // Each char is cast to a byte and widened, so its high byte is zero; a byte of 0x80 or above
      // becomes a code unit from 0x0080 to 0x00FF.
      PutLittle16(descriptor, static_cast<std::uint8_t>(text[i]));
    }
  } else {
    // Indexes 4 to 255 have no descriptor.
    return std::nullopt;
  }
  // For example, the text "ABC" gives 2 + 3 × 2 = 8.
  descriptor[0] = static_cast<std::uint8_t>(descriptor.size());
  return descriptor;
}

}  // namespace corvane::sim
