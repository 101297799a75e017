#pragma once

// Simulated bridges that hold firmware: the flash layout of each chip, what a running image
// reports, and ready-made bridges for tests, the demo and the command-line scenarios:
//
//   nvme-outdated  Ktb716WithImage("KTB716_FW")             reports 0.2.0.8
//   nvme-current   Ktb716WithImage("KTB716_V234_01_00_01")  reports 0.2.1.2
//   nvme-loader    Ktb716InLoaderMode()                     probe byte 6 = 0
//   sata-outdated  Ktb704WithImage(BuildOlderSataImage())   reports 0.2.1.3
//   sata-current   Ktb704WithImage("KTB704_FW")             reports 0.2.1.4
//   sata-loader    Ktb704InLoaderMode()                     probe byte 6 = 0
//
// Flash layout: the firmware program (the image without its configuration block) at address 0,
// the device's own 512-byte configuration block at 0x11000 on a KTB716 and at 0xD000 on a KTB704
// (where the update check reads it). The KTB716 erases 64 KiB blocks before it programs a piece,
// so a download also erases the block at 0x10000 that holds its configuration block, which the
// host must write back. The KTB704 erases 4 KiB sectors: its download (0 to 0xC3FF) ends below
// 0xD000 and leaves the block alone.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "sim/simulated_bridge.h"
#include "update/firmware_layout.h"

namespace corvane::sim {

struct ChipFlashLayout {
  ImageKind firmware_kind;                    // the firmware this chip runs
  std::uint32_t program_length;               // the download buffer's capacity, from address 0
  std::uint32_t loader_size;                  // the capacity the boot ROM reports
  std::uint32_t configuration_block_address;  // the device's own block
  std::uint32_t erase_unit;                   // what a piece erases before it is programmed
};

ChipFlashLayout FlashLayoutOf(BridgeChip chip);

// The firmware version (probe bytes 12 to 15) that a bridge running `program`, a valid firmware
// program, reports: 0, then 2 (the running firmware's choice of 1, 2 or 6), then on a KTB716 the
// last two bytes of its version field; a KTB704 firmware carries its own pair, 1.4 for field
// "0103" and 1.3 for "0102", and 0.0 for a field it does not know.
std::array<std::uint8_t, 4> ReportedFirmwareVersion(std::span<const std::uint8_t> program);

// A bridge that holds `image`'s program at flash address 0 and its own configuration block (not
// the image's: the device keeps its identity, with its own serial number), powered on. An image
// that is not a valid program for the chip leaves the bridge in loader mode. A name that is not a
// carried sample's is a set-up error that ends the program.
BridgeState Ktb716WithImage(std::string_view image_name);
BridgeState Ktb716WithImage(std::span<const std::uint8_t> image);
BridgeState Ktb704WithImage(std::string_view image_name);
BridgeState Ktb704WithImage(std::span<const std::uint8_t> image);

// A bridge whose flash holds its configuration block and no firmware, powered on: loader mode.
BridgeState Ktb716InLoaderMode();
BridgeState Ktb704InLoaderMode();

// "KTB704_FW" one release older: version field "0102", so a bridge running it reports 0.2.1.3.
std::vector<std::uint8_t> BuildOlderSataImage();

// `state` with the device's own configuration block in flash at its chip's address, as every
// enclosure keeps one (the identity presets of simulated_bridge.h leave their flash blank).
BridgeState WithOwnConfigurationBlock(BridgeState state);

// The device's own configuration block as the presets put it in flash.
std::array<std::uint8_t, kConfigurationBlockSize> DeviceConfigurationBlock(BridgeChip chip);

// The configuration block that the flash holds now, at the chip's address.
std::array<std::uint8_t, kConfigurationBlockSize> ConfigurationBlock(const BridgeState& state);

}  // namespace corvane::sim
