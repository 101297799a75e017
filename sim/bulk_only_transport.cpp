/*
 * Encodes and decodes the Bulk-Only Transport wrappers and settles each data phase. ParseCbw turns
 * a 31-byte packet into a CommandBlockWrapper, IsMeaningful then checks its reserved bits, LUN and
 * CDB length, PlanDataPhase derives what moves and the residue, and BuildCsw frames the closing
 * status under the CBW's tag.
 */
#include "sim/bulk_only_transport.h"

#include <algorithm>

namespace corvane::sim {
namespace {

// Little-endian: bytes 01 02 00 00 read as 0x0201.
std::uint32_t Little32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
         std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

void PutLittle32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

constexpr std::size_t kFlagsOffset = 12;
constexpr std::size_t kLunOffset = 13;
constexpr std::size_t kCdbLengthOffset = 14;
constexpr std::size_t kCdbOffset = 15;

}  // namespace

PhaseDirection CommandBlockWrapper::host_direction() const {
  if (data_transfer_length == 0) return PhaseDirection::kNone;
  return data_in() ? PhaseDirection::kIn : PhaseDirection::kOut;
}

// A length of 0 also yields an empty span; a length above 16 is refused rather than reading past
// the array.
std::span<const std::uint8_t> CommandBlockWrapper::command() const {
  if (cdb_length > kLargestCdb) return {};
  return {cdb.data(), cdb_length};
}

// Only size and signature are checked here; all 16 CDB bytes are copied whatever the length field
// says, and reserved bits are left to IsMeaningful.
std::optional<CommandBlockWrapper> ParseCbw(std::span<const std::uint8_t> packet) {
  if (packet.size() != kCbwSize || Little32(packet, 0) != kCbwSignature) return std::nullopt;
  CommandBlockWrapper cbw;
  cbw.tag = Little32(packet, 4);
  cbw.data_transfer_length = Little32(packet, 8);
  cbw.flags = packet[kFlagsOffset];
  cbw.lun = packet[kLunOffset];
  cbw.cdb_length = packet[kCdbLengthOffset];
  std::copy_n(packet.begin() + kCdbOffset, kLargestCdb, cbw.cdb.begin());
  return cbw;
}

bool IsMeaningful(const CommandBlockWrapper& cbw, std::uint8_t max_lun) {
  // bmCBWFlags bits 0 to 6, bCBWLUN bits 4 to 7 and bCBWCBLength bits 5 to 7 are reserved.
  return (cbw.flags & 0x7F) == 0 && cbw.lun <= max_lun && cbw.cdb_length >= 1 &&
         cbw.cdb_length <= kLargestCdb;
}

std::array<std::uint8_t, kCswSize> BuildCsw(std::uint32_t tag, std::uint32_t residue,
                                            CswStatus status) {
  // Zero-initialised, so only the signature, tag, residue and status byte are set.
  std::array<std::uint8_t, kCswSize> csw{};
  PutLittle32(csw, 0, kCswSignature);
  PutLittle32(csw, 4, tag);
  PutLittle32(csw, 8, residue);
  csw[12] = static_cast<std::uint8_t>(status);
  return csw;
}

DataPhasePlan PlanDataPhase(PhaseDirection host, std::uint32_t host_length, PhaseDirection device,
                            std::uint32_t device_length) {
  // A zero length counts as no data phase, whatever direction was named.
  if (host_length == 0) host = PhaseDirection::kNone;
  if (device_length == 0) device = PhaseDirection::kNone;
  if (host == PhaseDirection::kNone) {
    // The device meant to move data the host did not provide for.
    return DataPhasePlan{0, 0, device != PhaseDirection::kNone};
  }
  // Nothing moves and the whole expected length is residue: a host expecting 512 bytes gets
  // transfer 0, residue 512.
  if (device == PhaseDirection::kNone) return DataPhasePlan{0, host_length, false};
  if (device != host) return DataPhasePlan{0, host_length, true};
  // A longer device answer is cut: host 512, device 600 gives transfer 512, residue 0 and a phase
  // error.
  if (device_length > host_length) return DataPhasePlan{host_length, 0, true};
  // Host 512, device 200 gives transfer 200 and residue 312.
  return DataPhasePlan{device_length, host_length - device_length, false};
}

}  // namespace corvane::sim
