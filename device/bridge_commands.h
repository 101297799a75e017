#pragma once

// The bridge's command set: the standard SCSI commands it is sent (INQUIRY, REQUEST SENSE, READ
// BUFFER, WRITE BUFFER) and its vendor commands. CDBs come from pure functions below; each routine
// sends one of them through the pass-through transport and returns its truth value.
//
// CDB conventions: 12 bytes, except READ BUFFER and WRITE BUFFER (10); every byte not set is zero;
// multi-byte fields are big-endian and take the low bits of their value (a 24-bit field drops bits
// 24 and up without a check).

#include <array>
#include <cstdint>
#include <span>

#include "device/clock.h"
#include "device/device.h"

namespace corvane {

struct Cdb {
  std::array<std::uint8_t, 12> bytes{};
  std::uint8_t length = 12;
  std::span<const std::uint8_t> view() const { return {bytes.data(), length}; }
};

// Vendor command codes that name what a 0xDF command reaches (CDB byte 11).
inline constexpr std::uint8_t kTargetFlashRead = 0xFA;
inline constexpr std::uint8_t kTargetFlashWrite = 0xFB;
inline constexpr std::uint8_t kTargetBridgeMemory = 0xFD;
inline constexpr std::uint8_t kTargetBridgeWord = 0xFF;

// Query codes of the 0xFF 0x04 family (CDB byte 2).
inline constexpr std::uint8_t kQueryBusyStatus = 0x12;
inline constexpr std::uint8_t kQueryFlashId = 0x15;
inline constexpr std::uint8_t kQueryFlashType = 0x23;
inline constexpr std::uint8_t kQueryChipCode = 0x30;

// The probe signature: the probe CDB's bytes 1 and 2, repeated at the start of its answer.
inline constexpr std::uint8_t kProbeSignature0 = 0xF4;
inline constexpr std::uint8_t kProbeSignature1 = 0xE7;
inline constexpr std::size_t kProbeResponseSize = 16;
// Probe answer byte 6 is 0 while the bridge runs in loader mode; bytes 12 to 15 are the firmware
// version.
inline constexpr std::size_t kProbeLoaderModeByte = 6;
inline constexpr std::size_t kProbeFirmwareVersionOffset = 12;

// Every caller asks INQUIRY for 40 bytes: the standard data up to the first vendor-specific bytes.
inline constexpr std::size_t kInquiryLength = 40;

// READ BUFFER and WRITE BUFFER modes in use.
inline constexpr std::uint8_t kReadBufferModeData = 1;
inline constexpr std::uint8_t kReadBufferModeDescriptor = 3;  // offset boundary + 24-bit capacity
inline constexpr std::uint8_t kWriteBufferModeDownloadAndActivate = 0x06;
inline constexpr std::uint8_t kWriteBufferModeDownloadDeferred = 0x0E;

Cdb InquiryCdb(std::uint32_t allocation_length);
Cdb BridgeProbeCdb();
Cdb BridgeProbeAltCdb();
// Whether a CDB carries the probe signature in bytes 1 and 2, as both probe CDBs do.
bool CarriesProbeSignature(std::span<const std::uint8_t> cdb);
Cdb ReadBridgeWordCdb();
Cdb ReadFlashCdb(std::uint32_t address, std::uint32_t length);
// Only bits 0 to 2 and 7 of the mode reach the bridge (mode AND 0x87).
Cdb WriteFlashCdb(std::uint32_t address, std::uint32_t length, std::uint8_t mode);
Cdb ReadBridgeMemoryCdb(std::uint16_t address, std::uint16_t length);
Cdb ReadBusyStatusCdb();
Cdb ReadFlashIdCdb();
Cdb ReadFlashTypeCdb();
Cdb ReadChipCodeCdb();
Cdb ProbeB5Cdb(std::uint8_t p, std::uint8_t q);
Cdb RequestSenseCdb();
Cdb ReadBufferCdb(std::uint8_t mode, std::uint8_t buffer_id, std::uint32_t offset,
                  std::uint32_t length);
// Mode 0x0F (activate deferred microcode) carries only the opcode and the mode.
Cdb WriteBufferCdb(std::uint8_t mode, std::uint8_t buffer_id, std::uint32_t offset,
                   std::uint32_t length);

// Routines. Buffers belong to the caller; data-in routines leave zeros wherever the device sent
// nothing. Every routine returns false when the device cannot be opened or the request fails.
// Where a routine takes `transfer_length` (optional), it receives the transfer length that the
// platform reports as moved (device/pass_through.h), so a caller can tell a whole transfer from
// one that the device cut short while it reported good status.

bool Inquiry(const Device& device, std::span<std::uint8_t> buffer);
bool BridgeProbe(const Device& device, std::span<std::uint8_t> buffer,
                 std::uint32_t* transfer_length = nullptr);
bool BridgeProbeAlt(const Device& device, std::span<std::uint8_t> buffer,
                    std::uint32_t* transfer_length = nullptr);
bool ReadBridgeWord(const Device& device, std::span<std::uint8_t, 2> word);
bool ReadFlash(const Device& device, std::uint32_t address, std::span<std::uint8_t> buffer,
               std::uint32_t* transfer_length = nullptr);
bool WriteFlash(const Device& device, std::uint32_t address, std::span<const std::uint8_t> data,
                std::uint8_t mode, std::uint32_t* transfer_length = nullptr);
bool ReadBridgeMemory(const Device& device, std::span<std::uint8_t> buffer, std::uint16_t address);
bool ReadBusyStatus(const Device& device, std::span<std::uint8_t> buffer);
bool ReadFlashId(const Device& device, std::span<std::uint8_t, 4> buffer);
bool ReadFlashType(const Device& device, std::span<std::uint8_t, 4> buffer);
// The buffer must hold at least 8 bytes; a shorter one is a programming error that ends the
// program. The CDB always announces 8 bytes, whatever the buffer's length.
bool ReadChipCode(const Device& device, std::span<std::uint8_t> buffer);
bool ProbeB5(const Device& device, std::uint8_t p, std::uint8_t q, std::span<std::uint8_t> buffer);
// REQUEST SENSE into a scratch buffer whose content is discarded: it clears the device's pending
// sense data after a failed buffer command.
bool RequestSense(const Device& device);
// READ BUFFER and WRITE BUFFER send exactly one REQUEST SENSE after a failure.
bool ReadBuffer(const Device& device, std::uint8_t mode, std::uint8_t buffer_id,
                std::uint32_t offset, std::span<std::uint8_t> buffer,
                std::uint32_t* transfer_length = nullptr);
bool WriteBuffer(const Device& device, std::uint8_t buffer_id, std::uint8_t mode,
                 std::span<const std::uint8_t> data, std::uint32_t offset,
                 std::uint32_t* transfer_length = nullptr);

// Reads the busy flag until bit 0 is clear: true when it clears at the first reading or within
// 500 re-reads 10 ms apart, false when it never does. A failed read counts as not busy.
bool WaitNotBusy(const Device& device, Clock& clock);

// The SPI flash profile: chip erase, block erase, page program, flash type code, sector erase.
using FlashProfile = std::array<std::uint8_t, 5>;
inline constexpr FlashProfile kDefaultFlashProfile = {0xC7, 0xD8, 0x02, 0x00, 0x20};

// Fills `profile` from the flash's JEDEC identification. A failed identification read is true with
// the defaults; a flash that no row knows is false with the defaults.
bool IdentifyFlash(const Device& device, FlashProfile& profile);

// The profile for three identification bytes (manufacturer, memory type, capacity): the pure part
// of IdentifyFlash. False when no row matches (the profile keeps its defaults).
bool FlashProfileFor(std::uint8_t manufacturer, std::uint8_t memory_type, std::uint8_t capacity,
                     FlashProfile& profile);

// True when bridge memory 0xFDB1 reads 180 or more.
bool TestFdb1Threshold(const Device& device);

}  // namespace corvane
