/*
 * Parses packets from the command pipe, builds the sense and response IUs that the status pipe
 * carries, and decides which tasks a task management function ends. Small big-endian helpers read
 * and write 16-bit fields at fixed offsets. The tag at bytes 2 and 3 is read before the id is
 * checked, so even a malformed IU can be answered on its tag's stream. Parsing leaves the kind at
 * its default, kInvalid, whenever the id is unknown or the packet is too short.
 * ApplyTaskManagement is given the active tags by its caller and keeps no state of its own.
 */
#include "sim/usb_attached_scsi.h"

#include <algorithm>

namespace corvane::sim {
namespace {

// Byte offsets within an IU. The tag offset is shared by all four IU kinds; the other offsets
// belong to one IU each, which is why two of them can both be 4.
constexpr std::size_t kTagOffset = 2;
constexpr std::size_t kLunOffset = 8;
constexpr std::size_t kCommandAttributeOffset = 4;
constexpr std::size_t kAdditionalCdbLengthOffset = 6;
constexpr std::size_t kCdbOffset = 16;
constexpr std::size_t kFunctionOffset = 4;
constexpr std::size_t kTaskTagOffset = 6;
constexpr std::size_t kSenseStatusOffset = 6;
constexpr std::size_t kSenseLengthOffset = 14;
constexpr std::size_t kResponseCodeOffset = 7;

// The first byte is the high one: {0x12, 0x34} read at 0 gives 0x1234. Callers check the packet's
// length before reading at an offset.
std::uint16_t Big16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

void PutBig16(std::span<std::uint8_t> bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value >> 8);
  bytes[at + 1] = static_cast<std::uint8_t>(value);
}

// Copies bytes 8 to 15. Both callers first check for at least 16 bytes (32 for a command IU, 16
// for a task management IU).
ScsiLun LunAt(std::span<const std::uint8_t> packet) {
  ScsiLun lun{};
  std::copy_n(packet.begin() + kLunOffset, lun.size(), lun.begin());
  return lun;
}

}  // namespace

// True only when all eight bytes are zero, the enclosure's single unit.
bool IsLunZero(const ScsiLun& lun) {
  return std::all_of(lun.begin(), lun.end(), [](std::uint8_t byte) { return byte == 0; });
}

CommandPipeIu ParseCommandPipeIu(std::span<const std::uint8_t> packet) {
  CommandPipeIu iu;
  // A packet shorter than 4 bytes holds no tag, so the result keeps tag 0 and kind kInvalid.
  if (packet.size() < kIuHeaderSize) return iu;
  iu.tag = Big16(packet, kTagOffset);
  switch (packet[0]) {
    case kCommandIuId:
      // Bits 2 to 7 of byte 6 count the CDB's bytes past 16; this enclosure takes none.
      if (packet.size() < kCommandIuSize || (packet[kAdditionalCdbLengthOffset] & 0xFC) != 0) {
        return iu;
      }
      iu.kind = CommandPipeIu::Kind::kCommand;
      iu.command.tag = iu.tag;
      // Only the low three bits are kept; the rest of byte 4 is ignored.
      iu.command.task_attribute = packet[kCommandAttributeOffset] & 0x07;
      iu.command.lun = LunAt(packet);
      // The CDB field fills bytes 16 to 31.
      std::copy_n(packet.begin() + kCdbOffset, kUasCdbSize, iu.command.cdb.begin());
      return iu;
    case kTaskManagementIuId:
      if (packet.size() < kTaskManagementIuSize) return iu;
      iu.kind = CommandPipeIu::Kind::kTaskManagement;
      iu.task_management.tag = iu.tag;
      iu.task_management.function = packet[kFunctionOffset];
      // Bytes 6 and 7 name the task that ABORT TASK or QUERY TASK concerns.
      iu.task_management.task_tag = Big16(packet, kTaskTagOffset);
      iu.task_management.lun = LunAt(packet);
      return iu;
    // An unknown id keeps kind kInvalid but keeps the tag read above.
    default:
      return iu;
  }
}

std::vector<std::uint8_t> BuildSenseIu(std::uint16_t tag, std::uint8_t status,
                                       std::span<const std::uint8_t> sense) {
  // The sense length field is 16 bits wide, so longer sense data is cut. For example, 18 bytes of
  // sense give a 34-byte IU.
  const std::size_t length = std::min<std::size_t>(sense.size(), 0xFFFF);
  // Zero-filled, so every byte that is not written below stays 0.
  std::vector<std::uint8_t> iu(kSenseIuHeaderSize + length, 0);
  iu[0] = kSenseIuId;
  PutBig16(iu, kTagOffset, tag);
  iu[kSenseStatusOffset] = status;
  PutBig16(iu, kSenseLengthOffset, static_cast<std::uint16_t>(length));
  std::copy_n(sense.begin(), length, iu.begin() + kSenseIuHeaderSize);
  return iu;
}

std::array<std::uint8_t, kResponseIuSize> BuildResponseIu(std::uint16_t tag, UasResponse code) {
  // Eight zero bytes; only the id, the tag and the code at byte 7 are set.
  std::array<std::uint8_t, kResponseIuSize> iu{};
  iu[0] = kResponseIuId;
  PutBig16(iu, kTagOffset, tag);
  iu[kResponseCodeOffset] = static_cast<std::uint8_t>(code);
  return iu;
}

TaskManagementOutcome ApplyTaskManagement(const TaskManagementIu& iu,
                                          std::span<const std::uint16_t> active) {
  // Checked before the function code, so a wrong LUN ends nothing, whatever the function.
  if (!IsLunZero(iu.lun)) return {UasResponse::kIncorrectLun, {}};
  // Computed for every function, but only ABORT TASK and QUERY TASK use it.
  const bool named_is_active = std::find(active.begin(), active.end(), iu.task_tag) != active.end();
  using Function = TaskManagementFunction;
  switch (static_cast<Function>(iu.function)) {
    case Function::kAbortTask:
      // A task that is not active counts as already complete, so the list of ended tasks is empty.
      if (!named_is_active) return {UasResponse::kComplete, {}};
      return {UasResponse::kComplete, {iu.task_tag}};
    case Function::kAbortTaskSet:
    case Function::kClearTaskSet:
    case Function::kLogicalUnitReset:
    case Function::kITNexusReset:
      // Every active tag is ended, in the order the caller gave them.
      return {UasResponse::kComplete, std::vector<std::uint16_t>(active.begin(), active.end())};
    case Function::kQueryTask:
      return {named_is_active ? UasResponse::kSucceeded : UasResponse::kComplete, {}};
    // Reached by CLEAR ACA, QUERY TASK SET, QUERY ASYNCHRONOUS EVENT and any code outside the
    // enum.
    default:
      return {UasResponse::kNotSupported, {}};
  }
}

}  // namespace corvane::sim
