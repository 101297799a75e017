#include "update/sample_firmware.h"

#include <cstddef>

namespace corvane {
namespace {

// "Example" stands for the chip maker's name, which the real images carry.
constexpr SampleImage kSamples[] = {
    {"KTB704_FW", ImageKind::kSataFirmware, kSataFirmwareVersion, 0x70400103u, "Example KTB704",
     "7051", "LUMA SATA SSD"},
    {"KTB716_V234_01_00_01", ImageKind::kNvmeFirmware, kNvmeFirmwareVersion, 0x71600102u,
     "Example KTB716", "", "LUMA SSD"},
    {"KTB716_FW", ImageKind::kNvmeFirmware, kOlderNvmeFirmwareVersion, 0x71600008u,
     "Example KTB716", "", "LUMA SSD"},
    {"KTB716_ROM_MFG", ImageKind::kNvmeLoader, kNvmeLoaderVersion, 0x71603340u, "Example KTB716",
     "", ""},
};

// Text longer than its slot is cut to it.
void PutText(std::vector<std::uint8_t>& image, std::uint32_t offset, std::string_view text,
             std::size_t slot) {
  for (std::size_t i = 0; i < text.size() && i < slot; ++i) {
    image[offset + i] = static_cast<std::uint8_t>(text[i]);
  }
}

void PutBlankPadded(std::vector<std::uint8_t>& image, std::uint32_t offset, std::string_view text,
                    std::uint32_t width) {
  for (std::uint32_t i = 0; i < width; ++i) {
    image[offset + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : std::uint8_t{' '};
  }
}

// A USB string descriptor as the bridge keeps it: length byte, type 0x03, then the ASCII text.
// The manufacturer and product descriptors have 36 bytes each before the next one starts.
void PutStringDescriptor(std::vector<std::uint8_t>& image, std::uint32_t offset,
                         std::string_view text) {
  constexpr std::size_t kMaxText = 34;
  text = text.substr(0, kMaxText);
  image[offset] = static_cast<std::uint8_t>(2 + text.size());
  image[offset + 1] = kStringDescriptorType;
  PutText(image, offset + 2, text, kMaxText);
}

void PutVersion(std::vector<std::uint8_t>& image, std::uint32_t offset,
                const std::array<std::uint8_t, 4>& version) {
  for (std::uint32_t i = 0; i < 4; ++i) image[offset + i] = version[i];
}

}  // namespace

std::span<const SampleImage> SampleImages() { return kSamples; }

std::vector<std::uint8_t> BuildSampleImage(const SampleImage& sample) {
  const ImageLayout layout = LayoutOf(sample.kind);
  const std::uint32_t e = layout.program_length;
  std::vector<std::uint8_t> image(layout.image_size, 0);

  // First header sector.
  image[0] = 0x01;
  image[1] = 0x00;
  image[2] = kUsbVendorIdHigh;
  image[3] = kUsbVendorIdLow;
  image[4] = layout.usb_product_id_high;
  image[5] = layout.usb_product_id_low;
  for (std::uint32_t i = 0; i < 4; ++i) image[6 + i] = layout.header_tag[i];
  PutBlankPadded(image, kHeaderMakerTextOffset, sample.maker_text, kHeaderMakerTextLength);
  image[24] = 0x01;
  PutVersion(image, kHeaderVersionOffset, sample.version_field);

  // Second header sector; the trailer copy and the end values come with SealImage.
  if (sample.kind != ImageKind::kNvmeLoader) {
    for (std::uint32_t i = 0; i < 4; ++i) image[kSecondHeaderOffset + i] = kSecondHeaderMarker[i];
  }
  if (sample.kind == ImageKind::kNvmeFirmware) {
    PutVersion(image, kNvmeSecondHeaderVersionOffset, sample.version_field);
  }

  // Code region: deterministic noise (xorshift32), so that any changed byte shows in its end
  // values, with the few bytes a bridge reads from it by address.
  std::uint32_t state = sample.seed;
  for (std::uint32_t offset = kCodeRegionOffset; offset < e - kTrailerSize; ++offset) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    image[offset] = static_cast<std::uint8_t>(state >> 24);
  }
  if (sample.kind != ImageKind::kSataFirmware) image[kRevisionCharacterOffset] = '1';
  PutVersion(image, e - kTrailerVersionBack, sample.version_field);
  if (sample.kind == ImageKind::kSataFirmware) {
    for (std::uint32_t i = 0; i < 4; ++i) image[e - kTrailerMarkerBack + i] = kSataTrailerMarker[i];
    PutText(image, e - kTrailerModelBack, sample.model_and_revision, 4);
  }

  // Configuration block: the device's USB identity.
  if (sample.kind != ImageKind::kNvmeLoader) {
    for (std::uint32_t i = 0; i < 4; ++i) image[e + i] = layout.configuration_usb_ids[i];
    PutStringDescriptor(image, e + kConfigManufacturerOffset, "Corvane");
    PutStringDescriptor(image, e + kConfigProductOffset, sample.product);
    PutStringDescriptor(image, e + kConfigSerialOffset, "SAMPLE0000000001");
    PutBlankPadded(image, e + kConfigInquiryVendorOffset, "Corvane", kConfigInquiryVendorLength);
    PutBlankPadded(image, e + kConfigInquiryProductOffset, sample.product,
                   kConfigInquiryProductLength);
  }

  SealImage(image, sample.kind);
  return image;
}

std::vector<std::uint8_t> BuildSampleImage(std::string_view resource_name) {
  for (const SampleImage& sample : kSamples) {
    if (sample.resource_name == resource_name) return BuildSampleImage(sample);
  }
  return {};
}

FirmwareImages SampleFirmwareImages() {
  return FirmwareImages{BuildSampleImage(kSataFirmwareName), BuildSampleImage(kNvmeFirmwareName),
                        BuildSampleImage(kNvmeLoaderName), true};
}

}  // namespace corvane
