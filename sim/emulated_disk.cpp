/*
 * Runs the block commands of a small disk on an in-memory byte store of blocks × 512 bytes.
 * Execute dispatches on the opcode in byte 0 to one private handler per command and refuses the
 * rest with ILLEGAL REQUEST. Handlers build a DiskAnswer: Refused sets the sense fields, and
 * DataIn trims the returned bytes to the CDB's allocation length. READ copies blocks out of the
 * store, and WRITE copies the host's data-out bytes into it only when all of them arrived.
 */
#include "sim/emulated_disk.h"

#include <algorithm>

#include "sim/cdb_fields.h"
#include "sim/simulated_bridge.h"

namespace corvane::sim {
namespace {

constexpr std::uint8_t kTestUnitReady = 0x00;
constexpr std::uint8_t kModeSense6 = 0x1A;
constexpr std::uint8_t kReadCapacity10 = 0x25;
constexpr std::uint8_t kRead10 = 0x28;
constexpr std::uint8_t kWrite10 = 0x2A;
constexpr std::uint8_t kSynchronizeCache10 = 0x35;
constexpr std::uint8_t kModeSense10 = 0x5A;
constexpr std::uint8_t kServiceActionIn16 = 0x9E;
constexpr std::uint8_t kReadCapacity16Action = 0x10;

constexpr std::uint8_t kCachingPage = 0x08;
constexpr std::uint8_t kAllPages = 0x3F;
constexpr std::uint8_t kPageControlSaved = 3;

// Writes the low `width` bytes of `value` most significant first at `at`; for example 0x1234 with
// width 4 gives 00 00 12 34. The caller must have sized `bytes` to hold at + width.
void PutBig(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t value,
            std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
  }
}

// The answer stays at kNone with no data, so a refused command moves nothing.
DiskAnswer Refused(std::uint8_t sense_key, std::uint8_t additional_sense_code) {
  DiskAnswer answer;
  answer.good = false;
  answer.sense_key = sense_key;
  answer.additional_sense_code = additional_sense_code;
  return answer;
}

DiskAnswer DataIn(std::vector<std::uint8_t> data, std::uint32_t allocation_length) {
  // Only shortens the data, never pads it; for example a 32-byte READ CAPACITY(16) reply with an
  // allocation of 12 sends its first 12 bytes.
  if (data.size() > allocation_length) data.resize(allocation_length);
  DiskAnswer answer;
  answer.direction = PhaseDirection::kIn;
  answer.data = std::move(data);
  return answer;
}

// The caching page: write cache off (every WRITE is on the store when it ends), read cache on.
// Nothing on it can be changed, so its mask of changeable bits reads the same: all clear.
std::vector<std::uint8_t> CachingPage() {
  std::vector<std::uint8_t> page(20, 0);
  page[0] = kCachingPage;
  // The page length counts the bytes after itself: 20 − 2 = 18.
  page[1] = static_cast<std::uint8_t>(page.size() - 2);
  return page;
}

}  // namespace

// The cast to size_t happens before the multiply, so the byte count is not formed in 32 bits; the
// default gives 32768 × 512 = 16,777,216 zeroed bytes.
EmulatedDisk::EmulatedDisk(std::uint32_t blocks)
    : blocks_(blocks), store_(std::size_t{blocks} * kBlockSize, 0) {}

DiskAnswer EmulatedDisk::Execute(std::span<const std::uint8_t> cdb,
                                 std::span<const std::uint8_t> received) {
  switch (CdbByte(cdb, 0)) {
    case kTestUnitReady:
    case kSynchronizeCache10:  // the store is the medium: nothing waits in a cache
      return DiskAnswer{};
    case kReadCapacity10:
      return ReadCapacity10();
    case kServiceActionIn16:
      // The low five bits of byte 1 hold the service action; any action other than READ
      // CAPACITY(16) falls through to the refusal below.
      if ((CdbByte(cdb, 1) & 0x1F) != kReadCapacity16Action) break;
      return ReadCapacity16(cdb);
    case kModeSense6:
      return ModeSense(cdb, false);
    case kModeSense10:
      return ModeSense(cdb, true);
    case kRead10:
      return Read10(cdb);
    case kWrite10:
      return Write10(cdb, received);
    default:
      break;
  }
  return Refused(kSenseKeyIllegalRequest, kAscInvalidOperationCode);
}

DiskAnswer EmulatedDisk::ReadCapacity10() const {
  std::vector<std::uint8_t> data(8, 0);
  // For 32768 blocks this is 32767, written as 00 00 7F FF.
  PutBig(data, 0, blocks_ - 1, 4);  // the last block's address
  PutBig(data, 4, kBlockSize, 4);
  // The CDB's allocation length is not read here; all 8 bytes are always offered.
  return DataIn(std::move(data), 8);
}

DiskAnswer EmulatedDisk::ReadCapacity16(std::span<const std::uint8_t> cdb) const {
  std::vector<std::uint8_t> data(32, 0);
  PutBig(data, 0, blocks_ - 1, 8);
  PutBig(data, 8, kBlockSize, 4);
  // The allocation length spans bytes 10 to 13, joined from two big-endian halves.
  const std::uint32_t allocation = CdbBig16(cdb, 10) << 16 | CdbBig16(cdb, 12);
  return DataIn(std::move(data), allocation);
}

DiskAnswer EmulatedDisk::ModeSense(std::span<const std::uint8_t> cdb, bool ten_byte) const {
  const std::uint8_t page_code = CdbByte(cdb, 2) & 0x3F;
  // The top two bits of byte 2 select current, changeable, default or saved values. Only saved (3)
  // is refused, and the other three get the same page.
  const std::uint8_t page_control = CdbByte(cdb, 2) >> 6;
  if (page_control == kPageControlSaved) {
    return Refused(kSenseKeyIllegalRequest, kAscSavingParametersNotSupported);
  }
  if (page_code != kCachingPage && page_code != kAllPages) {
    return Refused(kSenseKeyIllegalRequest, kAscInvalidFieldInCdb);
  }
  // Header without block descriptors; the device-specific byte has the write-protect bit clear.
  const std::size_t header = ten_byte ? 8 : 4;
  std::vector<std::uint8_t> data(header, 0);
  const std::vector<std::uint8_t> page = CachingPage();
  data.insert(data.end(), page.begin(), page.end());
  if (ten_byte) {
    // The mode data length excludes its own two bytes: 8 + 20 = 28 bytes, so 26 is written. The
    // 6-byte form below excludes its one byte: 4 + 20 = 24, so 23 is written.
    PutBig(data, 0, data.size() - 2, 2);
    return DataIn(std::move(data), CdbBig16(cdb, 7));
  }
  data[0] = static_cast<std::uint8_t>(data.size() - 1);
  return DataIn(std::move(data), CdbByte(cdb, 4));
}

DiskAnswer EmulatedDisk::Read10(std::span<const std::uint8_t> cdb) const {
  // The LBA in bytes 2 to 5 is held in 64 bits, so first + count cannot wrap. For example, with
  // 32768 blocks, first 32760 and count 8 reach exactly 32768 and pass, while count 9 is refused.
  const std::uint64_t first = CdbBig16(cdb, 2) << 16 | CdbBig16(cdb, 4);
  const std::uint32_t count = CdbBig16(cdb, 7);
  if (first + count > blocks_) return Refused(kSenseKeyIllegalRequest, kAscAddressOutOfRange);
  const auto begin = store_.begin() + static_cast<std::ptrdiff_t>(first * kBlockSize);
  DiskAnswer answer;
  answer.direction = PhaseDirection::kIn;
  // A count of 0 passes the bounds check and returns an empty data-in phase.
  answer.data.assign(begin, begin + static_cast<std::ptrdiff_t>(count) * kBlockSize);
  return answer;
}

DiskAnswer EmulatedDisk::Write10(std::span<const std::uint8_t> cdb,
                                 std::span<const std::uint8_t> received) {
  const std::uint64_t first = CdbBig16(cdb, 2) << 16 | CdbBig16(cdb, 4);
  const std::uint32_t count = CdbBig16(cdb, 7);
  if (first + count > blocks_) return Refused(kSenseKeyIllegalRequest, kAscAddressOutOfRange);
  DiskAnswer answer;
  answer.direction = PhaseDirection::kOut;
  // The direction and expected byte count are reported even when the data is short, so the
  // transport sees how much the command carried. At most 65535 × 512 bytes, which fits in 32 bits.
  answer.takes = count * kBlockSize;
  if (received.size() < answer.takes) return answer;  // a phase error: nothing is written
  // Only `takes` bytes are copied; any extra bytes in `received` are ignored.
  std::copy_n(received.begin(), answer.takes,
              store_.begin() + static_cast<std::ptrdiff_t>(first * kBlockSize));
  return answer;
}

}  // namespace corvane::sim
