#pragma once

// The firmware update: download the image that belongs to the bridge's chip family with WRITE
// BUFFER, read it back with READ BUFFER, compare it, and keep a KTB716's configuration block.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "device/clock.h"
#include "device/device.h"
#include "update/configuration_backup.h"
#include "update/firmware_images.h"
#include "update/firmware_layout.h"
#include "update/interruption_guard.h"
#include "update/update_result.h"

namespace corvane {

// What the update needs of the window: the progress bar (0 to 100), a chance to keep the window
// alive between firmware pieces, and a way to tell the user what the result alone does not say.
class UpdateProgress {
 public:
  virtual ~UpdateProgress() = default;
  virtual void SetProgressPosition(unsigned position) = 0;
  virtual void PumpMessages() = 0;
  // A message for the user beside "Update complete" or "Update Fail": what the update did in place
  // of what was asked (an erased block replaced, a copy that could not be kept). Why an update
  // stopped is not told here: it is the update's result. The front end shows every message once
  // the result is shown; the update goes on after the call.
  virtual void Inform(std::string_view message) = 0;
  // What the update holds from right before its first request that writes until it returns, so
  // that sleep, shutdown and the like do not cut the download short; nullptr (the default):
  // nothing is held.
  virtual InterruptionGuard* interruption_guard() { return nullptr; }
};

// What the update knows of a chip family.
struct FamilyParameters {
  std::uint8_t family;
  std::uint32_t program_length;  // the image without its trailing configuration block
  std::uint32_t loader_size;     // the capacity a bridge in loader mode reports; the loader's size
  bool keeps_configuration_block;
};

inline constexpr std::uint32_t kImageBufferSize = 0x80000;
inline constexpr std::uint32_t kPieceSize = 1024;
inline constexpr std::uint32_t kConfigurationBlockAddress = 0x11000;
inline constexpr std::uint8_t kOffsetBoundaryPieces = 10;    // offsets are multiples of 2^10
inline constexpr std::uint8_t kOffsetBoundaryLoader = 0xFF;  // only offset 0: loader mode
inline constexpr int kMaxAttempts = 2;
inline constexpr int kMaxLoaderTries = 3;

// The parameters of family 19 or 22; nullptr for any other family.
const FamilyParameters* FamilyParametersFor(std::uint8_t family);

// True when `expected` and `read_back` agree on every byte below both `rounded_image_size` and
// `program_length`, bytes 512 to 1023 (the second header sector, which the bridge rewrites)
// excepted. Both spans must hold the rounded image size.
bool FirmwareMatches(std::span<const std::uint8_t> expected,
                     std::span<const std::uint8_t> read_back, std::uint32_t rounded_image_size,
                     std::uint32_t program_length);
// The offset of the first byte on which they disagree by the same rule; nullopt where they agree.
std::optional<std::uint32_t> FirstDifference(std::span<const std::uint8_t> expected,
                                             std::span<const std::uint8_t> read_back,
                                             std::uint32_t rounded_image_size,
                                             std::uint32_t program_length);

// The progress position after an accepted piece, from the count remaining before it.
unsigned ProgressAfterPiece(std::uint32_t remaining_before, std::uint32_t total);

// Sends the firmware: the buffer descriptor, in loader mode the manufacturing loader first, then
// 1 KiB pieces with WRITE BUFFER mode 0x0E. `image` is the image buffer, or as much of it as may
// be sent: a capacity that is not a whole number of pieces, runs past it or falls short of
// `program_length` fails before any piece is sent. A descriptor, the loader or a piece that the
// platform reports as moved short counts as refused. `loader` is the family's manufacturing loader
// (empty when there is none); in loader mode one not of exactly the family's loader size fails
// before it is sent.
bool WriteFirmware(UpdateProgress& window, const Device& device, Clock& clock,
                   std::span<const std::uint8_t> image, std::uint32_t program_length,
                   bool loader_mode, const FamilyParameters& family,
                   std::span<const std::uint8_t> loader);

// Reads the programmed firmware back in 1 KiB pieces into `read_back` (the rounded image size);
// bytes beyond what was read arrive as zero. A capacity that does not cover `program_length`, or
// a descriptor or piece that arrives short, fails the read-back.
bool ReadBackFirmware(const Device& device, std::span<std::uint8_t> read_back,
                      std::uint32_t program_length);

// The whole update for the bridge whose identification result is `chip_family` (family in the low
// byte), with the firmware image and manufacturing loader for that family from `images`. Complete
// only when the firmware was written and verified; otherwise the result names the step at which it
// stopped, what the device answered there and whether anything had been written (update_result.h).
//
// Before anything is sent it refuses images that are samples, or a build that carries samples,
// for a device that is not a simulated one (kSampleFirmware), and an image that fails its layout
// check (kImages, with the check's finding). Before anything is written it refuses a loader that
// fails its check once the probe has found loader mode (kImages), a loader that the device's
// adapter cannot take in one request (kAdapterLimit, device/transfer_limit.h), and a disk that
// cannot be opened exclusively because another program holds it (kBusyDisk).
//
// A KTB716's configuration block is read before anything is written and every attempt writes back
// and verifies, in this order of choice: `choices.replacement` (a restore; refused, kFamily, for a
// bridge that keeps no block), the copy kept in `choices.backup` of which the device's block is a
// write-back cut short (IsCutShortWriteOf), and the user is told which; the device's own block;
// or, when the device's block is erased, the image's own block, and the user is told that the
// enclosure gets the default identity and which copies are kept. The device's own block goes to
// `choices.backup` before the first write, unless it is erased or cut short. A block read that
// fails or arrives short ends the update before anything is written (kBlockRead).
//
// The window's interruption guard is held from right before the first request that writes until
// the result is known; an update that writes nothing never holds it.
UpdateResult UpdateFirmware(UpdateProgress& window, const Device& device, std::uint16_t chip_family,
                            Clock& clock, const FirmwareImages& images,
                            const ConfigurationBlockChoices& choices = {});

// UpdateFirmware with the images this executable carries, loaded afresh for each update: what the
// front ends run.
UpdateResult UpdateFirmwareWithCarriedImages(UpdateProgress& window, const Device& device,
                                             std::uint16_t chip_family, Clock& clock,
                                             const ConfigurationBlockChoices& choices = {});

}  // namespace corvane
