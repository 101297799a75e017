// The firmware download side of the bridge: buffer id 0, WriteFlash mode 3 and power-on.
//
// The bridge programs each 1 KiB piece straight into flash at the piece's offset, erasing first
// every erase unit that the download has not yet erased (sim/spi_flash.h); a piece at offset 0
// starts a new download, so a repeated download erases again. It never activates what it received:
// the image in flash runs only after the next power-on.

#include <algorithm>

#include "sim/simulated_bridge.h"
#include "sim/simulated_firmware.h"
#include "sim/spi_flash.h"
#include "update/firmware_layout.h"

namespace corvane::sim {
namespace {

constexpr std::uint8_t kPieceOffsetBoundary = 10;     // offsets in multiples of 1 KiB
constexpr std::uint8_t kLoaderOffsetBoundary = 0xFF;  // only offset 0: one loader in one command
constexpr std::uint32_t kPieceSize = 1024;
constexpr std::uint32_t kLargestCapacity = 0xFFFFFF;  // the descriptor's 24-bit field
constexpr std::uint8_t kReadModeData = 1;
constexpr std::uint8_t kReadModeDescriptor = 3;
constexpr std::uint8_t kWriteModeLoader = 0x06;
constexpr std::uint8_t kWriteModePieces = 0x0E;
constexpr std::size_t kProbeRunsFirmwareByte = 6;
constexpr std::size_t kProbeRevisionByte = 11;
constexpr std::size_t kProbeVersionByte = 12;

// The program at flash address 0 when it is one that the chip can run.
std::span<const std::uint8_t> RunnableProgram(const BridgeState& state) {
  const ChipFlashLayout layout = FlashLayoutOf(state.chip);
  if (state.flash.size() < layout.program_length) return {};
  const auto program = std::span<const std::uint8_t>(state.flash).first(layout.program_length);
  if (KindOfImage(program) != layout.firmware_kind || !IsValidFirmwareProgram(program)) return {};
  return program;
}

bool TakesPieces(FirmwareRunner runner) {
  return runner == FirmwareRunner::kFirmware || runner == FirmwareRunner::kLoaderReady;
}

bool RunsLoader(FirmwareRunner runner) {
  return runner == FirmwareRunner::kLoaderStarted || runner == FirmwareRunner::kLoaderReady;
}

}  // namespace

void PowerOn(BridgeState& state) {
  const std::span<const std::uint8_t> program = RunnableProgram(state);
  const bool runs_firmware = !program.empty();
  state.runner = runs_firmware ? FirmwareRunner::kFirmware : FirmwareRunner::kRom;
  const std::array<std::uint8_t, 4> version =
      runs_firmware ? ReportedFirmwareVersion(program) : std::array<std::uint8_t, 4>{};
  for (std::array<std::uint8_t, 16>* probe : {&state.probe, &state.probe_alt}) {
    (*probe)[kProbeRunsFirmwareByte] = runs_firmware ? 1 : 0;
    std::copy(version.begin(), version.end(), probe->begin() + kProbeVersionByte);
    if (runs_firmware && state.chip == BridgeChip::kKtb716) {
      (*probe)[kProbeRevisionByte] = program[kRevisionCharacterOffset];
    }
  }
}

void SimulatedBridge::PlugIn() {
  present_ = true;
  erased_units_.clear();
  PowerOn(state_);
}

std::array<std::uint8_t, 4> SimulatedBridge::FirmwareDescriptor() const {
  const ChipFlashLayout layout = FlashLayoutOf(state_.chip);
  const bool pieces = TakesPieces(state_.runner);
  const std::uint8_t boundary = state_.download_offset_boundary.value_or(
      pieces ? kPieceOffsetBoundary : kLoaderOffsetBoundary);
  const std::uint32_t capacity = std::min(
      state_.download_capacity.value_or(pieces ? layout.program_length : layout.loader_size),
      kLargestCapacity);
  return {boundary, static_cast<std::uint8_t>(capacity >> 16),
          static_cast<std::uint8_t>(capacity >> 8), static_cast<std::uint8_t>(capacity)};
}

SimulatedBridge::Reply SimulatedBridge::AnswerReadFirmwareBuffer(std::uint8_t mode,
                                                                 std::uint32_t offset,
                                                                 std::uint32_t length) {
  const std::array<std::uint8_t, 4> descriptor = FirmwareDescriptor();
  if (mode == kReadModeDescriptor) {
    return Good(std::span<const std::uint8_t>(descriptor).first(std::min<std::size_t>(4, length)));
  }
  if (mode != kReadModeData) return Refuse(kSenseKeyIllegalRequest, kAscInvalidFieldInCdb);
  if (!TakesPieces(state_.runner)) {
    return Refuse(kSenseKeyIllegalRequest, kAscCommandSequenceError);
  }
  const std::uint32_t capacity =
      std::uint32_t{descriptor[1]} << 16 | std::uint32_t{descriptor[2]} << 8 | descriptor[3];
  if (offset % kPieceSize != 0 || !InRange(capacity, offset, length)) {
    return Refuse(kSenseKeyIllegalRequest, kAscInvalidFieldInCdb);
  }
  if (!InRange(state_.flash.size(), offset, length)) {
    return Refuse(kSenseKeyIllegalRequest, kAscAddressOutOfRange);
  }
  return Good(std::span<const std::uint8_t>(state_.flash).subspan(offset, length));
}

SimulatedBridge::Reply SimulatedBridge::AnswerWriteFirmwareBuffer(std::uint8_t mode,
                                                                  std::uint32_t offset,
                                                                  std::uint32_t length,
                                                                  Data received) {
  if (mode == kWriteModeLoader) return TakeManufacturingLoader(offset, length, received);
  if (mode != kWriteModePieces) return Refuse(kSenseKeyIllegalRequest, kAscInvalidFieldInCdb);
  if (!TakesPieces(state_.runner)) {
    return Refuse(kSenseKeyIllegalRequest, kAscCommandSequenceError);
  }
  const std::array<std::uint8_t, 4> descriptor = FirmwareDescriptor();
  const std::uint32_t capacity =
      std::uint32_t{descriptor[1]} << 16 | std::uint32_t{descriptor[2]} << 8 | descriptor[3];
  if (length != kPieceSize || offset % kPieceSize != 0 || !InRange(capacity, offset, length)) {
    return Refuse(kSenseKeyIllegalRequest, kAscInvalidFieldInCdb);
  }
  return ProgramPiece(offset, received);
}

SimulatedBridge::Reply SimulatedBridge::ProgramPiece(std::uint32_t offset, Data received) {
  if (!InRange(state_.flash.size(), offset, kPieceSize)) {
    return Refuse(kSenseKeyIllegalRequest, kAscAddressOutOfRange);
  }
  const std::uint32_t unit = FlashLayoutOf(state_.chip).erase_unit;
  if (offset == 0) erased_units_.clear();
  for (std::uint32_t index = offset / unit; index <= (offset + kPieceSize - 1) / unit; ++index) {
    if (std::find(erased_units_.begin(), erased_units_.end(), index) != erased_units_.end()) {
      continue;
    }
    EraseUnits(state_.flash, index * unit, unit, unit);
    erased_units_.push_back(index);
  }
  // A piece that arrived cut leaves the rest of it erased.
  ProgramPages(state_.flash, offset,
               received.first(std::min<std::size_t>(received.size(), kPieceSize)),
               power_cut_after_bytes_);
  return Good();
}

SimulatedBridge::Reply SimulatedBridge::TakeManufacturingLoader(std::uint32_t offset,
                                                                std::uint32_t length,
                                                                Data received) {
  if (state_.runner != FirmwareRunner::kRom) {
    return Refuse(kSenseKeyIllegalRequest, kAscCommandSequenceError);
  }
  if (offset != 0 || length != FlashLayoutOf(state_.chip).loader_size) {
    return Refuse(kSenseKeyIllegalRequest, kAscInvalidFieldInCdb);
  }
  // The ROM starts only a loader that checks out whole, unless it checks nothing. The only
  // manufacturing loader there is belongs to the KTB716; a KTB704's ROM knows none.
  const bool checks_out = received.size() == length && IsValidManufacturingLoader(received);
  if (state_.chip != BridgeChip::kKtb716 || (state_.rom_checks_loader && !checks_out)) {
    return Refuse(kSenseKeyIllegalRequest, kAscInvalidFieldInParameterList);
  }
  state_.runner = FirmwareRunner::kLoaderStarted;
  return Good();
}

SimulatedBridge::Reply SimulatedBridge::AnswerWriteFlashMode3(std::uint32_t address,
                                                              std::uint32_t length) {
  // Mode 3 readies the flash for the loader's download; only the loader knows it.
  if (!RunsLoader(state_.runner)) {
    return Refuse(kSenseKeyIllegalRequest, kAscCommandSequenceError);
  }
  if (address != 0 || length != 0) return Refuse(kSenseKeyIllegalRequest, kAscInvalidFieldInCdb);
  state_.runner = FirmwareRunner::kLoaderReady;
  erased_units_.clear();
  return Good();
}

}  // namespace corvane::sim
