#include "update/firmware_images.h"

#include <algorithm>
#include <optional>

#include "update/firmware_resources.h"
#include "update/flash_programming.h"
#include "update/sample_firmware_guard.h"

namespace corvane {

namespace {

using Loader = std::uint32_t (*)(std::span<std::uint8_t>, std::uint32_t, std::uint32_t);

// The whole resource that `load` copies; empty when it is not carried or larger than the update's
// image buffer, which the loader refuses to overrun.
std::vector<std::uint8_t> LoadWhole(Loader load) {
  std::vector<std::uint8_t> image(kImageBufferSize);
  image.resize(load(image, 0, 0));
  return image;
}

}  // namespace

std::uint32_t LoadFirmwareResource(std::string_view name, std::string_view type,
                                   std::span<std::uint8_t> destination, std::uint32_t offset,
                                   std::uint32_t length) {
  const std::optional<ResourceBytes> resource = FindFirmwareResource(name, type);
  if (!resource) return 0;
  const std::uint32_t size = resource->size;
  // size - offset would wrap for an offset past the end.
  if (offset > size) return 0;
  const std::uint32_t available = size - offset;
  // Compared as available room, not as offset + length, which could wrap past 2^32 and let a huge
  // length through.
  const std::uint32_t count = (length != 0 && length <= available) ? length : available;
  if (count > destination.size()) return 0;
  std::copy_n(resource->data + offset, count, destination.begin());
  return size;
}

std::uint32_t LoadSataFirmware(std::span<std::uint8_t> destination, std::uint32_t offset,
                               std::uint32_t length) {
  return LoadFirmwareResource(kSataFirmwareName, kFirmwareType, destination, offset, length);
}

std::uint32_t LoadNvmeFirmware(std::span<std::uint8_t> destination, std::uint32_t offset,
                               std::uint32_t length) {
  return LoadFirmwareResource(kNvmeFirmwareName, kFirmwareType, destination, offset, length);
}

std::uint32_t LoadNvmeLoader(std::span<std::uint8_t> destination, std::uint32_t offset,
                             std::uint32_t length) {
  return LoadFirmwareResource(kNvmeLoaderName, kLoaderType, destination, offset, length);
}

std::uint32_t LoadSataLoader(std::span<std::uint8_t> destination, std::uint32_t offset,
                             std::uint32_t length, int variant) {
  const std::string_view name = variant == 0 ? kSataLoaderName : kSataLoaderOtherName;
  return LoadFirmwareResource(name, kFirmwareType, destination, offset, length);
}

FirmwareImages LoadCarriedFirmwareImages() {
  return FirmwareImages{LoadWhole(LoadSataFirmware), LoadWhole(LoadNvmeFirmware),
                        LoadWhole(LoadNvmeLoader), FirmwareIsSample()};
}

}  // namespace corvane
