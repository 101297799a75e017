#pragma once

// The firmware images the executable carries, looked up by resource name and type ("FW" or "MFG").
// On Windows they are resources of the executable (resources/firmware.rc); on Linux the build
// compiles the same names and types into it. Either way the bytes are read-only data that live as
// long as the process.

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane {

struct ResourceBytes {
  const std::uint8_t* data;
  std::uint32_t size;
};

// The resource of that name and type, or nothing when the executable does not carry it (or its
// bytes cannot be reached, which counts the same: a loader must never copy what it did not get).
std::optional<ResourceBytes> FindFirmwareResource(std::string_view name, std::string_view type);

}  // namespace corvane
