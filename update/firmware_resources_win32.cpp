#include <windows.h>

#include <string>

#include "update/firmware_resources.h"

namespace corvane {

std::optional<ResourceBytes> FindFirmwareResource(std::string_view name, std::string_view type) {
  const std::string name_text(name);
  const std::string type_text(type);
  // No module handle: the resources are the executable's own.
  HRSRC info = FindResourceA(nullptr, name_text.c_str(), type_text.c_str());
  if (info == nullptr) return std::nullopt;
  const DWORD size = SizeofResource(nullptr, info);
  HGLOBAL loaded = LoadResource(nullptr, info);
  if (loaded == nullptr) return std::nullopt;
  // A resource whose bytes cannot be locked is treated as not carried: returning its size without
  // its bytes would let a caller write a zero-filled buffer into a bridge as firmware.
  const void* bytes = LockResource(loaded);
  if (bytes == nullptr) return std::nullopt;
  // Resources stay mapped for the life of the process; nothing is released.
  return ResourceBytes{static_cast<const std::uint8_t*>(bytes), static_cast<std::uint32_t>(size)};
}

}  // namespace corvane
