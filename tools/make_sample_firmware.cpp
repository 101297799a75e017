// Writes the four sample firmware images that a build carries when it is given no real images:
// "KTB704_FW.bin", "KTB716_V234_01_00_01.bin", "KTB716_FW.bin" and "KTB716_ROM_MFG.bin", in the
// directory named by its one argument. The images have the real images' layout (headers, markers,
// version fields, trailers, configuration block) around a code region of pseudo-random bytes, and
// are sealed with our own end values (update/firmware_layout.h), which the simulated bridge checks
// before it runs an image. They run on nothing else: the tool never sends them to a real bridge.
//
// The output is the same on every run and every host. The program is built for the build host,
// also in a cross build, and uses only the standard library and update/firmware_layout.cpp.

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "update/firmware_layout.h"

namespace {

using corvane::ImageKind;

struct SampleImage {
  const char* resource_name;
  ImageKind kind;
  std::array<std::uint8_t, 4> version_field;
  std::uint32_t seed;           // of the code region's fill; each image its own
  std::string_view maker_text;  // 14 characters: a maker's name, a space and the chip's model
  std::string_view model_and_revision;  // KTB704 trailer: three model digits and a revision digit
  std::string_view product;             // USB product string and INQUIRY product identification
};

// "Example" stands for the chip maker's name, which the real images carry.
constexpr SampleImage kSamples[] = {
    {"KTB704_FW",
     ImageKind::kSataFirmware,
     {'0', '1', '0', '3'},
     0x70400103u,
     "Example KTB704",
     "7051",
     "LUMA SATA SSD"},
    {"KTB716_V234_01_00_01",
     ImageKind::kNvmeFirmware,
     {0x00, 0x00, 0x01, 0x02},
     0x71600102u,
     "Example KTB716",
     "",
     "LUMA SSD"},
    {"KTB716_FW",
     ImageKind::kNvmeFirmware,
     {0x00, 0x00, 0x00, 0x08},
     0x71600008u,
     "Example KTB716",
     "",
     "LUMA SSD"},
    {"KTB716_ROM_MFG",
     ImageKind::kNvmeLoader,
     {'0', '3', '3', '4'},
     0x71603340u,
     "Example KTB716",
     "",
     ""},
};

void PutText(std::vector<std::uint8_t>& image, std::uint32_t offset, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    image[offset + i] = static_cast<std::uint8_t>(text[i]);
}

void PutBlankPadded(std::vector<std::uint8_t>& image, std::uint32_t offset, std::string_view text,
                    std::uint32_t width) {
  for (std::uint32_t i = 0; i < width; ++i) {
    image[offset + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : std::uint8_t{' '};
  }
}

// A USB string descriptor as the bridge keeps it: length byte, type 0x03, then the ASCII text.
void PutStringDescriptor(std::vector<std::uint8_t>& image, std::uint32_t offset,
                         std::string_view text) {
  image[offset] = static_cast<std::uint8_t>(2 + text.size());
  image[offset + 1] = corvane::kStringDescriptorType;
  PutText(image, offset + 2, text);
}

void PutVersion(std::vector<std::uint8_t>& image, std::uint32_t offset,
                const std::array<std::uint8_t, 4>& version) {
  for (std::uint32_t i = 0; i < 4; ++i) image[offset + i] = version[i];
}

std::vector<std::uint8_t> BuildImage(const SampleImage& sample) {
  using namespace corvane;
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
    PutText(image, e - kTrailerModelBack, sample.model_and_revision);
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

bool IsValid(const SampleImage& sample, std::span<const std::uint8_t> image) {
  return sample.kind == ImageKind::kNvmeLoader ? corvane::IsValidManufacturingLoader(image)
                                               : corvane::IsValidFirmwareImage(image);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample_firmware OUTPUT_DIRECTORY\n");
    return 2;
  }
  const std::string directory = argv[1];
  for (const SampleImage& sample : kSamples) {
    const std::vector<std::uint8_t> image = BuildImage(sample);
    if (!IsValid(sample, image)) {
      std::fprintf(stderr, "make_sample_firmware: %s fails its own layout check\n",
                   sample.resource_name);
      return 1;
    }
    const std::string path = directory + "/" + sample.resource_name + ".bin";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(image.size()));
    out.close();
    if (!out) {
      std::fprintf(stderr, "make_sample_firmware: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
