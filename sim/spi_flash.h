#pragma once

// What a write does to the bridge's SPI NOR flash: the bridge erases whole units first (an erase
// sets every byte of a 4 KiB sector or a 64 KiB block to 0xFF), then programs the data page by
// page in address order (a page is 256 bytes; programming can only clear bits). A write that the
// power cuts short has done its erases and the pages it programmed before the cut, and nothing
// more: the rest of what it erased reads 0xFF.
//
// An erase is taken as done once it starts: a chip cut off in the middle of one leaves the unit's
// bits in no defined state, which no model could predict.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "update/firmware_layout.h"

namespace corvane::sim {

inline constexpr std::uint32_t kFlashSectorSize = 0x1000;

// Whether [address, address + length) lies within storage of `size` bytes (without overflow).
inline bool InRange(std::size_t size, std::uint32_t address, std::uint32_t length) {
  return address <= size && length <= size - address;
}

// Erases every unit of `unit_size` bytes that [address, address + length) touches; units that run
// past the flash are erased as far as it goes.
void EraseUnits(std::span<std::uint8_t> flash, std::uint32_t address, std::uint32_t length,
                std::uint32_t unit_size);

// Programs `data` at `address` page by page in address order (pages begin at multiples of 256, so
// the first and the last may be programmed in part). `cut_after_bytes`: the power goes once that
// many bytes of `data` have been programmed, rounded down to the end of a page: with 0 nothing is
// programmed. nullopt: no cut. Returns true when every byte was programmed. The caller keeps
// `address` and `data` inside the flash.
bool ProgramPages(std::span<std::uint8_t> flash, std::uint32_t address,
                  std::span<const std::uint8_t> data,
                  std::optional<std::uint32_t> cut_after_bytes = std::nullopt);

}  // namespace corvane::sim
