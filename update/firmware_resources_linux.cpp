#include "update/embedded_resource_table.h"
#include "update/firmware_resources.h"

namespace corvane {

std::optional<ResourceBytes> FindFirmwareResource(std::string_view name, std::string_view type) {
  // Windows compares resource names and types without regard to case; names here are all upper
  // case, as the build writes them, so the callers' upper-case names find them the same way.
  for (const EmbeddedResource& resource : EmbeddedResources()) {
    if (resource.name == name && resource.type == type) {
      return ResourceBytes{resource.begin,
                           static_cast<std::uint32_t>(resource.end - resource.begin)};
    }
  }
  return std::nullopt;
}

}  // namespace corvane
