#pragma once

// Reading the fields of a CDB as the bridge sees it: big-endian, and bytes behind the CDB's length
// count as zero (a short CDB is not an error for the bridge, it simply carries zeros).

#include <cstddef>
#include <cstdint>
#include <span>

namespace corvane::sim {

inline std::uint8_t CdbByte(std::span<const std::uint8_t> cdb, std::size_t index) {
  return index < cdb.size() ? cdb[index] : std::uint8_t{0};
}

inline std::uint32_t CdbBig16(std::span<const std::uint8_t> cdb, std::size_t at) {
  return (std::uint32_t{CdbByte(cdb, at)} << 8) | CdbByte(cdb, at + 1);
}

inline std::uint32_t CdbBig24(std::span<const std::uint8_t> cdb, std::size_t at) {
  return (std::uint32_t{CdbByte(cdb, at)} << 16) | CdbBig16(cdb, at + 1);
}

}  // namespace corvane::sim
