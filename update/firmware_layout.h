#pragma once

// The layout of the bridge firmware images, shared by the image loaders, the sample image
// generator (tools/make_sample_firmware.cpp), the simulated bridge and the tests. Nothing here
// touches a device or a resource; everything is pure and works on spans of image bytes.
//
// An image is a first header sector (0 to 511), a second header sector (512 to 1023), the code
// region (1024 up to the program length E) and, in the two firmware kinds, a 512-byte configuration
// block from E to the end. The code region ends with a 20-byte trailer (version field at E - 20).
//
// End values. The bridge refuses to run an image whose end values do not match its bytes. Ours
// (the sample images', and what the simulated bridge checks) are, each stored most significant
// byte first:
//   first header, firmware kinds: 508..511 = Crc32(bytes 0..507)
//   first header, loader:         504..511 = Crc32(bytes 0..503), then ByteSum32(bytes 0..503)
//   second header, all kinds:    1020..1023 = Crc32(bytes 512..1019)
//   code region, all kinds:      E-8..E-1 = Crc32(bytes 1024..E-9), then ByteSum32(the same bytes)
// The firmware kinds copy the last four bytes of the code region into the second header (524 in
// the KTB716 firmware, 520 in the KTB704 firmware), so the second header is sealed after the code
// region. The configuration block is the device's own identity and is covered by no end value.
// Real images from the bridge's maker carry the maker's end values, which these checks do not
// know: they are meant for the sample images and the simulated bridge.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace corvane {

enum class ImageKind {
  kSataFirmware,  // "KTB704_FW": firmware of the USB-to-SATA bridge KTB704 (family 19)
  kNvmeFirmware,  // "KTB716_V234_01_00_01" and "KTB716_FW": firmware of the KTB716 (family 22)
  kNvmeLoader,    // "KTB716_ROM_MFG": the KTB716's manufacturing loader, run from RAM
};

struct ImageLayout {
  std::uint32_t image_size;      // the whole image, configuration block included
  std::uint32_t program_length;  // E: what is programmed and compared
  std::uint8_t usb_product_id_high;
  std::uint8_t usb_product_id_low;
  std::array<std::uint8_t, 4> header_tag;  // first header bytes 6 to 9
  std::uint32_t first_header_end_offset;   // where the first header's end value starts
  // The first four bytes of the configuration block: USB vendor and product identifiers, least
  // significant byte first (the KTB704's block names product 0x0704, its header 0x0705). All zero
  // for the loader, which has no block.
  std::array<std::uint8_t, 4> configuration_usb_ids;
};

inline constexpr std::uint32_t kSectorSize = 512;
inline constexpr std::uint32_t kSecondHeaderOffset = 512;
inline constexpr std::uint32_t kCodeRegionOffset = 1024;
inline constexpr std::uint32_t kConfigurationBlockSize = 512;
// The bridge's SPI NOR flash programs at most one page at a time: a write cut short by a power cut
// ends at a page boundary.
inline constexpr std::uint32_t kFlashPageSize = 256;

inline constexpr std::uint32_t kSataFirmwareSize = 50688;
inline constexpr std::uint32_t kSataProgramLength = 0xC400;  // 50176
inline constexpr std::uint32_t kNvmeFirmwareSize = 67072;
inline constexpr std::uint32_t kNvmeProgramLength = 0x10400;  // 65 pieces of 1024
inline constexpr std::uint32_t kNvmeLoaderSize = 0x10000;     // 65536, all of it code

inline constexpr std::uint8_t kUsbVendorIdHigh = 0x15;
inline constexpr std::uint8_t kUsbVendorIdLow = 0x2D;

// First header sector.
inline constexpr std::uint32_t kHeaderMakerTextOffset = 10;
inline constexpr std::uint32_t kHeaderMakerTextLength = 14;
inline constexpr std::uint32_t kHeaderVersionOffset = 25;

// The version field of each carried image (first header bytes 25 to 28). It also tells the two
// KTB716 firmware images apart, which share everything else the layout fixes.
inline constexpr std::array<std::uint8_t, 4> kSataFirmwareVersion = {'0', '1', '0', '3'};
inline constexpr std::array<std::uint8_t, 4> kNvmeFirmwareVersion = {0x00, 0x00, 0x01, 0x02};
inline constexpr std::array<std::uint8_t, 4> kOlderNvmeFirmwareVersion = {0x00, 0x00, 0x00, 0x08};
inline constexpr std::array<std::uint8_t, 4> kNvmeLoaderVersion = {'0', '3', '3', '4'};

// Second header sector (firmware kinds).
inline constexpr std::array<std::uint8_t, 4> kSecondHeaderMarker = {0x5A, 0xC3, 0x69, 0xE1};
inline constexpr std::uint32_t kNvmeSecondHeaderVersionOffset = 520;
inline constexpr std::uint32_t kNvmeSecondHeaderTrailerCopyOffset = 524;
inline constexpr std::uint32_t kSataSecondHeaderTrailerCopyOffset = 520;
inline constexpr std::uint32_t kSecondHeaderEndOffset = 1020;

// Code region trailer, counted back from the program length E.
inline constexpr std::uint32_t kTrailerSize = 20;
inline constexpr std::uint32_t kTrailerVersionBack = 20;  // E - 20
inline constexpr std::uint32_t kTrailerMarkerBack = 16;   // E - 16 (KTB704: 55 AA AA 55)
inline constexpr std::uint32_t kTrailerModelBack = 12;    // E - 12 (KTB704: model and revision)
inline constexpr std::uint32_t kTrailerEndBack = 8;       // E - 8: the code region's end values
inline constexpr std::array<std::uint8_t, 4> kSataTrailerMarker = {0x55, 0xAA, 0xAA, 0x55};

// A bridge running a KTB716 image reports the character at code address 0x12 as its revision.
inline constexpr std::uint32_t kRevisionCharacterOffset = kCodeRegionOffset + 0x12;  // 1042

// Configuration block offsets, from the block's start.
inline constexpr std::uint32_t kConfigManufacturerOffset = 12;
inline constexpr std::uint32_t kConfigProductOffset = 48;
inline constexpr std::uint32_t kConfigSerialOffset = 84;
inline constexpr std::uint32_t kConfigSerialLength = 16;
inline constexpr std::uint32_t kConfigInquiryVendorOffset = 200;
inline constexpr std::uint32_t kConfigInquiryVendorLength = 8;
inline constexpr std::uint32_t kConfigInquiryProductOffset = 208;
inline constexpr std::uint32_t kConfigInquiryProductLength = 16;
inline constexpr std::uint8_t kStringDescriptorType = 0x03;

ImageLayout LayoutOf(ImageKind kind);

// The kind an image announces in its first header (bytes 0 to 9), or nothing when the header is
// none of the three. Only the first 10 bytes are read.
std::optional<ImageKind> KindOfImage(std::span<const std::uint8_t> image);

// CRC-32 as used by zlib and Ethernet (reflected polynomial 0xEDB88320, initial and final value
// 0xFFFFFFFF).
std::uint32_t Crc32(std::span<const std::uint8_t> bytes);
// The sum of all bytes, modulo 2^32.
std::uint32_t ByteSum32(std::span<const std::uint8_t> bytes);

// Writes every end value of an image of `kind` and the copy of the code region's last four bytes
// into the second header, from the image's other bytes. False (and nothing written) when the span
// is shorter than the kind's image size.
bool SealImage(std::span<std::uint8_t> image, ImageKind kind);

// What a check found; the first fault in image order is reported.
enum class ImageCheck {
  kValid,
  kTooShort,               // fewer bytes than the part that is checked
  kWrongSize,              // a whole image whose size is not its kind's
  kUnknownHeader,          // bytes 0 to 9 name no image kind, or the wrong one
  kBadFirstHeader,         // fixed bytes, version field, zero fill or end value
  kBadSecondHeader,        // marker, copies, zero fill or end value
  kBadCodeRegion,          // trailer or end values
  kBadConfigurationBlock,  // USB identifiers at its start
};

// Checks what a bridge runs: the first program-length bytes of a firmware image (a longer span is
// allowed; what follows is not looked at). The kind comes from the first header.
ImageCheck CheckFirmwareProgram(std::span<const std::uint8_t> program);
// Checks a whole firmware image as carried: exactly its kind's size, a valid program and a
// configuration block that begins with the USB identifiers, least significant byte first.
ImageCheck CheckFirmwareImage(std::span<const std::uint8_t> image);
// Checks a manufacturing loader: exactly 65536 bytes with a valid header and code region.
ImageCheck CheckManufacturingLoader(std::span<const std::uint8_t> image);

inline bool IsValidFirmwareProgram(std::span<const std::uint8_t> program) {
  return CheckFirmwareProgram(program) == ImageCheck::kValid;
}
inline bool IsValidFirmwareImage(std::span<const std::uint8_t> image) {
  return CheckFirmwareImage(image) == ImageCheck::kValid;
}
inline bool IsValidManufacturingLoader(std::span<const std::uint8_t> image) {
  return CheckManufacturingLoader(image) == ImageCheck::kValid;
}

// The version field of the first header (bytes 25 to 28); nothing when the span is too short.
std::optional<std::array<std::uint8_t, 4>> VersionField(std::span<const std::uint8_t> image);

}  // namespace corvane
