#pragma once

// How an update ended, as data: where it stopped, what the device said there, and whether anything
// had been written by then. The update fills it in; the front ends put it into words
// (app/update_failure.h), a history can keep it as it is.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "device/request_watch.h"

namespace corvane {

// The step at which an update stopped, in the order an update meets them.
enum class UpdateStep {
  kNotRun,          // no update ran (what a result is until an update fills it in)
  kComplete,        // it did not stop: the firmware was written and verified
  kSampleFirmware,  // sample firmware, and a device that is not a simulated one
  kImages,          // a carried image (the firmware or the loader) failed its check
  kFamily,          // the chip family has no firmware here, or a restore for a bridge keeping none
  kMemory,          // the update's buffers could not be had
  kProbe,           // the bridge did not answer its probe
  kAdapterLimit,    // the adapter takes less in one request than the loader, which goes whole
  kBusyDisk,        // another program holds the enclosure's disk
  kPower,           // the computer's battery is too low (the front end asks, before the update)
  kBlockRead,       // the configuration block could not be read whole before anything was written
  kDescriptor,      // the download buffer's descriptor could not be read, or cannot be used
  kLoader,          // the manufacturing loader is not carried, was refused, or did not start
  kPiece,           // a firmware piece was refused or moved short
  kBlockWriteBack,  // the configuration block could not be written back
  kReadBack,        // the firmware could not be read back whole
  kComparison,      // what was read back differs from the image
  kBlockReRead,     // the configuration block read again could not be read, or differs
};

// The step's name as data ("piece", "block_write_back"); the same names in every document.
std::string_view UpdateStepName(UpdateStep step);

// What the download buffer's descriptor showed, when it was read but could not be used.
struct DescriptorReport {
  std::uint8_t offset_boundary = 0;
  std::uint32_t capacity = 0;

  bool operator==(const DescriptorReport&) const = default;
};

struct UpdateResult {
  UpdateStep step = UpdateStep::kNotRun;
  std::uint8_t family = 0;   // the chip family code the update was for
  bool loader_mode = false;  // the probe found the bridge in loader mode
  // The attempt in which it stopped, 1 or 2; 0 when it stopped before the attempts.
  int attempt = 0;
  // kPiece and kReadBack: the piece, from 1, of `piece_count`; in loader mode also the loader's
  // try.
  std::uint32_t piece = 0;
  std::uint32_t piece_count = 0;
  int loader_try = 0;
  // kComparison: the firmware offset of the first byte that differs; kBlockReRead: the first
  // differing byte of the block (nullopt when the block could not be read at all).
  std::optional<std::uint32_t> difference_offset;
  // The request that failed at the step, where one did (a difference has none).
  std::optional<RequestReport> request;
  std::optional<DescriptorReport> descriptor;
  // kAdapterLimit: the most that one request may carry; kImages: the check's finding.
  std::uint32_t adapter_limit = 0;
  std::string image_fault;
  // kPower: what is left of the battery's charge, in percent.
  std::optional<int> battery_percent;
  // A firmware piece or the manufacturing loader went to the device: its flash may hold part of a
  // firmware.
  bool written = false;
  // The configuration block was written back (KTB716). Without `written`, it went back to where it
  // was, unchanged: nothing had erased it.
  bool block_rewritten = false;

  bool complete() const { return step == UpdateStep::kComplete; }
  explicit operator bool() const { return complete(); }
  bool operator==(const UpdateResult&) const = default;
};

// The update stopped in the middle of a KTB704's download, from the erase of its first piece until
// its last piece is whole: the flash holds an incomplete firmware, and a KTB704 carries no loader
// that this program could send it, so once it loses power it starts only in loader mode and this
// program cannot bring it back. A cut anywhere else leaves a bridge that the next update recovers.
bool InFatalWindow(const UpdateResult& result);

// The result of an update whose firmware was written and verified.
inline UpdateResult CompletedUpdate(std::uint8_t family = 0) {
  UpdateResult result;
  result.step = UpdateStep::kComplete;
  result.family = family;
  result.written = true;
  return result;
}

// A result that stopped at `step` before the attempts, with nothing written.
inline UpdateResult RefusedAt(UpdateStep step, std::uint8_t family = 0) {
  UpdateResult result;
  result.step = step;
  result.family = family;
  return result;
}

}  // namespace corvane
