#pragma once

// USB mass storage Bulk-Only Transport framing, as the emulated enclosure speaks it: the command
// block wrapper (CBW) that the host sends on the bulk-out pipe, the command status wrapper (CSW)
// that ends every command on the bulk-in pipe, and the rule that settles a data phase when the
// host and the device disagree about its direction or length (the transport's thirteen cases).
// All pure functions; multi-byte fields of both wrappers are little-endian.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace corvane::sim {

inline constexpr std::uint32_t kCbwSignature = 0x43425355;  // "USBC"
inline constexpr std::uint32_t kCswSignature = 0x53425355;  // "USBS"
inline constexpr std::size_t kCbwSize = 31;
inline constexpr std::size_t kCswSize = 13;
inline constexpr std::size_t kLargestCdb = 16;

// Which way the data of one command moves, as the host or the device sees it.
enum class PhaseDirection { kNone, kIn, kOut };

struct CommandBlockWrapper {
  std::uint32_t tag = 0;
  std::uint32_t data_transfer_length = 0;  // what the host expects to move (Hi or Ho)
  std::uint8_t flags = 0;                  // bmCBWFlags: bit 7 set for data in, the rest reserved
  std::uint8_t lun = 0;                    // bCBWLUN as sent, reserved high bits included
  std::array<std::uint8_t, kLargestCdb> cdb{};
  std::uint8_t cdb_length = 0;

  bool data_in() const { return (flags & 0x80) != 0; }
  // The CDB; empty when the length is out of range (not meaningful).
  std::span<const std::uint8_t> command() const;
  // kNone when no data is expected, whatever the direction flag says.
  PhaseDirection host_direction() const;
};

// A valid CBW: exactly 31 bytes with the CBW signature. Anything else (a packet of another size,
// another signature) is nullopt: the device then stalls both bulk pipes until the host's reset.
std::optional<CommandBlockWrapper> ParseCbw(std::span<const std::uint8_t> packet);

// A meaningful CBW besides being valid: reserved bits clear, a CDB length of 1 to 16 and a LUN no
// higher than the device's highest.
bool IsMeaningful(const CommandBlockWrapper& cbw, std::uint8_t max_lun);

enum class CswStatus : std::uint8_t { kPassed = 0, kFailed = 1, kPhaseError = 2 };

std::array<std::uint8_t, kCswSize> BuildCsw(std::uint32_t tag, std::uint32_t residue,
                                            CswStatus status);

// How the data phase of one command ends.
struct DataPhasePlan {
  std::uint32_t transfer = 0;  // bytes that move
  std::uint32_t residue = 0;   // dCSWDataResidue
  bool phase_error = false;    // the CSW reports a phase error instead of the command's status
};

// Settles a data phase from what the host expects (direction and dCBWDataTransferLength) and what
// the device means to move. The device never sends more than the host asked for (it cuts a longer
// answer and reports a phase error), never takes more than the host sends, and reports a phase
// error whenever the directions differ; the residue is what the host expected less what moved.
DataPhasePlan PlanDataPhase(PhaseDirection host, std::uint32_t host_length, PhaseDirection device,
                            std::uint32_t device_length);

}  // namespace corvane::sim
