// The whole flow of one enclosure, update included, on device answers from the fuzzer: the scan
// and check decide the family and the bridge's mode from the answers, a click runs the real
// update. Whatever the bridge answers, "Update complete" is shown only when the manufacturing
// loader, where one was sent, moved whole and was accepted; the buffer descriptors before the last
// download and before its read-back arrived whole and reported a capacity that covers the program;
// every firmware piece of the last download moved whole and was accepted; every compared byte was
// read back whole and equal; and (KTB716) the configuration block was written back whole and read
// back equal. The bar stays within 0 to 100, and the number of requests is bounded.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "app/main_window_flow.h"
#include "device/chip_identification.h"
#include "device/listed_paths_discovery_os.h"
#include "fuzz/fuzz_window_controls.h"
#include "fuzz/scripted_transport.h"
#include "update/configuration_backup.h"
#include "update/firmware_images.h"
#include "update/flash_programming.h"

namespace {

using corvane::fuzz::ScriptedRequest;

// The scan and check (with the busy poll), then at most three loader tries of two attempts, each
// sending and reading back 65 pieces, with their sense requests.
constexpr std::size_t kMaxRequests = 3000;

constexpr std::uint32_t kConfigurationBlockAddress = 0x11000;

std::uint32_t Big24(const std::vector<std::uint8_t>& cdb, std::size_t at) {
  return static_cast<std::uint32_t>(cdb[at]) << 16 | static_cast<std::uint32_t>(cdb[at + 1]) << 8 |
         cdb[at + 2];
}

bool IsLoaderDownload(const ScriptedRequest& r) {
  return r.cdb.size() == 10 && r.cdb[0] == 0x3B && r.cdb[1] == 0x06;
}
bool IsDescriptorRead(const ScriptedRequest& r) {
  return r.cdb.size() == 10 && r.cdb[0] == 0x3C && r.cdb[1] == 0x03 && r.cdb[2] == 0;
}
bool IsFirmwarePiece(const ScriptedRequest& r) {
  return r.cdb.size() == 10 && r.cdb[0] == 0x3B && r.cdb[1] == 0x0E;
}
bool IsReadBackPiece(const ScriptedRequest& r) {
  return r.cdb.size() == 10 && r.cdb[0] == 0x3C && r.cdb[1] == 0x01;
}
bool IsFlashAccess(const ScriptedRequest& r, std::uint8_t target) {
  return r.cdb.size() == 12 && r.cdb[0] == 0xDF && r.cdb[11] == target &&
         Big24(r.cdb, 8) == kConfigurationBlockAddress;
}
bool Good(const ScriptedRequest& r) { return r.succeeded() && r.moved_whole(); }

// A descriptor that arrived whole, shows 1 KiB offsets and reports a capacity covering the program.
bool CoversTheProgram(const ScriptedRequest& descriptor, std::uint32_t program) {
  return Good(descriptor) && descriptor.data.size() == 4 && descriptor.data[0] == 10 &&
         Big24(descriptor.data, 1) >= program;
}

// Checks what the bridge was sent and answered after an update that reported success.
void CheckVerifiedUpdate(const std::vector<ScriptedRequest>& requests, std::uint8_t family) {
  std::vector<std::uint8_t> image(corvane::kImageBufferSize);
  const std::uint32_t size = family == corvane::kFamilyKtb716
                                 ? corvane::LoadNvmeFirmware(image, 0, 0)
                                 : corvane::LoadSataFirmware(image, 0, 0);
  const corvane::FamilyParameters* parameters = corvane::FamilyParametersFor(family);
  if (size == 0 || parameters == nullptr) std::abort();  // success for a family without an image
  const std::uint32_t program = parameters->program_length;

  // The last download starts with the last piece at offset 0.
  std::optional<std::size_t> start;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (IsFirmwarePiece(requests[i]) && Big24(requests[i].cdb, 3) == 0) start = i;
  }
  if (!start) std::abort();
  // The loader runs once it is in: the last one sent must have gone whole, before the download.
  for (std::size_t i = requests.size(); i-- > 0;) {
    if (!IsLoaderDownload(requests[i])) continue;
    if (i > *start || !Good(requests[i])) std::abort();
    break;
  }
  std::optional<std::size_t> download_descriptor;
  for (std::size_t i = 0; i < *start; ++i) {
    if (IsDescriptorRead(requests[i])) download_descriptor = i;
  }
  if (!download_descriptor || !CoversTheProgram(requests[*download_descriptor], program)) {
    std::abort();
  }
  std::optional<std::size_t> read_back_descriptor;
  std::uint32_t next_offset = 0;
  std::vector<bool> read_back(program, false);
  std::optional<std::vector<std::uint8_t>> block_written;
  bool block_verified = false;
  for (std::size_t i = *start; i < requests.size(); ++i) {
    const ScriptedRequest& r = requests[i];
    if (IsFirmwarePiece(r)) {
      if (!Good(r) || Big24(r.cdb, 3) != next_offset) std::abort();
      next_offset += static_cast<std::uint32_t>(r.data.size());
    } else if (IsDescriptorRead(r)) {
      read_back_descriptor = i;
    } else if (IsReadBackPiece(r) && Good(r)) {
      const std::uint32_t offset = Big24(r.cdb, 3);
      for (std::size_t k = 0; k < r.data.size() && offset + k < program; ++k) {
        if (r.data[k] == image[offset + k]) read_back[offset + k] = true;
      }
    } else if (IsFlashAccess(r, 0xFB) && (r.cdb[1] & 0x07) == 1 && Good(r)) {
      block_written = r.data;
    } else if (IsFlashAccess(r, 0xFA) && Good(r) && block_written && r.data == *block_written) {
      block_verified = true;
    }
  }
  if (next_offset < program) std::abort();
  if (!read_back_descriptor || !CoversTheProgram(requests[*read_back_descriptor], program)) {
    std::abort();
  }
  for (std::uint32_t k = 0; k < program; ++k) {
    if (k >= 512 && k <= 1023) continue;  // the bridge rewrites the second header
    if (!read_back[k]) std::abort();
  }
  if (parameters->keeps_configuration_block && !block_verified) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  fuzz::ScriptedTransport transport({data, size});
  ListedPathsDiscoveryOs os({"sim:usbstor#1"});
  ImmediateClock clock;
  fuzz::CheckingControls controls;
  MainWindowFlow flow(controls, transport, os, clock, UpdateFirmwareWithCarriedImages);
  // Given a backup, the update asks the device's INQUIRY before it keeps the block, as in every
  // front end: so the seeds' recorded sessions fit this flow.
  NoConfigurationBackup backup;
  flow.set_configuration_backup(&backup);
  flow.Scan();
  flow.StatusTextClicked();
  if (transport.requests().size() > kMaxRequests) std::abort();
  if (flow.update_outcome() == UpdateOutcome::kComplete) {
    CheckVerifiedUpdate(transport.requests(), ChipFamilyOf(flow.ChipFamily));
  }
  return 0;
}
