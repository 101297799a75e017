/*
 * Handle is the single entry point for a request. It records the CDB, classifies it and counts it
 * against the injected faults. Then it applies those faults in a fixed order: slow waits,
 * device-gone or refusal, then short transfers and a power cut. Answer then dispatches to one
 * answer method per command, which reads and changes state_ and returns a Reply. Handle finally
 * cuts or corrupts the data that moves and builds the ScsiOutcome. Refuse and ReportSense share
 * state_.sense with REQUEST SENSE, and power_cut_after_bytes_ is set only while one request's
 * Answer runs.
 */
#include "sim/simulated_bridge.h"

#include <algorithm>
#include <limits>

namespace corvane::sim {
namespace {

// The status byte sent in place of GOOD (0) whenever a command is refused.
constexpr std::uint8_t kStatusCheckCondition = 0x02;

// The request fails at the platform with kDeviceGoneError, with no SCSI status and nothing moved.
ScsiOutcome DeviceGone() { return ScsiOutcome{false, kDeviceGoneError, 0, 0}; }

// Only these two commands carry data to the bridge, and Answer rejects a request whose direction
// disagrees.
bool IsDataOut(Command command) {
  return command == Command::kWriteFlash || command == Command::kWriteBuffer;
}

// Saturates, so a 5 GiB buffer counts as 4294967295 bytes rather than wrapping.
std::uint32_t Clamp32(std::size_t size) {
  return static_cast<std::uint32_t>(
      std::min<std::size_t>(size, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

// Faults are counted down in place, so skip and times carry over between requests. With skip 20
// and times -1, matching requests 1 to 20 pass untouched and request 21 and every later one is
// struck. With times 1 the fault strikes once and then stays in the list at 0.
std::vector<Fault> SimulatedBridge::StrikingFaults(Command command) {
  std::vector<Fault> striking;
  for (Fault& fault : faults_) {
    if (fault.command != command) continue;
    if (fault.skip > 0) {
      --fault.skip;
      continue;
    }
    if (fault.times == 0) continue;
    if (fault.times > 0) --fault.times;
    striking.push_back(fault);
  }
  return striking;
}

SimulatedBridge::Reply SimulatedBridge::Good(Data answer) {
  return Reply{0, std::vector<std::uint8_t>(answer.begin(), answer.end())};
}

// Fixed format: byte 0 is 0x70, byte 2 the key, byte 7 the additional length (18 - 8 = 10), byte
// 12 the ASC. Clearing first drops any older pending sense.
void SimulatedBridge::ReportSense(std::uint8_t sense_key, std::uint8_t additional_sense_code) {
  state_.sense = {};
  state_.sense[0] = 0x70;  // current error, fixed format
  state_.sense[2] = sense_key;
  state_.sense[7] = static_cast<std::uint8_t>(state_.sense.size() - 8);
  state_.sense[12] = additional_sense_code;
}

SimulatedBridge::Reply SimulatedBridge::Refuse(std::uint8_t sense_key,
                                               std::uint8_t additional_sense_code) {
  ReportSense(sense_key, additional_sense_code);
  return Reply{kStatusCheckCondition, {}};
}

SimulatedBridge::Reply SimulatedBridge::Answer(Command command, DataDirection direction, Cdb cdb,
                                               Data received) {
  // This is checked before the direction, so an unknown opcode sent data-out reports an invalid
  // operation code, not an invalid field.
  if (command == Command::kUnknown) {
    return Refuse(kSenseKeyIllegalRequest, kAscInvalidOperationCode);
  }
  // A command sent the wrong way round cannot move its data: the bridge rejects it outright.
  if ((direction == DataDirection::kOut) != IsDataOut(command)) {
    return Refuse(kSenseKeyIllegalRequest, kAscInvalidFieldInCdb);
  }
  switch (command) {
    case Command::kInquiry:
      return AnswerInquiry(cdb);
    case Command::kBridgeProbe:
      return AnswerProbe(state_.probe);
    case Command::kBridgeProbeAlt:
      return AnswerProbe(state_.probe_alt);
    case Command::kReadBridgeWord:
      return Good(state_.bridge_word);
    case Command::kReadFlash:
      return AnswerReadFlash(cdb);
    case Command::kWriteFlash:
      return AnswerWriteFlash(cdb, received);
    case Command::kReadBridgeMemory:
      return AnswerReadBridgeMemory(cdb);
    case Command::kReadBusyStatus:
      return AnswerReadBusyStatus();
    case Command::kReadFlashId:
      return Good(state_.flash_id);
    case Command::kReadFlashType:
      return Good(state_.flash_type);
    case Command::kReadChipCode:
      return AnswerReadChipCode();
    case Command::kProbeB5:
      return AnswerProbeB5();
    case Command::kRequestSense:
      return AnswerRequestSense(cdb);
    case Command::kReadBuffer:
      return AnswerReadBuffer(cdb);
    case Command::kWriteBuffer:
      return AnswerWriteBuffer(cdb, received);
    case Command::kUnknown:
      break;
  }
  return Refuse(kSenseKeyIllegalRequest, kAscInvalidOperationCode);
}

ScsiOutcome SimulatedBridge::Handle(const ScsiRequest& request, Clock& clock) {
  // An unplugged bridge neither records the CDB nor counts it against any fault.
  if (!present_) return DeviceGone();
  // Recorded before classification, so seen() also lists unknown, refused and fault-struck CDBs.
  seen_.emplace_back(request.cdb.begin(), request.cdb.end());
  const Command command = ClassifyCdb(request.cdb);
  const std::vector<Fault> striking = StrikingFaults(command);

  // Every slow fault waits, and the delays add up, even when a later fault ends the request.
  for (const Fault& fault : striking) {
    if (fault.kind == FaultKind::kSlow) clock.SleepMs(fault.delay_ms);
  }
  std::uint32_t can_move = Clamp32(request.data.size());
  // Cleared so that only this request's kPowerCut can limit what the flash writes inside Answer
  // program.
  power_cut_after_bytes_.reset();
  for (const Fault& fault : striking) {
    switch (fault.kind) {
      // Faults apply in insertion order: the first device-gone or refusal ends the request, and
      // faults after it do nothing.
      case FaultKind::kDeviceGone:
        Unplug();
        return DeviceGone();
      case FaultKind::kRefuse:
        // The command is never carried out, so the bridge state stays as it was; only the sense
        // data changes.
        Refuse(fault.sense_key, fault.additional_sense_code);
        return ScsiOutcome{true, 0, kStatusCheckCondition, 0};
      case FaultKind::kShortTransfer:
        can_move = std::min(can_move, fault.bytes);
        break;
      case FaultKind::kPowerCut:
        power_cut_after_bytes_ = fault.bytes;
        break;
      case FaultKind::kSlow:
      case FaultKind::kCorruptData:
        break;
    }
  }
  // Indexes past the data moved are ignored. Two corruptions of the same byte cancel each other,
  // because inversion is its own inverse.
  const auto corrupt = [&striking](std::span<std::uint8_t> moved) {
    for (const Fault& fault : striking) {
      if (fault.kind == FaultKind::kCorruptData && fault.byte_index < moved.size()) {
        moved[fault.byte_index] = static_cast<std::uint8_t>(~moved[fault.byte_index]);
      }
    }
  };

  std::vector<std::uint8_t> received;
  // Data-out is cut and corrupted on arrival, so the bridge stores the wrong bytes. Data-in is
  // corrupted only on the way back, leaving the state intact.
  if (request.direction == DataDirection::kOut) {
    const auto arrived = request.data.first(can_move);
    received.assign(arrived.begin(), arrived.end());
    corrupt(received);
  }
  Reply reply = Answer(command, request.direction, request.cdb, received);
  // This holds even when the command programmed nothing or was refused: a struck power cut always
  // ends as device gone.
  if (power_cut_after_bytes_) {
    // The answer never leaves the bridge: the power is gone.
    power_cut_after_bytes_.reset();
    Unplug();
    return DeviceGone();
  }
  if (reply.status != 0) return ScsiOutcome{true, 0, reply.status, 0};
  if (request.direction == DataDirection::kOut) return ScsiOutcome{true, 0, 0, can_move};

  // For example, a 96-byte INQUIRY answer into a 36-byte buffer delivers 36 bytes, or 8 under an
  // 8-byte short transfer. can_move never exceeds request.data, so the copy fits.
  const std::uint32_t delivered = std::min(Clamp32(reply.data.size()), can_move);
  std::span<std::uint8_t> moved(reply.data.data(), delivered);
  corrupt(moved);
  // Bytes of request.data past `delivered` are left as they were.
  std::copy(moved.begin(), moved.end(), request.data.begin());
  return ScsiOutcome{true, 0, 0, delivered};
}

}  // namespace corvane::sim
