#pragma once

// The four routines that copy a carried firmware image into a caller's buffer. They share one
// contract: (destination, offset, length) copies bytes [offset, offset + count) of the resource to
// the start of the destination, where count is `length`, or everything from the offset to the end
// when `length` is 0 or runs past the end; the result is the resource's full size whatever was
// copied, and 0 when the resource is not carried.
//
// Refusals: an offset beyond the resource's size, or a count larger than the destination, copies
// nothing and returns 0. A caller that needs the size to proceed (every caller checks the size
// against the image or loader size it expects) therefore sees a refused request as a missing image
// and never works on a buffer that was not filled.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace corvane {

// Resource names and types, as the executable carries them.
inline constexpr std::string_view kFirmwareType = "FW";
inline constexpr std::string_view kLoaderType = "MFG";
inline constexpr std::string_view kSataFirmwareName = "KTB704_FW";
inline constexpr std::string_view kNvmeFirmwareName = "KTB716_V234_01_00_01";
// An older KTB716 firmware: carried, loaded by no routine.
inline constexpr std::string_view kOlderNvmeFirmwareName = "KTB716_FW";
inline constexpr std::string_view kNvmeLoaderName = "KTB716_ROM_MFG";
// The KTB704's manufacturing loaders, looked up with type "FW"; the executable carries neither.
inline constexpr std::string_view kSataLoaderName = "KTB705_ROM0_MFG";       // variant 0
inline constexpr std::string_view kSataLoaderOtherName = "KTB703_ROM0_MFG";  // any other variant

// "KTB704_FW" (50688 bytes): the firmware of family 19.
std::uint32_t LoadSataFirmware(std::span<std::uint8_t> destination, std::uint32_t offset,
                               std::uint32_t length);
// "KTB716_V234_01_00_01" (67072 bytes): the firmware of family 22.
std::uint32_t LoadNvmeFirmware(std::span<std::uint8_t> destination, std::uint32_t offset,
                               std::uint32_t length);
// "KTB716_ROM_MFG" of type "MFG" (65536 bytes): the KTB716's manufacturing loader.
std::uint32_t LoadNvmeLoader(std::span<std::uint8_t> destination, std::uint32_t offset,
                             std::uint32_t length);
// The KTB704's manufacturing loader: "KTB705_ROM0_MFG" for variant 0, "KTB703_ROM0_MFG" otherwise.
// Neither is carried, so this returns 0 and leaves the destination as it was.
std::uint32_t LoadSataLoader(std::span<std::uint8_t> destination, std::uint32_t offset,
                             std::uint32_t length, int variant);

// The images an update may send, as its caller hands them over: the front ends fill the record
// from the carried resources (LoadCarriedFirmwareImages), the tests with generated images. An
// image that is not there is empty.
struct FirmwareImages {
  std::vector<std::uint8_t> sata_firmware;  // "KTB704_FW", for family 19
  std::vector<std::uint8_t> nvme_firmware;  // "KTB716_V234_01_00_01", for family 22
  std::vector<std::uint8_t> nvme_loader;    // "KTB716_ROM_MFG", for a KTB716 in loader mode
  // Generated sample images, not the bridge maker's: they go only to the simulated bridge. Images
  // of unknown origin count as samples.
  bool samples = true;
};

// The images this executable carries, each copied whole with its loader, and whether they are the
// build's samples. The KTB704's manufacturing loader is carried by no build (LoadSataLoader finds
// nothing), so the record has no place for it and a KTB704 in loader mode gets no loader.
FirmwareImages LoadCarriedFirmwareImages();

// The shared contract, for any resource name and type.
std::uint32_t LoadFirmwareResource(std::string_view name, std::string_view type,
                                   std::span<std::uint8_t> destination, std::uint32_t offset,
                                   std::uint32_t length);

}  // namespace corvane
