/*
 * Turns an UpdateResult's step into the stable name used in every document, and decides whether a
 * result leaves a KTB704 in the unrecoverable middle of its download.
 */
#include "update/update_result.h"

#include "device/chip_identification.h"

namespace corvane {

std::string_view UpdateStepName(UpdateStep step) {
  switch (step) {
    case UpdateStep::kNotRun:
      return "not_run";
    case UpdateStep::kComplete:
      return "complete";
    case UpdateStep::kSampleFirmware:
      return "sample_firmware";
    case UpdateStep::kImages:
      return "images";
    case UpdateStep::kFamily:
      return "family";
    case UpdateStep::kMemory:
      return "memory";
    case UpdateStep::kProbe:
      return "probe";
    case UpdateStep::kAdapterLimit:
      return "adapter_limit";
    case UpdateStep::kBusyDisk:
      return "busy_disk";
    case UpdateStep::kPower:
      return "power";
    case UpdateStep::kBlockRead:
      return "block_read";
    case UpdateStep::kDescriptor:
      return "descriptor";
    case UpdateStep::kLoader:
      return "loader";
    case UpdateStep::kPiece:
      return "piece";
    case UpdateStep::kBlockWriteBack:
      return "block_write_back";
    case UpdateStep::kReadBack:
      return "read_back";
    case UpdateStep::kComparison:
      return "comparison";
    case UpdateStep::kBlockReRead:
      return "block_re_read";
  }
  // Only reached for a value outside the enumerators, which is reported as "not_run".
  return "not_run";
}

bool InFatalWindow(const UpdateResult& result) {
  // All three conditions must hold. A KTB704 refused at kPiece before anything was written, or one
  // that stopped at kReadBack after writing, is outside the window.
  return result.family == kFamilyKtb704 && result.written && result.step == UpdateStep::kPiece;
}

}  // namespace corvane
