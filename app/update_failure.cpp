/*
 * Turns an UpdateResult into three texts for the user: why the update stopped, what was written,
 * and what to do next. Reason switches on the step and, through WithRequest and RequestText, adds
 * what happened to the failed request. Written looks at whether writing began and at the step.
 * Advice chooses by step, then by family, connection loss and front end. ExplainUpdate runs all
 * three and returns empty texts for an update that completed or never ran, and Text joins the
 * non-empty ones.
 */
#include "app/update_failure.h"

#include <array>
#include <cstdio>

#include "app/update_failure_texts.h"
#include "app/window_texts.h"
#include "device/chip_identification.h"
#include "device/transfer_limit.h"
#include "update/flash_programming.h"

namespace corvane {
namespace {

// "0Bh"
std::string Hex2(unsigned value) {
  char text[8] = {};
  // Masking to the low byte keeps the result at two digits, so the 8-byte buffer always fits; 11
  // gives "0Bh".
  std::snprintf(text, sizeof text, "%02Xh", value & 0xFF);
  return text;
}

// "0x00C4A0"
std::string HexOffset(std::uint32_t value) {
  char text[16] = {};
  // At least six hex digits with leading zeros; 50336 gives "0x00C4A0". A larger value only
  // widens, and 16 bytes hold "0x" plus eight digits.
  std::snprintf(text, sizeof text, "0x%06X", static_cast<unsigned>(value));
  return text;
}

// The sense key's name as the SCSI standard gives it, in plain lower case.
std::string_view SenseKeyName(std::uint8_t key) {
  static constexpr std::array<std::string_view, 16> kNames = {
      "no sense",       "recovered error", "not ready",      "medium error",
      "hardware error", "illegal request", "unit attention", "data protect",
      "blank check",    "vendor specific", "copy aborted",   "aborted command",
      "reserved",       "volume overflow", "miscompare",     "completed"};
  // Masking to the low four bits keeps any byte inside the sixteen names; key 0x0B gives "aborted
  // command".
  return kNames[key & 0x0F];
}

std::string SenseText(const SenseData& sense) {
  char code[16] = {};
  // Key, additional code and qualifier become three two-digit hex fields, such as "0B/00/00".
  std::snprintf(code, sizeof code, "%02X/%02X/%02X", sense.key, sense.additional_code,
                sense.additional_qualifier);
  return std::string(kSenseText) + code + ": " + std::string(SenseKeyName(sense.key));
}

// The step's words, then ": " and what happened to its request where one failed, then ".".
std::string WithRequest(std::string reason, const std::optional<RequestReport>& request) {
  if (request) {
    const std::string what = RequestText(*request);
    // RequestText is empty for a request that moved everything with good status, and then only the
    // full stop is added.
    if (!what.empty()) reason += ": " + what;
  }
  return reason + ".";
}

std::string AttemptText(const UpdateResult& result) {
  std::string text;
  // A second loader try adds " (try 2 of " plus kMaxLoaderTries and ")"; a second attempt adds the
  // second-attempt words after it.
  if (result.loader_try > 1) {
    text += std::string(kLoaderTryText) + std::to_string(result.loader_try) + " of " +
            std::to_string(kMaxLoaderTries) + ")";
  }
  if (result.attempt >= 2) text += kSecondAttemptText;
  return text;
}

std::string DescriptorText(const DescriptorReport& descriptor) {
  return std::string(kOffsetBoundaryText) + Hex2(descriptor.offset_boundary) +
         std::string(kCapacityText) + std::to_string(descriptor.capacity) + std::string(kBytesText);
}

// The request failed because the enclosure could not be reached at all: unplugged or without power.
bool EnclosureGone(const UpdateResult& result) {
  // False when no request was recorded. Only a request that could not be opened, or that failed in
  // the platform, counts as the enclosure being gone.
  return result.request && (result.request->end == RequestEnd::kNotOpened ||
                            result.request->end == RequestEnd::kPlatform);
}

std::string Reason(const UpdateResult& result) {
  switch (result.step) {
    case UpdateStep::kNotRun:
    case UpdateStep::kComplete:
      return {};
    case UpdateStep::kSampleFirmware:
      return std::string(kSampleFirmwareReason);
    case UpdateStep::kImages:
      // An empty fault means the layout passed and the image is too large.
      if (result.image_fault.empty()) return std::string(kImageTooLargeReason);
      return std::string(kImagesReason) + ": " + result.image_fault;
    case UpdateStep::kFamily:
      // At the family step, the kFamilyKtb704 family gets the configuration-block reason; any
      // other family gets the general one.
      return std::string(result.family == kFamilyKtb704 ? kRestoreFamilyReason : kFamilyReason);
    case UpdateStep::kMemory:
      return std::string(kMemoryReason);
    case UpdateStep::kProbe:
      return WithRequest(std::string(kProbeReason), result.request);
    case UpdateStep::kAdapterLimit: {
      const FamilyParameters* family = FamilyParametersFor(result.family);
      // An unknown family has no parameters, so a loader size of 0 is passed on.
      const std::uint32_t loader_size = family != nullptr ? family->loader_size : 0;
      return TransferTooLargeReason(LargeRequest::kLoaderDownload, loader_size,
                                    result.adapter_limit);
    }
    case UpdateStep::kBusyDisk:
      return std::string(kBusyDiskReason);
    case UpdateStep::kPower:
      // A missing battery level is shown as 0 %.
      return std::string(kLowBatteryIntro) + std::to_string(result.battery_percent.value_or(0)) +
             std::string(kLowBatteryReasonOutro);
    case UpdateStep::kBlockRead:
      return WithRequest(std::string(kBlockReadReason), result.request);
    case UpdateStep::kDescriptor:
      if (result.descriptor) {
        return std::string(kDescriptorUnusableReason) + AttemptText(result) + " (" +
               DescriptorText(*result.descriptor) + ").";
      }
      return WithRequest(std::string(kDescriptorReason) + AttemptText(result), result.request);
    case UpdateStep::kLoader:
      if (!result.request) return std::string(kLoaderNotCarriedReason);
      // A failed request with operation code 0x3B gives the refused text; any other operation code
      // gives the not-started text.
      return WithRequest(
          std::string(result.request->operation_code == 0x3B ? kLoaderRefusedReason
                                                             : kLoaderNotStartedReason) +
              AttemptText(result),
          result.request);
    case UpdateStep::kPiece:
      return WithRequest(std::string(kPieceReasonIntro) + std::to_string(result.piece) +
                             std::string(kPieceReasonOf) + std::to_string(result.piece_count) +
                             AttemptText(result),
                         result.request);
    case UpdateStep::kBlockWriteBack:
      return WithRequest(std::string(kBlockWriteBackReason) + AttemptText(result), result.request);
    case UpdateStep::kReadBack:
      // The piece, the descriptor and the failed request are checked in that order, so a piece
      // number wins when more than one is set.
      if (result.piece != 0) {
        return WithRequest(std::string(kReadBackPieceReasonIntro) + std::to_string(result.piece) +
                               std::string(kPieceReasonOf) + std::to_string(result.piece_count) +
                               AttemptText(result),
                           result.request);
      }
      if (result.descriptor) {
        return std::string(kReadBackReason) + AttemptText(result) + " (" +
               DescriptorText(*result.descriptor) + ").";
      }
      return WithRequest(std::string(kReadBackReason) + AttemptText(result), result.request);
    case UpdateStep::kComparison:
      // A missing offset prints as 0x000000. The block check below gives its byte in decimal
      // instead.
      return std::string(kComparisonReason) + HexOffset(result.difference_offset.value_or(0)) +
             AttemptText(result) + ".";
    case UpdateStep::kBlockReRead:
      if (result.difference_offset) {
        return std::string(kBlockDiffersReason) + std::to_string(*result.difference_offset) +
               AttemptText(result) + ".";
      }
      return WithRequest(std::string(kBlockReReadReason) + AttemptText(result), result.request);
  }
  // Reached only for a step value outside the named ones.
  return {};
}

std::string Written(const UpdateResult& result) {
  // With no firmware written, block_rewritten tells apart an untouched enclosure from one whose
  // configuration block was put back unchanged.
  if (!result.written) {
    return std::string(result.block_rewritten ? kOnlyBlockRewrittenText : kNothingWrittenText);
  }
  switch (result.step) {
    case UpdateStep::kLoader:
      return std::string(kLoaderModeWrittenText);
    case UpdateStep::kBlockWriteBack:
      return std::string(kBlockNotWrittenBackText);
    case UpdateStep::kReadBack:
      return std::string(kNotVerifiedText);
    case UpdateStep::kComparison:
      return std::string(kWrittenWrongText);
    case UpdateStep::kBlockReRead:
      return std::string(kBlockWrongText);
    default:
      break;
  }
  // Unplugged in the middle: there is no old firmware running any more.
  return std::string(EnclosureGone(result) ? kPartlyWrittenGoneText : kPartlyWrittenText);
}

// A bridge in loader mode: a KTB716 takes the firmware there; a KTB704 cannot be brought back.
std::string LoaderAdvice(const UpdateResult& result) {
  if (result.family == kFamilyKtb716) return std::string(kKtb716LoaderAdvice);
  return std::string(kKtb704LoaderAdvice) + " " + std::string(kKtb704RepairAdvice);
}

// What to do once writing had begun: a KTB716 with an incomplete firmware comes back in loader
// mode and takes the firmware from there; a KTB704 must not lose power before it has a whole one.
std::string AdviceAfterWriting(const UpdateResult& result, FrontEnd front_end) {
  // The wording of "run it again" depends on the front end: a click in the window, or a command on
  // the command line.
  const std::string run_again(front_end == FrontEnd::kWindow ? kRunAgainNowWindow
                                                             : kRunAgainNowCommandLine);
  const bool ktb716 = result.family == kFamilyKtb716;
  // The loader step is checked first, so its advice never depends on InFatalWindow or on the
  // connection.
  if (result.step == UpdateStep::kLoader) return LoaderAdvice(result);
  // When InFatalWindow holds, a lost connection gets the repair advice; a kept one must stay
  // powered and try again at once.
  if (InFatalWindow(result)) {
    if (EnclosureGone(result)) {
      return std::string(kKtb704CutFatalAdvice) + " " + std::string(kKtb704RepairAdvice);
    }
    return run_again + " " + std::string(kKtb704KeepPoweredAdvice);
  }
  // Outside that window, a lost connection gets its own advice for each family, ahead of the
  // per-step choices.
  if (EnclosureGone(result)) return std::string(ktb716 ? kKtb716GoneAdvice : kKtb704GoneAdvice);
  switch (result.step) {
    case UpdateStep::kComparison:
      // The flash holds something other than the image: a KTB704 would not start from it, so
      // it must keep its power until an update succeeds, and not try another port.
      if (!ktb716) return run_again + " " + std::string(kKtb704KeepPoweredAdvice);
      return run_again + " " + std::string(kVerifyAgainAdvice);
    case UpdateStep::kReadBack:
      return run_again + " " + std::string(kVerifyAgainAdvice);
    case UpdateStep::kBlockWriteBack:
    case UpdateStep::kBlockReRead:
      return run_again;
    default:
      break;
  }
  // Any other step after writing began: the kFamilyKtb716 family can fall back to loader mode,
  // while any other family is told to keep its power.
  return run_again + " " + std::string(ktb716 ? kKtb716LoaderModeAdvice : kKtb704KeepPoweredAdvice);
}

std::string Advice(const UpdateResult& result, FrontEnd front_end) {
  switch (result.step) {
    case UpdateStep::kNotRun:
    case UpdateStep::kComplete:
      return {};
    case UpdateStep::kSampleFirmware:
      return std::string(kSampleFirmwareAdvice);
    case UpdateStep::kImages:
      return std::string(kImagesAdvice);
    case UpdateStep::kFamily:
      return std::string(kFamilyAdvice);
    case UpdateStep::kMemory:
      return std::string(kMemoryAdvice);
    case UpdateStep::kAdapterLimit:
      return std::string(kAnotherPortAdvice);
    case UpdateStep::kBusyDisk:
      return std::string(kBusyDiskAdvice);
    case UpdateStep::kPower:
      return std::string(kChargerAdvice);
    default:
      break;
  }
  // Past the fixed-advice steps, the advice depends on whether writing began. Without writing, a
  // loader-step failure gets loader advice and anything else gets the reconnect advice.
  if (result.written) return AdviceAfterWriting(result, front_end);
  if (result.step == UpdateStep::kLoader) return LoaderAdvice(result);
  return std::string(kReconnectAdvice);
}

}  // namespace

// Non-empty parts are joined with one space; reason "A.", empty written and advice "B." give "A.
// B.".
std::string UpdateExplanation::Text() const {
  std::string text;
  for (const std::string* part : {&reason, &written, &advice}) {
    if (part->empty()) continue;
    if (!text.empty()) text += ' ';
    text += *part;
  }
  return text;
}

UpdateExplanation ExplainUpdate(const UpdateResult& result, FrontEnd front_end) {
  // Reason and Advice would also give empty texts for these two steps, but this returns early so
  // Written is never asked.
  if (result.step == UpdateStep::kNotRun || result.step == UpdateStep::kComplete) return {};
  return UpdateExplanation{Reason(result), Written(result), Advice(result, front_end)};
}

std::string RequestText(const RequestReport& request) {
  switch (request.end) {
    case RequestEnd::kNotOpened:
      return std::string(kNotOpenedText);
    case RequestEnd::kPlatform:
      // The platform's error number is put inside the parentheses that the text opens.
      return std::string(kPlatformErrorText) + std::to_string(request.platform_error) + ")";
    case RequestEnd::kStatus: {
      std::string text =
          std::string(kRefusedText) + std::string(kStatusText) + Hex2(request.scsi_status);
      if (request.sense) text += ", " + SenseText(*request.sense);
      return text + ")";
    }
    case RequestEnd::kGood:
      break;
  }
  // Good status with a short transfer reads like "only 512 of its 1024 bytes moved"; a full
  // transfer gives an empty text.
  if (request.moved < request.length) {
    return std::string(kMovedShortIntro) + std::to_string(request.moved) +
           std::string(kMovedShortOf) + std::to_string(request.length) +
           std::string(kMovedShortOutro);
  }
  return {};
}

}  // namespace corvane
