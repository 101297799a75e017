#pragma once

// The disk behind an emulated enclosure's bridge: the block commands that an operating system sends
// every USB disk it binds (TEST UNIT READY, READ CAPACITY, MODE SENSE, READ and WRITE, SYNCHRONIZE
// CACHE) on a small backing store in memory. INQUIRY and REQUEST SENSE are the bridge's own. A
// command the disk does not know is refused with ILLEGAL REQUEST, INVALID COMMAND OPERATION CODE.

#include <cstdint>
#include <span>
#include <vector>

#include "sim/bulk_only_transport.h"

namespace corvane::sim {

inline constexpr std::uint8_t kAscLogicalUnitNotSupported = 0x25;
inline constexpr std::uint8_t kAscSavingParametersNotSupported = 0x39;

// What the disk makes of one command.
struct DiskAnswer {
  bool good = true;  // false: CHECK CONDITION with the sense below
  std::uint8_t sense_key = 0;
  std::uint8_t additional_sense_code = 0;
  PhaseDirection direction = PhaseDirection::kNone;  // what the disk means to move
  std::vector<std::uint8_t> data;                    // data in, cut to the CDB's allocation length
  std::uint32_t takes = 0;                           // data out: the bytes the command carries
};

class EmulatedDisk {
 public:
  static constexpr std::uint32_t kBlockSize = 512;
  // 16 MiB: room for a partition table and a small file system, nothing more is needed.
  static constexpr std::uint32_t kDefaultBlocks = 32768;

  explicit EmulatedDisk(std::uint32_t blocks = kDefaultBlocks);

  std::uint32_t blocks() const { return blocks_; }
  std::span<const std::uint8_t> store() const { return store_; }

  // Answers one command. `received` is what the host sent in the data-out phase; a WRITE whose
  // data did not all arrive writes nothing.
  DiskAnswer Execute(std::span<const std::uint8_t> cdb, std::span<const std::uint8_t> received);

 private:
  DiskAnswer ReadCapacity10() const;
  DiskAnswer ReadCapacity16(std::span<const std::uint8_t> cdb) const;
  DiskAnswer ModeSense(std::span<const std::uint8_t> cdb, bool ten_byte) const;
  DiskAnswer Read10(std::span<const std::uint8_t> cdb) const;
  DiskAnswer Write10(std::span<const std::uint8_t> cdb, std::span<const std::uint8_t> received);

  std::uint32_t blocks_;
  std::vector<std::uint8_t> store_;
};

}  // namespace corvane::sim
