/*
 * Builds the bridge's CDBs and sends each one once through the pass-through transport. Make fills
 * the leading bytes of a zeroed 12-byte array and sets how many bytes are sent, then Put24 and
 * Put16 place big-endian fields. Each routine pairs one builder with In or Out and sizes the CDB's
 * length field from the caller's span. WaitNotBusy, IdentifyFlash and TestFdb1Threshold build on
 * these routines, and WaitNotBusy takes a Clock for its pauses. READ BUFFER and WRITE BUFFER
 * follow a failure with REQUEST SENSE.
 */
#include "device/bridge_commands.h"

#include <cstdio>
#include <cstdlib>

#include "device/pass_through.h"

namespace corvane {
namespace {

// Shift, then keep the low eight bits: 0x123456 with shift 8 gives 0x34.
std::uint8_t Byte(std::uint32_t value, unsigned shift) {
  return static_cast<std::uint8_t>((value >> shift) & 0xFF);
}

// Writes the low 24 bits most significant first: 0x01020304 at 2 sets bytes 2 to 4 to 02 03 04,
// and 01 is dropped.
void Put24(Cdb& cdb, std::size_t at, std::uint32_t value) {
  cdb.bytes[at] = Byte(value, 16);
  cdb.bytes[at + 1] = Byte(value, 8);
  cdb.bytes[at + 2] = Byte(value, 0);
}

void Put16(Cdb& cdb, std::size_t at, std::uint16_t value) {
  cdb.bytes[at] = Byte(value, 8);
  cdb.bytes[at + 1] = Byte(value, 0);
}

// The list fills bytes from 0 onward and must hold at most 12 bytes; `length` changes only how
// many bytes view() sends, never the array.
Cdb Make(std::initializer_list<std::uint8_t> leading, std::uint8_t length = 12) {
  Cdb cdb;
  std::size_t i = 0;
  for (std::uint8_t b : leading) cdb.bytes[i++] = b;
  cdb.length = length;
  return cdb;
}

// Byte 3 announces the answer length: 0 for busy status, 4 for the flash id and type, 8 for the
// chip code.
Cdb BridgeQueryCdb(std::uint8_t query, std::uint8_t announced_length) {
  return Make({0xFF, 0x04, query, announced_length});
}

// The caller's span sets how many bytes may arrive; `transfer_length` is passed through as given,
// null when the caller does not want it.
bool In(const Device& device, const Cdb& cdb, std::span<std::uint8_t> buffer,
        std::uint32_t* transfer_length = nullptr) {
  return PassThroughIn(device.transport, device.path, cdb.view(), buffer, transfer_length);
}

bool Out(const Device& device, const Cdb& cdb, std::span<const std::uint8_t> data,
         std::uint32_t* transfer_length = nullptr) {
  return PassThroughOut(device.transport, device.path, cdb.view(), data, transfer_length);
}

}  // namespace

// Only the low byte of the allocation length reaches byte 4: 40 gives 0x28, while 300 would give
// 0x2C.
Cdb InquiryCdb(std::uint32_t allocation_length) {
  return Make({0x12, 0x00, 0x00, 0x00, Byte(allocation_length, 0)});
}

Cdb BridgeProbeCdb() { return Make({0xE0, kProbeSignature0, kProbeSignature1}); }

Cdb BridgeProbeAltCdb() { return Make({0xFE, kProbeSignature0, kProbeSignature1}); }

bool CarriesProbeSignature(std::span<const std::uint8_t> cdb) {
  return cdb.size() >= 3 && cdb[1] == kProbeSignature0 && cdb[2] == kProbeSignature1;
}

Cdb ReadBridgeWordCdb() {
  // Byte 4 is 2, the size of the word the bridge returns.
  Cdb cdb = Make({0xDF, 0x10, 0x00, 0x00, 0x02});
  cdb.bytes[11] = kTargetBridgeWord;
  return cdb;
}

// Length goes in bytes 2 to 4 and address in bytes 8 to 10: address 0x010000 with length 0x1000
// gives 00 10 00 and 01 00 00.
Cdb ReadFlashCdb(std::uint32_t address, std::uint32_t length) {
  Cdb cdb = Make({0xDF, 0x10});
  Put24(cdb, 2, length);
  Put24(cdb, 8, address);
  cdb.bytes[11] = kTargetFlashRead;
  return cdb;
}

Cdb WriteFlashCdb(std::uint32_t address, std::uint32_t length, std::uint8_t mode) {
  // The mask keeps bits 0 to 2 and 7, so a mode of 0xFF is sent as 0x87.
  Cdb cdb = Make({0xDF, static_cast<std::uint8_t>(mode & 0x87)});
  Put24(cdb, 2, length);
  Put24(cdb, 8, address);
  cdb.bytes[11] = kTargetFlashWrite;
  return cdb;
}

// The 16-bit fields go at bytes 3 and 4 (length) and 6 and 7 (address).
Cdb ReadBridgeMemoryCdb(std::uint16_t address, std::uint16_t length) {
  Cdb cdb = Make({0xDF, 0x10});
  Put16(cdb, 3, length);
  Put16(cdb, 6, address);
  cdb.bytes[11] = kTargetBridgeMemory;
  return cdb;
}

Cdb ReadBusyStatusCdb() { return BridgeQueryCdb(kQueryBusyStatus, 0); }
Cdb ReadFlashIdCdb() { return BridgeQueryCdb(kQueryFlashId, 4); }
Cdb ReadFlashTypeCdb() { return BridgeQueryCdb(kQueryFlashType, 4); }
Cdb ReadChipCodeCdb() { return BridgeQueryCdb(kQueryChipCode, 8); }

Cdb ProbeB5Cdb(std::uint8_t p, std::uint8_t q) {
  Cdb cdb = Make({0xB5});
  cdb.bytes[5] = p;
  cdb.bytes[8] = q;
  return cdb;
}

Cdb RequestSenseCdb() { return Make({0x03, 0x00, 0x00, 0x00, 0x12}); }

Cdb ReadBufferCdb(std::uint8_t mode, std::uint8_t buffer_id, std::uint32_t offset,
                  std::uint32_t length) {
  Cdb cdb = Make({0x3C, mode, buffer_id}, 10);
  Put24(cdb, 3, offset);
  Put24(cdb, 6, length);
  return cdb;
}

Cdb WriteBufferCdb(std::uint8_t mode, std::uint8_t buffer_id, std::uint32_t offset,
                   std::uint32_t length) {
  // This return comes before buffer_id, offset and length are used, so they have no effect in this
  // mode.
  if (mode == 0x0F) return Make({0x3B, 0x0F}, 10);
  Cdb cdb = Make({0x3B, mode, buffer_id}, 10);
  Put24(cdb, 3, offset);
  Put24(cdb, 6, length);
  return cdb;
}

bool Inquiry(const Device& device, std::span<std::uint8_t> buffer) {
  return In(device, InquiryCdb(static_cast<std::uint32_t>(buffer.size())), buffer);
}

bool BridgeProbe(const Device& device, std::span<std::uint8_t> buffer,
                 std::uint32_t* transfer_length) {
  return In(device, BridgeProbeCdb(), buffer, transfer_length);
}

bool BridgeProbeAlt(const Device& device, std::span<std::uint8_t> buffer,
                    std::uint32_t* transfer_length) {
  return In(device, BridgeProbeAltCdb(), buffer, transfer_length);
}

bool ReadBridgeWord(const Device& device, std::span<std::uint8_t, 2> word) {
  return In(device, ReadBridgeWordCdb(), word);
}

bool ReadFlash(const Device& device, std::uint32_t address, std::span<std::uint8_t> buffer,
               std::uint32_t* transfer_length) {
  return In(device, ReadFlashCdb(address, static_cast<std::uint32_t>(buffer.size())), buffer,
            transfer_length);
}

bool WriteFlash(const Device& device, std::uint32_t address, std::span<const std::uint8_t> data,
                std::uint8_t mode, std::uint32_t* transfer_length) {
  return Out(device, WriteFlashCdb(address, static_cast<std::uint32_t>(data.size()), mode), data,
             transfer_length);
}

bool ReadBridgeMemory(const Device& device, std::span<std::uint8_t> buffer, std::uint16_t address) {
  // The buffer size is cast to 16 bits, so a buffer of 65536 bytes or more announces only the low
  // bits of its size.
  return In(device, ReadBridgeMemoryCdb(address, static_cast<std::uint16_t>(buffer.size())),
            buffer);
}

bool ReadBusyStatus(const Device& device, std::span<std::uint8_t> buffer) {
  // The caller's buffer must hold at least one byte; only its first byte is asked for.
  return In(device, ReadBusyStatusCdb(), buffer.first(1));
}

bool ReadFlashId(const Device& device, std::span<std::uint8_t, 4> buffer) {
  return In(device, ReadFlashIdCdb(), buffer);
}

bool ReadFlashType(const Device& device, std::span<std::uint8_t, 4> buffer) {
  return In(device, ReadFlashTypeCdb(), buffer);
}

bool ReadChipCode(const Device& device, std::span<std::uint8_t> buffer) {
  if (!(buffer.size() >= 0x08)) {
    // A caller error, not a device answer: stop before anything is sent.
    std::fprintf(stderr, "Assertion failed: length >= 0x08, file IDEAccess\n");
    std::abort();
  }
  return In(device, ReadChipCodeCdb(), buffer);
}

bool ProbeB5(const Device& device, std::uint8_t p, std::uint8_t q, std::span<std::uint8_t> buffer) {
  return In(device, ProbeB5Cdb(p, q), buffer);
}

bool RequestSense(const Device& device) {
  // Eighteen bytes, matching the 0x12 allocation length in RequestSenseCdb.
  std::array<std::uint8_t, 18> sense{};
  return In(device, RequestSenseCdb(), sense);
}

bool ReadBuffer(const Device& device, std::uint8_t mode, std::uint8_t buffer_id,
                std::uint32_t offset, std::span<std::uint8_t> buffer,
                std::uint32_t* transfer_length) {
  const Cdb cdb = ReadBufferCdb(mode, buffer_id, offset, static_cast<std::uint32_t>(buffer.size()));
  if (In(device, cdb, buffer, transfer_length)) return true;
  // The result of REQUEST SENSE is ignored; the call returns false whatever it yields.
  RequestSense(device);
  return false;
}

bool WriteBuffer(const Device& device, std::uint8_t buffer_id, std::uint8_t mode,
                 std::span<const std::uint8_t> data, std::uint32_t offset,
                 std::uint32_t* transfer_length) {
  const Cdb cdb = WriteBufferCdb(mode, buffer_id, offset, static_cast<std::uint32_t>(data.size()));
  if (Out(device, cdb, data, transfer_length)) return true;
  RequestSense(device);
  return false;
}

bool WaitNotBusy(const Device& device, Clock& clock) {
  // At worst this makes 501 reads and 500 sleeps, about 5 seconds of sleeping in total.
  constexpr int kMaxRereads = 500;
  constexpr std::uint32_t kPollMs = 10;
  std::array<std::uint8_t, 1> status{};
  ReadBusyStatus(device, status);  // a failed read leaves 0: not busy
  for (int rereads = 0; status[0] & 0x01; ++rereads) {
    if (rereads == kMaxRereads) return false;
    clock.SleepMs(kPollMs);
    // Without this reset, a failed re-read could leave the last busy value in place; with it, the
    // failed read counts as not busy and ends the loop.
    status[0] = 0;
    ReadBusyStatus(device, status);
  }
  return true;
}

// Rows are tried in order and the first match wins. Only entry 3, plus entry 1 for maker 0xC8, is
// changed; every other entry keeps what the caller put there. For example, 0xE0 0x40 0x10 gives
// code 15, and 0xE0 0x40 0x11 gives 14.
bool FlashProfileFor(std::uint8_t manufacturer, std::uint8_t memory_type, std::uint8_t capacity,
                     FlashProfile& profile) {
  const auto any_of = [](std::uint8_t value, std::initializer_list<std::uint8_t> set) {
    for (std::uint8_t v : set) {
      if (v == value) return true;
    }
    return false;
  };
  std::uint8_t code = 0;
  // Maker 0xC8 matches whatever the memory type and capacity are.
  if (manufacturer == 0xC8) {
    profile[1] = 0x52;  // this maker's parts take 32 KiB block erases
    code = 11;
  } else if (any_of(manufacturer, {0x7F, 0x9D}) && any_of(memory_type, {0x40, 0x60, 0x9D})) {
    code = 13;
  } else if (any_of(manufacturer, {0x68, 0x0E}) && memory_type == 0x40 &&
             any_of(capacity, {0x13, 0x11})) {
    code = 16;
  } else if (manufacturer == 0xE0 && memory_type == 0x40) {
    code = capacity == 0x10 ? 15 : 14;
  } else if (manufacturer == 0x0B && memory_type == 0x40 && any_of(capacity, {0x13, 0x11, 0x12})) {
    code = 17;
  } else if (manufacturer == 0x85 && memory_type == 0x60) {
    code = 18;
  } else if (manufacturer == 0x68 && memory_type == 0x40) {
    code = 16;
  } else {
    return false;
  }
  profile[3] = code;
  return true;
}

bool IdentifyFlash(const Device& device, FlashProfile& profile) {
  // The defaults are written first, so every outcome leaves a complete profile.
  profile = kDefaultFlashProfile;
  std::array<std::uint8_t, 4> id{};
  // A failed identification read still counts as success, and the caller carries on with the
  // defaults.
  if (!ReadFlashId(device, id)) return true;
  return FlashProfileFor(id[0], id[1], id[2], profile);
}

bool TestFdb1Threshold(const Device& device) {
  std::array<std::uint8_t, 4> memory{};
  // Four bytes are read from 0xFDB0, so memory[1] holds the byte at 0xFDB1; 0xB4 is 180.
  if (!ReadBridgeMemory(device, memory, 0xFDB0)) return false;
  return memory[1] >= 0xB4;
}

}  // namespace corvane
