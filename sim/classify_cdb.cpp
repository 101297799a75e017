/*
 * Sorts a SCSI command descriptor block into the bridge's Command values by its first byte. The
 * 0xDF and 0xFF opcodes go to helpers that read further bytes. An empty block, an unknown opcode
 * or a failed sub-check all give Command::kUnknown.
 */
#include "device/bridge_commands.h"
#include "sim/cdb_fields.h"
#include "sim/simulated_bridge.h"

namespace corvane::sim {
namespace {

// The 0xDF family: byte 11 names what is reached; reads carry 0x10 in byte 1, writes their mode.
Command ClassifyAccess(std::span<const std::uint8_t> cdb) {
  const std::uint8_t target = CdbByte(cdb, 11);
  // The flash-write target is tested before byte 1, so a write is classified whatever mode byte 1
  // carries.
  if (target == kTargetFlashWrite) return Command::kWriteFlash;
  // Every other 0xDF target needs 0x10 in byte 1; with any other value even a known target is
  // unknown.
  if (CdbByte(cdb, 1) != 0x10) return Command::kUnknown;
  switch (target) {
    case kTargetFlashRead:
      return Command::kReadFlash;
    case kTargetBridgeMemory:
      return Command::kReadBridgeMemory;
    case kTargetBridgeWord:
      return Command::kReadBridgeWord;
    default:
      return Command::kUnknown;
  }
}

// The 0xFF 0x04 family: byte 2 is the query.
Command ClassifyQuery(std::span<const std::uint8_t> cdb) {
  // Byte 1 must be 0x04 before byte 2 is looked at, so for example FF 05 with a known query byte
  // is still unknown.
  if (CdbByte(cdb, 1) != 0x04) return Command::kUnknown;
  switch (CdbByte(cdb, 2)) {
    case kQueryBusyStatus:
      return Command::kReadBusyStatus;
    case kQueryFlashId:
      return Command::kReadFlashId;
    case kQueryFlashType:
      return Command::kReadFlashType;
    case kQueryChipCode:
      return Command::kReadChipCode;
    default:
      return Command::kUnknown;
  }
}

}  // namespace

Command ClassifyCdb(std::span<const std::uint8_t> cdb) {
  // An empty span is answered before cdb[0] is read.
  if (cdb.empty()) return Command::kUnknown;
  switch (cdb[0]) {
    case 0x12:
      return Command::kInquiry;
    case 0x03:
      return Command::kRequestSense;
    case 0x3C:
      return Command::kReadBuffer;
    case 0x3B:
      return Command::kWriteBuffer;
    case 0xE0:
      // The same signature check guards both probe opcodes; only the opcode picks which probe it
      // is.
      return CarriesProbeSignature(cdb) ? Command::kBridgeProbe : Command::kUnknown;
    case 0xFE:
      return CarriesProbeSignature(cdb) ? Command::kBridgeProbeAlt : Command::kUnknown;
    case 0xDF:
      return ClassifyAccess(cdb);
    case 0xFF:
      return ClassifyQuery(cdb);
    case 0xB5:
      return Command::kProbeB5;
    default:
      return Command::kUnknown;
  }
}

}  // namespace corvane::sim
