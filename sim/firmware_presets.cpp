// The chips' flash layouts, what a running image reports, and bridges that hold firmware.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/simulated_firmware.h"
#include "update/sample_firmware.h"

namespace corvane::sim {
namespace {

constexpr std::uint32_t kKtb716ConfigurationBlockAddress = 0x11000;
constexpr std::uint32_t kKtb704ConfigurationBlockAddress = 0xD000;
constexpr std::uint32_t kBlockErase = 0x10000;
constexpr std::uint32_t kSectorErase = 0x1000;

// What each KTB704 firmware reports in probe bytes 14 and 15, by its version field.
struct SataReport {
  std::array<std::uint8_t, 4> version_field;
  std::array<std::uint8_t, 2> reported;
};
// An exact match on all four version-field bytes selects a row. A field that is not listed leaves
// reported bytes 2 and 3 at zero.
constexpr SataReport kSataReports[] = {
    {{'0', '1', '0', '3'}, {0x01, 0x04}},
    {{'0', '1', '0', '2'}, {0x01, 0x03}},
};

// Preset setup has no way to return an error, so it prints what is missing and aborts.
[[noreturn]] void SetUpError(std::string_view what, std::string_view name) {
  std::fprintf(stderr, "simulated bridge: %.*s \"%.*s\"\n", static_cast<int>(what.size()),
               what.data(), static_cast<int>(name.size()), name.data());
  std::abort();
}

// Aborts rather than returning an empty image, so callers may index into the result without
// checking.
std::vector<std::uint8_t> CarriedSample(std::string_view image_name) {
  std::vector<std::uint8_t> image = BuildSampleImage(image_name);
  if (image.empty()) SetUpError("no sample image named", image_name);
  return image;
}

// Programs `image`'s program part at address 0 and the device's own block at its address into an
// erased flash, then powers the bridge on.
BridgeState WithProgram(BridgeState state, std::span<const std::uint8_t> image) {
  const ChipFlashLayout layout = FlashLayoutOf(state.chip);
  // Copies at most program_length bytes, cutting off a longer image. With an empty image nothing
  // is copied and the flash stays as the preset left it.
  const std::size_t program = std::min<std::size_t>(image.size(), layout.program_length);
  std::copy_n(image.begin(), program, state.flash.begin());
  // The configuration block comes from DeviceConfigurationBlock and not from the image, so every
  // preset carries the enclosure's own serial and names.
  state = WithOwnConfigurationBlock(std::move(state));
  // Powers on last, so the bridge starts from the finished flash.
  PowerOn(state);
  return state;
}

}  // namespace

ChipFlashLayout FlashLayoutOf(BridgeChip chip) {
  // Only KTB704 gets the SATA layout with sector erase. Every other chip gets the NVMe layout with
  // block erase.
  if (chip == BridgeChip::kKtb704) {
    return {ImageKind::kSataFirmware, kSataProgramLength, kSataProgramLength,
            kKtb704ConfigurationBlockAddress, kSectorErase};
  }
  return {ImageKind::kNvmeFirmware, kNvmeProgramLength, kNvmeLoaderSize,
          kKtb716ConfigurationBlockAddress, kBlockErase};
}

std::array<std::uint8_t, 4> ReportedFirmwareVersion(std::span<const std::uint8_t> program) {
  std::array<std::uint8_t, 4> reported = {0, 2, 0, 0};
  const auto field = VersionField(program);
  if (!field) return reported;
  if (KindOfImage(program) == ImageKind::kNvmeFirmware) {
    reported[2] = (*field)[2];
    reported[3] = (*field)[3];
    return reported;
  }
  for (const SataReport& report : kSataReports) {
    if (report.version_field == *field) {
      reported[2] = report.reported[0];
      reported[3] = report.reported[1];
    }
  }
  return reported;
}

BridgeState Ktb716WithImage(std::string_view image_name) {
  return Ktb716WithImage(CarriedSample(image_name));
}

BridgeState Ktb716WithImage(std::span<const std::uint8_t> image) {
  return WithProgram(Ktb716State(), image);
}

BridgeState Ktb704WithImage(std::string_view image_name) {
  return Ktb704WithImage(CarriedSample(image_name));
}

BridgeState Ktb704WithImage(std::span<const std::uint8_t> image) {
  return WithProgram(Ktb704State(), image);
}

// No program is copied, only the configuration block, before power-on.
BridgeState Ktb716InLoaderMode() { return WithProgram(Ktb716State(), {}); }

BridgeState Ktb704InLoaderMode() { return WithProgram(Ktb704State(), {}); }

// Takes the first SATA sample and sets its version field to "0102", which kSataReports maps to
// 0.2.1.3. It also changes the seed, so the code bytes differ as well.
std::vector<std::uint8_t> BuildOlderSataImage() {
  const auto samples = SampleImages();
  const auto carried = std::find_if(samples.begin(), samples.end(), [](const SampleImage& sample) {
    return sample.kind == ImageKind::kSataFirmware;
  });
  if (carried == samples.end()) SetUpError("no sample image of kind", "KTB704 firmware");
  SampleImage older = *carried;
  older.version_field = {'0', '1', '0', '2'};
  older.seed ^= 0x0102u;  // another build: other code bytes as well
  return BuildSampleImage(older);
}

BridgeState WithOwnConfigurationBlock(BridgeState state) {
  const std::uint32_t address = FlashLayoutOf(state.chip).configuration_block_address;
  const auto block = DeviceConfigurationBlock(state.chip);
  // When the flash is too short to hold the block, it is skipped silently.
  if (state.flash.size() >= address + block.size()) {
    std::copy(block.begin(), block.end(), state.flash.begin() + address);
  }
  return state;
}

std::array<std::uint8_t, kConfigurationBlockSize> DeviceConfigurationBlock(BridgeChip chip) {
  const ChipFlashLayout layout = FlashLayoutOf(chip);
  const std::vector<std::uint8_t> image = CarriedSample(
      chip == BridgeChip::kKtb704 ? std::string_view("KTB704_FW") : "KTB716_V234_01_00_01");
  std::array<std::uint8_t, kConfigurationBlockSize> block{};
  // The block is taken from the sample image right after its program part, so the sample must
  // reach at least program_length plus the block size.
  std::copy_n(image.begin() + layout.program_length, block.size(), block.begin());
  // The serial number this enclosure was given at manufacture, in place of the image's default.
  const std::string_view serial =
      chip == BridgeChip::kKtb704 ? "CV704SIM00000001" : "CV716SIM00000001";
  // The serial starts two bytes past kConfigSerialOffset; those first two bytes stay as the image
  // had them.
  std::copy(serial.begin(), serial.end(), block.begin() + kConfigSerialOffset + 2);
  // And the INQUIRY names that the enclosure answers with (the preset's), as a bridge keeps them.
  const BridgeState preset = chip == BridgeChip::kKtb704 ? Ktb704State() : Ktb716State();
  // Copies the vendor and product names together from byte 8 of the preset's INQUIRY data. This
  // needs the two fields to sit next to each other in the block as well.
  std::copy_n(preset.inquiry.begin() + 8, kConfigInquiryVendorLength + kConfigInquiryProductLength,
              block.begin() + kConfigInquiryVendorOffset);
  return block;
}

std::array<std::uint8_t, kConfigurationBlockSize> ConfigurationBlock(const BridgeState& state) {
  const std::uint32_t address = FlashLayoutOf(state.chip).configuration_block_address;
  std::array<std::uint8_t, kConfigurationBlockSize> block{};
  // Flash too short for the block gives an all-zero block rather than an error.
  if (state.flash.size() < address + block.size()) return block;
  std::copy_n(state.flash.begin() + address, block.size(), block.begin());
  return block;
}

}  // namespace corvane::sim
