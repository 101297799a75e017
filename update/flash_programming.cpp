#include "update/flash_programming.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "device/aligned_buffer.h"
#include "device/bridge_commands.h"
#include "device/pass_through.h"
#include "device/request_watch.h"
#include "device/transfer_limit.h"
#include "update/firmware_images.h"
#include "update/image_check.h"
#include "update/sample_firmware_guard.h"
#include "update/update_messages.h"

namespace corvane {
namespace {

constexpr std::uint8_t kBufferIdFirmware = 0;
constexpr std::uint8_t kWriteFlashModeData = 1;
constexpr std::uint8_t kWriteFlashModeStartLoader = 3;
constexpr std::uint32_t kLoaderStartMs = 2000;
constexpr std::uint32_t kLoaderSettleMs = 500;
constexpr std::uint32_t kMinimumNvmeRoundedSize = 0x10600;

constexpr FamilyParameters kKtb704{19, kSataProgramLength, kSataProgramLength, false};
constexpr FamilyParameters kKtb716{22, kNvmeProgramLength, kNvmeLoaderSize, true};

struct BufferDescriptor {
  std::uint8_t offset_boundary = 0;
  std::uint32_t capacity = 0;
};

// Where the steps of an update record that they stopped it: the step, the request that failed
// there (one that the platform or the device refused, or one that moved less than it was asked),
// and what of the firmware and the configuration block went out. Without a result to fill (the
// public WriteFirmware and ReadBackFirmware), nothing is kept.
class StopRecord {
 public:
  StopRecord() = default;
  StopRecord(UpdateResult& result, RequestWatch& watch) : result_(&result), watch_(&watch) {}

  // A step's requests begin: what came before them is not theirs.
  void Begin() {
    if (watch_ != nullptr) watch_->Forget();
  }
  // The update stops at `step`, with nothing of what an earlier step recorded; always false, for
  // the caller to return.
  bool At(UpdateStep step) {
    if (result_ == nullptr) return false;
    result_->step = step;
    result_->piece = 0;
    result_->piece_count = 0;
    result_->difference_offset.reset();
    result_->descriptor.reset();
    result_->request.reset();
    const std::optional<RequestReport>& last = watch_->last();
    if (last && (last->end != RequestEnd::kGood || last->moved < last->length)) {
      result_->request = last;
    }
    return false;
  }
  bool AtPiece(UpdateStep step, std::uint32_t position, std::uint32_t total) {
    At(step);
    if (result_ != nullptr) {
      result_->piece = position / kPieceSize + 1;
      result_->piece_count = total / kPieceSize;
    }
    return false;
  }
  bool AtDescriptor(UpdateStep step, const BufferDescriptor& descriptor) {
    At(step);
    if (result_ != nullptr) {
      result_->descriptor = DescriptorReport{descriptor.offset_boundary, descriptor.capacity};
    }
    return false;
  }
  bool AtDifference(UpdateStep step, std::optional<std::uint32_t> offset) {
    At(step);
    if (result_ != nullptr) result_->difference_offset = offset;
    return false;
  }
  void SetLoaderTry(int loader_try) {
    if (result_ != nullptr) result_->loader_try = loader_try;
  }

  // Sends a firmware piece or the loader (`send`), counting it when it went to the device.
  template <typename Send>
  bool Firmware(Send send) {
    const std::uint32_t before = watch_ != nullptr ? watch_->writes_sent() : 0;
    const bool sent = send();
    if (watch_ != nullptr && watch_->writes_sent() > before) {
      ++firmware_sent_;
      attempt_sent_firmware_ = true;
    }
    return sent;
  }
  // Writes the configuration block back (`send`), noting that it went to the device.
  template <typename Send>
  bool Block(Send send) {
    const std::uint32_t before = watch_ != nullptr ? watch_->writes_sent() : 0;
    const bool sent = send();
    if (watch_ != nullptr && watch_->writes_sent() > before) block_sent_ = true;
    return sent;
  }
  void StartAttempt() { attempt_sent_firmware_ = false; }
  bool attempt_sent_firmware() const { return attempt_sent_firmware_; }
  bool firmware_sent() const { return firmware_sent_ > 0; }
  bool block_sent() const { return block_sent_; }

 private:
  UpdateResult* result_ = nullptr;
  RequestWatch* watch_ = nullptr;
  std::uint32_t firmware_sent_ = 0;
  bool attempt_sent_firmware_ = false;
  bool block_sent_ = false;
};

// A descriptor cut short would leave zeros in the capacity that the bridge never reported.
bool ReadDescriptor(const Device& device, BufferDescriptor& descriptor) {
  std::array<std::uint8_t, 4> raw{};
  std::uint32_t moved = 0;
  if (!ReadBuffer(device, kReadBufferModeDescriptor, kBufferIdFirmware, 0, raw, &moved) ||
      moved != raw.size()) {
    return false;
  }
  descriptor.offset_boundary = raw[0];
  descriptor.capacity =
      static_cast<std::uint32_t>(raw[1]) << 16 | static_cast<std::uint32_t>(raw[2]) << 8 | raw[3];
  return true;
}

std::uint32_t RoundUp(std::uint32_t value, std::uint32_t multiple) {
  return (value + multiple - 1) & ~(multiple - 1);
}

// The bridge reports how much it takes as firmware, and as much is sent and read back: pieces are
// sent from the image buffer and read into the read buffer in whole 1 KiB steps, and the whole
// program must go out and come back. A capacity that is not a whole number of pieces, that runs
// past the buffer or that falls short of the program is refused before anything moves: a download
// of part of the program, followed by a read-back of what an earlier download left, would pass
// for a verified update.
bool CapacityFits(std::uint32_t capacity, std::size_t buffer_size, std::uint32_t program_length) {
  return capacity % kPieceSize == 0 && capacity <= buffer_size && capacity >= program_length;
}

// A firmware piece, a read-back piece and the configuration block count only when the platform
// reports that they moved whole. A bridge that takes part of a piece and answers with good status
// has programmed only that part and left the rest of the piece erased; a read-back piece cut short
// leaves zeros that no comparison should judge.
bool WritePieceWhole(const Device& device, std::span<const std::uint8_t> piece,
                     std::uint32_t offset) {
  std::uint32_t moved = 0;
  return WriteBuffer(device, kBufferIdFirmware, kWriteBufferModeDownloadDeferred, piece, offset,
                     &moved) &&
         moved == piece.size();
}

bool ReadPieceWhole(const Device& device, std::span<std::uint8_t> piece, std::uint32_t offset) {
  std::uint32_t moved = 0;
  return ReadBuffer(device, kReadBufferModeData, kBufferIdFirmware, offset, piece, &moved) &&
         moved == piece.size();
}

// The loader runs once it is in: a bridge that started one that arrived cut runs something other
// than the loader that was sent.
bool WriteLoaderWhole(const Device& device, std::span<const std::uint8_t> loader) {
  std::uint32_t moved = 0;
  return WriteBuffer(device, kBufferIdFirmware, kWriteBufferModeDownloadAndActivate, loader, 0,
                     &moved) &&
         moved == loader.size();
}

bool ReadBlockWhole(const Device& device, std::span<std::uint8_t> block) {
  std::uint32_t moved = 0;
  return ReadFlash(device, kConfigurationBlockAddress, block, &moved) && moved == block.size();
}

bool WriteBlockWhole(const Device& device, std::span<const std::uint8_t> block) {
  std::uint32_t moved = 0;
  return WriteFlash(device, kConfigurationBlockAddress, block, kWriteFlashModeData, &moved) &&
         moved == block.size();
}

// Sends `staging` in 1 KiB pieces from offset 0. False when a piece is refused or arrives short, or
// when nothing was sent.
bool SendPieces(UpdateProgress& window, const Device& device, std::span<const std::uint8_t> staging,
                StopRecord& stop) {
  const auto total = static_cast<std::uint32_t>(staging.size());
  std::uint32_t remaining = total;
  std::uint32_t position = 0;
  bool result = false;
  while (remaining > 0) {
    stop.Begin();
    if (!stop.Firmware([&] {
          return WritePieceWhole(device, staging.subspan(position, kPieceSize), position);
        })) {
      return stop.AtPiece(UpdateStep::kPiece, position, total);
    }
    position += kPieceSize;
    result = true;
    window.SetProgressPosition(ProgressAfterPiece(remaining, total));
    remaining -= kPieceSize;
    window.PumpMessages();
  }
  return result;
}

// The family's manufacturing loader in a buffer fit for the transport; empty when there is none or
// it is not of the exact size.
AlignedBuffer ManufacturingLoaderBuffer(std::span<const std::uint8_t> loader_image,
                                        const FamilyParameters& family) {
  if (loader_image.size() != family.loader_size) return {};
  AlignedBuffer loader(family.loader_size);
  if (!loader.valid()) return {};
  std::copy(loader_image.begin(), loader_image.end(), loader.data());
  return loader;
}

enum class LoaderOutcome { kSent, kPiecesRefused, kAbandoned };

// Starts the manufacturing loader that a bridge in loader mode has just received, then sends the
// firmware through it; up to three tries, each starting over from offset 0. A failure before any
// piece of a try is sent abandons the download at once.
LoaderOutcome SendThroughLoader(UpdateProgress& window, const Device& device, Clock& clock,
                                std::span<const std::uint8_t> image, std::uint32_t program_length,
                                StopRecord& stop) {
  for (int tries = 0; tries < kMaxLoaderTries; ++tries) {
    stop.SetLoaderTry(tries + 1);
    stop.Begin();
    if (!WriteFlash(device, 0, {}, kWriteFlashModeStartLoader)) {
      stop.At(UpdateStep::kLoader);
      return LoaderOutcome::kAbandoned;
    }
    clock.SleepMs(kLoaderSettleMs);
    BufferDescriptor descriptor;
    stop.Begin();
    if (!ReadDescriptor(device, descriptor)) {
      stop.At(UpdateStep::kDescriptor);
      return LoaderOutcome::kAbandoned;
    }
    if (descriptor.offset_boundary != kOffsetBoundaryPieces ||
        !CapacityFits(descriptor.capacity, image.size(), program_length)) {
      stop.AtDescriptor(UpdateStep::kDescriptor, descriptor);
      return LoaderOutcome::kAbandoned;
    }
    AlignedBuffer staging(descriptor.capacity);
    if (!staging.valid()) {
      stop.At(UpdateStep::kMemory);
      return LoaderOutcome::kAbandoned;
    }
    // Only the program goes through the loader; the configuration block stays the bridge's own.
    std::copy_n(image.begin(), std::min(program_length, descriptor.capacity), staging.data());
    if (SendPieces(window, device, staging.span(), stop)) return LoaderOutcome::kSent;
  }
  return LoaderOutcome::kPiecesRefused;
}

bool WriteFirmwareSteps(UpdateProgress& window, const Device& device, Clock& clock,
                        std::span<const std::uint8_t> image, std::uint32_t program_length,
                        bool loader_mode, const FamilyParameters& family,
                        std::span<const std::uint8_t> loader_image, StopRecord& stop) {
  window.SetProgressPosition(0);
  BufferDescriptor descriptor;
  stop.Begin();
  if (!ReadDescriptor(device, descriptor)) return stop.At(UpdateStep::kDescriptor);
  const bool descriptor_ok = loader_mode ? descriptor.offset_boundary == kOffsetBoundaryLoader &&
                                               descriptor.capacity == family.loader_size
                                         : descriptor.offset_boundary == kOffsetBoundaryPieces;
  if (!descriptor_ok) return stop.AtDescriptor(UpdateStep::kDescriptor, descriptor);

  bool result = false;
  if (!loader_mode) {
    if (!CapacityFits(descriptor.capacity, image.size(), program_length)) {
      return stop.AtDescriptor(UpdateStep::kDescriptor, descriptor);
    }
    result = SendPieces(window, device, image.first(descriptor.capacity), stop);
  } else {
    const AlignedBuffer loader = ManufacturingLoaderBuffer(loader_image, family);
    if (!loader.valid()) return stop.At(UpdateStep::kLoader);
    stop.Begin();
    if (stop.Firmware([&] { return WriteLoaderWhole(device, loader.span()); })) {
      clock.SleepMs(kLoaderStartMs);
      const LoaderOutcome outcome =
          SendThroughLoader(window, device, clock, image, program_length, stop);
      if (outcome == LoaderOutcome::kAbandoned) return false;
      result = outcome == LoaderOutcome::kSent;
    } else {
      stop.At(UpdateStep::kLoader);
    }
  }
  window.SetProgressPosition(100);
  return result;
}

bool ReadBackSteps(const Device& device, std::span<std::uint8_t> read_back,
                   std::uint32_t program_length, StopRecord& stop) {
  BufferDescriptor descriptor;
  stop.Begin();
  if (!ReadDescriptor(device, descriptor)) return stop.At(UpdateStep::kReadBack);
  if (descriptor.offset_boundary != kOffsetBoundaryPieces ||
      !CapacityFits(descriptor.capacity, read_back.size(), program_length)) {
    return stop.AtDescriptor(UpdateStep::kReadBack, descriptor);
  }
  AlignedBuffer read(read_back.size());
  if (!read.valid()) return stop.At(UpdateStep::kMemory);
  bool result = false;
  for (std::uint32_t position = 0; position < descriptor.capacity; position += kPieceSize) {
    stop.Begin();
    if (!ReadPieceWhole(device, read.span().subspan(position, kPieceSize), position)) {
      result = stop.AtPiece(UpdateStep::kReadBack, position, descriptor.capacity);
      break;
    }
    result = true;
  }
  std::copy(read.data(), read.data() + read.size(), read_back.begin());
  return result;
}

}  // namespace

const FamilyParameters* FamilyParametersFor(std::uint8_t family) {
  if (family == kKtb704.family) return &kKtb704;
  if (family == kKtb716.family) return &kKtb716;
  return nullptr;
}

std::optional<std::uint32_t> FirstDifference(std::span<const std::uint8_t> expected,
                                             std::span<const std::uint8_t> read_back,
                                             std::uint32_t rounded_image_size,
                                             std::uint32_t program_length) {
  const std::size_t end = std::min({std::size_t{rounded_image_size}, std::size_t{program_length},
                                    expected.size(), read_back.size()});
  for (std::size_t i = 0; i < end; ++i) {
    if (i >= 512 && i <= 1023) continue;
    if (expected[i] != read_back[i]) return static_cast<std::uint32_t>(i);
  }
  return std::nullopt;
}

bool FirmwareMatches(std::span<const std::uint8_t> expected,
                     std::span<const std::uint8_t> read_back, std::uint32_t rounded_image_size,
                     std::uint32_t program_length) {
  return !FirstDifference(expected, read_back, rounded_image_size, program_length);
}

unsigned ProgressAfterPiece(std::uint32_t remaining_before, std::uint32_t total) {
  return 100u - static_cast<unsigned>(std::uint64_t{remaining_before} * 100u / total);
}

bool WriteFirmware(UpdateProgress& window, const Device& device, Clock& clock,
                   std::span<const std::uint8_t> image, std::uint32_t program_length,
                   bool loader_mode, const FamilyParameters& family,
                   std::span<const std::uint8_t> loader_image) {
  StopRecord nothing_kept;
  return WriteFirmwareSteps(window, device, clock, image, program_length, loader_mode, family,
                            loader_image, nothing_kept);
}

bool ReadBackFirmware(const Device& device, std::span<std::uint8_t> read_back,
                      std::uint32_t program_length) {
  StopRecord nothing_kept;
  return ReadBackSteps(device, read_back, program_length, nothing_kept);
}

namespace {

// An image that an update may send, and what it must be; `expected` is nullptr where there is no
// image (a family without a row, the KTB704's loader).
struct ImageToSend {
  std::span<const std::uint8_t> bytes;
  const ExpectedImage* expected = nullptr;
};

struct ImagesOfFamily {
  ImageToSend firmware;
  ImageToSend loader;
};

ImagesOfFamily ImagesFor(const FirmwareImages& images, std::uint8_t family) {
  if (family == kKtb704.family) {
    return {{images.sata_firmware, ExpectedImageFor(kSataFirmwareName)}, {}};
  }
  if (family == kKtb716.family) {
    return {{images.nvme_firmware, ExpectedImageFor(kNvmeFirmwareName)},
            {images.nvme_loader, ExpectedImageFor(kNvmeLoaderName)}};
  }
  return {};
}

// The image check's finding when `image` may not be sent: it must hold what the layout fixes for
// its name (and, for samples, our end values); nullopt when it may be sent.
std::optional<std::string> ImageFault(const ImageToSend& image, bool samples) {
  if (image.expected == nullptr) return std::nullopt;
  return CheckCarriedImage(image.bytes, *image.expected, samples, image.expected->resource_name);
}

// One attempt: write, (KTB716) put the configuration block back, read back and compare. The first
// failure of the attempt is the one it records.
bool RunAttempt(UpdateProgress& window, const Device& device, Clock& clock,
                const FamilyParameters& family, std::span<const std::uint8_t> image,
                std::span<const std::uint8_t> expected, std::span<std::uint8_t> read_back,
                std::span<const std::uint8_t> loader, bool loader_mode,
                std::span<const std::uint8_t> block, StopRecord& stop) {
  const auto rounded_size = static_cast<std::uint32_t>(expected.size());
  // The capacity that the bridge takes is also what it gives back, into a buffer of the rounded
  // image size; offering only that much of the image makes a capacity that could never be read
  // back fail before any piece goes out.
  bool failed = !WriteFirmwareSteps(window, device, clock, image.first(rounded_size),
                                    family.program_length, loader_mode, family, loader, stop);
  if (family.keeps_configuration_block) {
    // The download erased the flash block that holds the configuration block, so it goes back in
    // even when the download failed: the device must keep its USB identity.
    if (rounded_size < kMinimumNvmeRoundedSize) {
      if (!failed) stop.At(UpdateStep::kImages);
      failed = true;
    } else {
      stop.Begin();
      if (!stop.Block([&] { return WriteBlockWhole(device, block); })) {
        if (!failed) stop.At(UpdateStep::kBlockWriteBack);
        failed = true;
      }
    }
  }
  if (failed) return false;
  if (!ReadBackSteps(device, read_back, family.program_length, stop)) {
    failed = true;
  } else if (const std::optional<std::uint32_t> difference =
                 FirstDifference(expected, read_back, rounded_size, family.program_length)) {
    stop.Begin();
    stop.AtDifference(UpdateStep::kComparison, difference);
    failed = true;
  }
  if (family.keeps_configuration_block) {
    ConfigurationBlock check{};
    stop.Begin();
    const bool read = ReadBlockWhole(device, check);
    const auto differs = std::mismatch(check.begin(), check.end(), block.begin());
    if (!read || differs.first != check.end()) {
      if (!failed) {
        stop.AtDifference(UpdateStep::kBlockReRead,
                          read ? std::optional<std::uint32_t>(
                                     static_cast<std::uint32_t>(differs.first - check.begin()))
                               : std::nullopt);
      }
      failed = true;
    }
  }
  return !failed;
}

// While the guard is held, the progress bar's moves go to it as well: a guard that tells how long
// the update still takes measures its pace with them.
class ProgressToGuard final : public UpdateProgress {
 public:
  ProgressToGuard(UpdateProgress& window, InterruptionGuard* guard)
      : window_(window), guard_(guard) {}
  void SetProgressPosition(unsigned position) override {
    window_.SetProgressPosition(position);
    if (guard_ != nullptr) guard_->Progress(position);
  }
  void PumpMessages() override { window_.PumpMessages(); }
  void Inform(std::string_view message) override { window_.Inform(message); }
  InterruptionGuard* interruption_guard() override { return guard_; }

 private:
  UpdateProgress& window_;
  InterruptionGuard* guard_;
};

// Hands the device's own block, with the probe answer and the device's INQUIRY identification, to
// the backup. A copy that cannot be kept does not stop the update; the user is told.
void KeepBackup(UpdateProgress& window, const Device& device, std::uint16_t chip_family,
                std::span<const std::uint8_t> probe, std::span<const std::uint8_t> block,
                ConfigurationBackup& backup) {
  std::array<std::uint8_t, kInquiryLength> inquiry{};
  const bool identified = Inquiry(device, inquiry);
  const ConfigurationSnapshot snapshot{
      device.path, chip_family, probe,
      identified ? std::span<const std::uint8_t>(inquiry) : std::span<const std::uint8_t>(), block};
  std::string error;
  if (!backup.Keep(snapshot, error)) window.Inform(BackupNotKeptMessage(error));
}

// The block that every attempt writes back to 0x11000 and verifies: a restored copy, or the
// device's own. An erased block is no device's own: writing it back would make the loss of the
// enclosure's USB identity look like a success, so the image's own block (its default identity)
// goes in its place and the user is told. A block that is part of a kept copy, the rest of it
// erased, is that copy cut off while it was written back: the copy goes back whole. The device's
// own block is kept first, when it is whole.
ConfigurationBlock ChooseBlockToWriteBack(UpdateProgress& window, const Device& device,
                                          std::uint16_t chip_family,
                                          std::span<const std::uint8_t> probe,
                                          const ConfigurationBlock& saved_block,
                                          std::span<const std::uint8_t> image,
                                          const FamilyParameters& family,
                                          const ConfigurationBlockChoices& choices) {
  const bool erased = IsErasedBlock(saved_block);
  std::optional<KeptBlock> completes;
  if (!erased && choices.backup != nullptr && HasErasedPage(saved_block)) {
    const std::vector<KeptBlock> copies = choices.backup->ListBlocks(family.family, device.path);
    if (const KeptBlock* copy = CopyCutShortAs(saved_block, copies)) completes = *copy;
  }
  if (!erased && !completes && choices.backup != nullptr) {
    KeepBackup(window, device, chip_family, probe, saved_block, *choices.backup);
  }
  if (choices.replacement) return *choices.replacement;
  if (completes) {
    window.Inform(CutShortConfigurationBlockMessage(completes->copy));
    return completes->block;
  }
  if (!erased) return saved_block;

  // The image's configuration block follows its program; the image buffer holds it whatever the
  // image's size, as zeros at worst, and an image too short for it fails every attempt anyway.
  ConfigurationBlock image_block{};
  std::copy_n(image.begin() + family.program_length, image_block.size(), image_block.begin());
  const std::vector<KeptCopy> copies = choices.backup != nullptr
                                           ? choices.backup->List(family.family, device.path)
                                           : std::vector<KeptCopy>();
  window.Inform(ErasedConfigurationBlockMessage(copies));
  return image_block;
}

}  // namespace

UpdateResult UpdateFirmware(UpdateProgress& window, const Device& device, std::uint16_t chip_family,
                            Clock& clock, const FirmwareImages& images,
                            const ConfigurationBlockChoices& choices) {
  const auto family_code = static_cast<std::uint8_t>(chip_family & 0xFF);
  if (!MayWriteFirmwareTo(device, images.samples || FirmwareIsSample())) {
    return RefusedAt(UpdateStep::kSampleFirmware, family_code);
  }

  // Every request goes through the watch, so that a failure can say what the device answered and
  // whether anything had been written by then.
  RequestWatch watch(device.transport);
  const Device watched{watch, device.path};
  UpdateResult result = RefusedAt(UpdateStep::kNotRun, family_code);
  StopRecord stop(result, watch);
  // Before the attempts nothing is written.
  const auto stopped = [&](UpdateStep step) {
    stop.At(step);
    return result;
  };

  const FamilyParameters* family = FamilyParametersFor(family_code);
  const ImagesOfFamily sent = ImagesFor(images, family_code);
  if (std::optional<std::string> fault = ImageFault(sent.firmware, images.samples)) {
    result.image_fault = std::move(*fault);
    return stopped(UpdateStep::kImages);
  }
  if (sent.firmware.bytes.size() > kImageBufferSize) return stopped(UpdateStep::kImages);
  AlignedBuffer image(kImageBufferSize);
  if (!image.valid()) return stopped(UpdateStep::kMemory);
  std::copy(sent.firmware.bytes.begin(), sent.firmware.bytes.end(), image.data());
  const auto image_size = static_cast<std::uint32_t>(sent.firmware.bytes.size());
  const std::uint32_t rounded_size = RoundUp(image_size, 256);

  AlignedBuffer read_back(rounded_size);
  AlignedBuffer expected(rounded_size);
  if (!read_back.valid() || !expected.valid()) return stopped(UpdateStep::kMemory);
  std::copy_n(image.data(), image_size, expected.data());

  std::array<std::uint8_t, kProbeResponseSize> probe{};
  stop.Begin();
  if (!BridgeProbe(watched, probe)) return stopped(UpdateStep::kProbe);
  const bool loader_mode = probe[kProbeLoaderModeByte] == 0;
  result.loader_mode = loader_mode;
  if (loader_mode) {
    if (std::optional<std::string> fault = ImageFault(sent.loader, images.samples)) {
      result.image_fault = std::move(*fault);
      return stopped(UpdateStep::kImages);
    }
    // In loader mode the manufacturing loader goes out in one request; an adapter that takes
    // less would refuse it, and the update would end in a bare failure.
    const auto loader_size = static_cast<std::uint32_t>(sent.loader.bytes.size());
    if (const std::optional<std::uint32_t> limit = LimitRefusing(watched, loader_size)) {
      result.adapter_limit = *limit;
      return stopped(UpdateStep::kAdapterLimit);
    }
  }
  // Every firmware piece opens the disk exclusively, so a program that holds the disk would make
  // a piece fail in the middle of the download, from which a KTB704 (it has no loader) may not
  // come back. The update starts only when the disk can be had for itself now.
  stop.Begin();
  if (!CanOpenExclusively(watch, watched.path)) return stopped(UpdateStep::kBusyDisk);

  // A block that arrived short is a failed read: half of it would be written back as zeros.
  ConfigurationBlock saved_block{};
  stop.Begin();
  if (!ReadBlockWhole(watched, saved_block)) return stopped(UpdateStep::kBlockRead);

  // Nothing was written for a family without an image, so there is nothing to call a success.
  if (family == nullptr || image_size == 0) return stopped(UpdateStep::kFamily);
  // Only a KTB716 keeps a block: a restore for any other bridge would be a plain update.
  if (choices.replacement && !family->keeps_configuration_block) {
    return stopped(UpdateStep::kFamily);
  }

  const ConfigurationBlock block =
      family->keeps_configuration_block
          ? ChooseBlockToWriteBack(window, watched, chip_family, probe, saved_block, image.span(),
                                   *family, choices)
          : saved_block;
  // From here on the flash is being rewritten: nothing may cut it short until the result is known.
  const HeldInterruptions held(window.interruption_guard(), device.path);
  ProgressToGuard progress(window, window.interruption_guard());
  // The attempt that is reported: the last one that sent firmware. An attempt that sent none
  // stopped at the door (the enclosure was gone, or had left loader mode), and the one before it
  // says more of what happened.
  std::optional<UpdateResult> reported;
  bool reported_sent_firmware = false;
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    result = RefusedAt(UpdateStep::kNotRun, family_code);
    result.loader_mode = loader_mode;
    result.attempt = attempt;
    stop.StartAttempt();
    if (RunAttempt(progress, watched, clock, *family, image.span(), expected.span(),
                   read_back.span(), sent.loader.bytes, loader_mode, block, stop)) {
      UpdateResult complete = CompletedUpdate(family_code);
      complete.loader_mode = loader_mode;
      complete.attempt = attempt;
      complete.block_rewritten = stop.block_sent();
      return complete;
    }
    if (!reported || stop.attempt_sent_firmware() || !reported_sent_firmware) {
      reported = result;
      reported_sent_firmware = stop.attempt_sent_firmware();
    }
  }
  result = *reported;
  result.written = stop.firmware_sent();
  result.block_rewritten = stop.block_sent();
  return result;
}

UpdateResult UpdateFirmwareWithCarriedImages(UpdateProgress& window, const Device& device,
                                             std::uint16_t chip_family, Clock& clock,
                                             const ConfigurationBlockChoices& choices) {
  return UpdateFirmware(window, device, chip_family, clock, LoadCarriedFirmwareImages(), choices);
}

}  // namespace corvane
