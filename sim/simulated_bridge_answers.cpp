// The bridge's answers to each command of its first form: identification, flash and memory access,
// the queries, sense data and buffer id 1.

#include <algorithm>

#include "sim/cdb_fields.h"
#include "sim/simulated_bridge.h"
#include "sim/spi_flash.h"

namespace corvane::sim {
namespace {

// The chip code answer is 8 bytes of chip_code followed by 32 zeros.
constexpr std::uint32_t kChipCodeAnswerLength = 40;

// Callers bound at and length first, because subspan past the end is undefined.
std::span<const std::uint8_t> Window(const std::vector<std::uint8_t>& bytes, std::uint32_t at,
                                     std::uint32_t length) {
  return std::span<const std::uint8_t>(bytes).subspan(at, length);
}

// Cuts an answer to the host's allocation length and never pads it, so a length of 0 gives an
// empty answer.
std::span<const std::uint8_t> UpTo(std::span<const std::uint8_t> answer, std::uint32_t length) {
  return answer.first(std::min<std::size_t>(answer.size(), length));
}

}  // namespace

SimulatedBridge::Reply SimulatedBridge::AnswerInquiry(Cdb cdb) {
  // No vital product data pages: only the standard INQUIRY data is served.
  if ((CdbByte(cdb, 1) & 0x01) != 0) return Refuse(kSenseKeyIllegalRequest, kAscInvalidFieldInCdb);
  // The allocation length sits in bytes 3 to 4; 36 returns the first 36 of the 96 bytes.
  return Good(UpTo(state_.inquiry, CdbBig16(cdb, 3)));
}

SimulatedBridge::Reply SimulatedBridge::AnswerProbe(const std::array<std::uint8_t, 16>& probe) {
  return Good(probe);
}

SimulatedBridge::Reply SimulatedBridge::AnswerReadFlash(Cdb cdb) {
  const std::uint32_t length = CdbBig24(cdb, 2);
  const std::uint32_t address = CdbBig24(cdb, 8);
  // A read that runs past the end of the flash is refused as a whole, with nothing returned.
  if (!InRange(state_.flash.size(), address, length)) {
    return Refuse(kSenseKeyIllegalRequest, kAscAddressOutOfRange);
  }
  return Good(Window(state_.flash, address, length));
}

SimulatedBridge::Reply SimulatedBridge::AnswerWriteFlash(Cdb cdb, Data received) {
  const std::uint8_t mode = CdbByte(cdb, 1);
  const std::uint32_t length = CdbBig24(cdb, 2);
  const std::uint32_t address = CdbBig24(cdb, 8);
  // Mode 3 is handed on before the flash range check here.
  if (mode == 3) return AnswerWriteFlashMode3(address, length);
  if (mode != 1) return Refuse(kSenseKeyIllegalRequest, kAscInvalidFieldInCdb);
  if (!InRange(state_.flash.size(), address, length)) {
    return Refuse(kSenseKeyIllegalRequest, kAscAddressOutOfRange);
  }
  // Only what arrived is written. The bridge erases the 4 KiB sectors that the write touches and
  // programs them again, with the new bytes in place and the rest of them as they were.
  const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(length, received.size()));
  // Nothing arrived, so the status is good and nothing is erased.
  if (count == 0) return Good();
  // The write is widened to whole sectors. Address 0x1F00 with count 0x200 ends at 0x20FF, so
  // first = 0x1000 and end = 0x3000: two sectors are erased and reprogrammed.
  const std::uint32_t first = address / kFlashSectorSize * kFlashSectorSize;
  const std::uint32_t end = static_cast<std::uint32_t>(std::min<std::size_t>(
      state_.flash.size(),
      (std::size_t{address} + count - 1) / kFlashSectorSize * kFlashSectorSize + kFlashSectorSize));
  // The old contents are copied before the erase, so the untouched bytes of those sectors are
  // written back.
  std::vector<std::uint8_t> sectors(state_.flash.begin() + static_cast<std::ptrdiff_t>(first),
                                    state_.flash.begin() + static_cast<std::ptrdiff_t>(end));
  std::copy_n(received.begin(), count,
              sectors.begin() + static_cast<std::ptrdiff_t>(address - first));
  EraseUnits(state_.flash, first, end - first, kFlashSectorSize);
  // Under a power cut, ProgramPages stops partway. The rest of the erased sectors then stay 0xFF,
  // including old bytes this write never meant to change.
  ProgramPages(state_.flash, first, sectors, power_cut_after_bytes_);
  return Good();
}

SimulatedBridge::Reply SimulatedBridge::AnswerReadBridgeMemory(Cdb cdb) {
  // The length is 16 bits at byte 3 and the address 16 bits at byte 6, so the whole 64 KiB of
  // memory is reachable.
  const std::uint32_t length = CdbBig16(cdb, 3);
  const std::uint32_t address = CdbBig16(cdb, 6);
  if (!InRange(state_.memory.size(), address, length)) {
    return Refuse(kSenseKeyIllegalRequest, kAscAddressOutOfRange);
  }
  return Good(Window(state_.memory, address, length));
}

SimulatedBridge::Reply SimulatedBridge::AnswerReadBusyStatus() {
  std::array<std::uint8_t, 1> status{};
  // Each query consumes one entry, and an empty sequence answers 0 (not busy).
  if (!state_.busy_sequence.empty()) {
    status[0] = state_.busy_sequence.front();
    state_.busy_sequence.pop_front();
  }
  return Good(status);
}

SimulatedBridge::Reply SimulatedBridge::AnswerReadChipCode() {
  std::vector<std::uint8_t> answer(kChipCodeAnswerLength, 0);
  std::copy(state_.chip_code.begin(), state_.chip_code.end(), answer.begin());
  return Reply{0, std::move(answer)};
}

SimulatedBridge::Reply SimulatedBridge::AnswerProbeB5() {
  // A bridge without the probe refuses it exactly as it refuses an unrecognised command.
  if (!state_.probe_b5) return Refuse(kSenseKeyIllegalRequest, kAscInvalidOperationCode);
  return Good(*state_.probe_b5);
}

SimulatedBridge::Reply SimulatedBridge::AnswerRequestSense(Cdb cdb) {
  std::array<std::uint8_t, 18> sense = state_.sense;
  if (sense[0] == 0) {
    // Nothing pending: a current NO SENSE block, as a disk answers.
    sense[0] = 0x70;
    sense[2] = kSenseKeyNoSense;
    sense[7] = static_cast<std::uint8_t>(sense.size() - 8);
  }
  // The sense is cleared even when the allocation length (byte 4) returns only part of it.
  state_.sense = {};
  return Good(UpTo(sense, CdbByte(cdb, 4)));
}

SimulatedBridge::Reply SimulatedBridge::AnswerReadBuffer(Cdb cdb) {
  const std::uint8_t mode = CdbByte(cdb, 1);
  const std::uint8_t buffer_id = CdbByte(cdb, 2);
  const std::uint32_t offset = CdbBig24(cdb, 3);
  const std::uint32_t length = CdbBig24(cdb, 6);
  // Buffer 0 belongs to the firmware download, and otherwise only buffer 1 exists.
  if (buffer_id == 0) return AnswerReadFirmwareBuffer(mode, offset, length);
  if (buffer_id != 1) return Refuse(kSenseKeyIllegalRequest, kAscInvalidFieldInCdb);

  const std::size_t size = state_.buffer1.size();
  if (mode == 3) {
    const auto capacity = static_cast<std::uint32_t>(std::min<std::size_t>(size, 0xFFFFFF));
    // The capacity is clamped to 24 bits, big-endian: 0x12345 bytes gives {boundary, 0x01, 0x23,
    // 0x45}.
    const std::array<std::uint8_t, 4> descriptor = {
        state_.buffer1_offset_boundary, static_cast<std::uint8_t>(capacity >> 16),
        static_cast<std::uint8_t>(capacity >> 8), static_cast<std::uint8_t>(capacity)};
    return Good(UpTo(descriptor, length));
  }
  // An offset equal to the size is accepted and returns no data.
  if (mode != 1 || offset > size) return Refuse(kSenseKeyIllegalRequest, kAscInvalidFieldInCdb);
  // Asking for more than the buffer holds returns what it holds.
  const auto available = static_cast<std::uint32_t>(size - offset);
  // With size 100, offset 60 and length 64, 40 bytes are returned.
  return Good(Window(state_.buffer1, offset, std::min(length, available)));
}

SimulatedBridge::Reply SimulatedBridge::AnswerWriteBuffer(Cdb cdb, Data received) {
  const std::uint8_t mode = CdbByte(cdb, 1);
  const std::uint8_t buffer_id = CdbByte(cdb, 2);
  const std::uint32_t offset = CdbBig24(cdb, 3);
  const std::uint32_t length = CdbBig24(cdb, 6);
  if (buffer_id != 0) return Refuse(kSenseKeyIllegalRequest, kAscInvalidFieldInCdb);
  // Bytes that arrived beyond the CDB's length never reach the firmware path: with length 512 and
  // 1024 arriving, only 512 are passed on.
  return AnswerWriteFirmwareBuffer(mode, offset, length,
                                   received.first(std::min<std::size_t>(length, received.size())));
}

}  // namespace corvane::sim
