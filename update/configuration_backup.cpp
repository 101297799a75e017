#include "update/configuration_backup.h"

#include <algorithm>

namespace corvane {

bool IsErasedBlock(std::span<const std::uint8_t> block) {
  return block.size() == kConfigurationBlockSize &&
         std::all_of(block.begin(), block.end(), [](std::uint8_t byte) { return byte == 0xFF; });
}

}  // namespace corvane
