// The firmware download side of the bridge: buffer id 0 and WriteFlash mode 3. For now the bridge
// takes no firmware: its download buffer has no capacity and pieces sent to it are dropped.

#include <algorithm>

#include "sim/simulated_bridge.h"

namespace corvane::sim {
namespace {

constexpr std::uint8_t kPieceOffsetBoundary = 10;  // offsets in multiples of 1 KiB

}  // namespace

SimulatedBridge::Reply SimulatedBridge::AnswerReadFirmwareBuffer(std::uint8_t mode,
                                                                 std::uint32_t /*offset*/,
                                                                 std::uint32_t length) {
  if (mode != 3) return Refuse(kSenseKeyIllegalRequest, kAscInvalidFieldInCdb);
  const std::array<std::uint8_t, 4> descriptor = {kPieceOffsetBoundary, 0, 0, 0};
  return Good(std::span<const std::uint8_t>(descriptor).first(std::min<std::size_t>(4, length)));
}

SimulatedBridge::Reply SimulatedBridge::AnswerWriteFirmwareBuffer(std::uint8_t /*mode*/,
                                                                  std::uint32_t /*offset*/,
                                                                  Data /*received*/) {
  return Good();
}

SimulatedBridge::Reply SimulatedBridge::AnswerWriteFlashMode3(std::uint32_t /*address*/,
                                                              std::uint32_t /*length*/) {
  return Good();
}

}  // namespace corvane::sim
