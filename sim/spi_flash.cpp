/*
 * Erasing rounds the range outward to whole units, fills them with 0xFF, and stops at the end of
 * the flash. Programming ANDs data into flash one page chunk at a time. It stops before any chunk
 * that would go past the cut, so bits only ever clear.
 */
#include "sim/spi_flash.h"

#include <algorithm>

namespace corvane::sim {

void EraseUnits(std::span<std::uint8_t> flash, std::uint32_t address, std::uint32_t length,
                std::uint32_t unit_size) {
  if (length == 0 || unit_size == 0) return;
  // For example, address 0x1100, length 0x200 and unit 0x1000 give first 0x1000, last 0x12FF and
  // end 0x2000, so one whole sector is erased.
  const std::size_t first = std::size_t{address} / unit_size * unit_size;
  const std::size_t last = std::size_t{address} + length - 1;
  const std::size_t end = std::min(flash.size(), (last / unit_size + 1) * unit_size);
  if (first >= end) return;
  std::fill(flash.begin() + static_cast<std::ptrdiff_t>(first),
            flash.begin() + static_cast<std::ptrdiff_t>(end), std::uint8_t{0xFF});
}

bool ProgramPages(std::span<std::uint8_t> flash, std::uint32_t address,
                  std::span<const std::uint8_t> data,
                  std::optional<std::uint32_t> cut_after_bytes) {
  std::size_t programmed = 0;
  while (programmed < data.size()) {
    const std::size_t at = std::size_t{address} + programmed;
    const std::size_t page_end = (at / kFlashPageSize + 1) * kFlashPageSize;
    const std::size_t chunk = std::min(page_end - at, data.size() - programmed);
    // With address 0 and a cut of 300, the first 256-byte page is programmed. The second page
    // would reach 512, which is past 300, so it is skipped and the call returns false.
    if (cut_after_bytes && programmed + chunk > *cut_after_bytes) return false;
    for (std::size_t i = 0; i < chunk; ++i) flash[at + i] &= data[programmed + i];
    programmed += chunk;
  }
  return true;
}

}  // namespace corvane::sim
