/*
 * Recognises, checks and seals bridge images in memory, using the offsets in firmware_layout.h.
 * KindOfImage names an image by its first ten bytes, built from each kind's LayoutOf. CheckProgram
 * then checks the first header, second header and code region in that order and reports the first
 * failure. SealImage writes the code region's end values before the second header, because the
 * second header copies their last four bytes. Every multi-byte value is stored most significant
 * byte first.
 */
#include "update/firmware_layout.h"

#include <zlib.h>

#include <algorithm>
#include <cstddef>

namespace corvane {
namespace {

using Bytes = std::span<const std::uint8_t>;

// First header bytes 6 to 9: this tag for both firmware kinds, the next for the loader.
constexpr std::array<std::uint8_t, 4> kFirmwareHeaderTag = {0x03, 0x03, 0x05, 0x05};
constexpr std::array<std::uint8_t, 4> kLoaderHeaderTag = {0x04, 0x04, 0x06, 0x06};

// offset + 3 must lie inside the span. 0x12345678 is written as 12 34 56 78.
void PutBigEndian32(std::span<std::uint8_t> bytes, std::uint32_t offset, std::uint32_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value >> 24);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 16);
  bytes[offset + 2] = static_cast<std::uint8_t>(value >> 8);
  bytes[offset + 3] = static_cast<std::uint8_t>(value);
}

std::uint32_t GetBigEndian32(Bytes bytes, std::uint32_t offset) {
  return static_cast<std::uint32_t>(bytes[offset]) << 24 |
         static_cast<std::uint32_t>(bytes[offset + 1]) << 16 |
         static_cast<std::uint32_t>(bytes[offset + 2]) << 8 |
         static_cast<std::uint32_t>(bytes[offset + 3]);
}

bool AllZero(Bytes bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

bool Equal(Bytes a, Bytes b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

// Bytes [begin, end) of an image.
Bytes Range(Bytes image, std::uint32_t begin, std::uint32_t end) {
  // Needs begin <= end <= size. Range(image, 1024, E - 8) covers the code bytes that the code
  // region's end values seal.
  return image.subspan(begin, end - begin);
}

// Decides whether the first header carries a byte sum (loader only) and whether the second header
// holds more than zero fill (firmware only).
bool IsFirmware(ImageKind kind) { return kind != ImageKind::kNvmeLoader; }

// Where the second header holds a copy of the code region's last four bytes.
std::uint32_t TrailerCopyOffset(ImageKind kind) {
  return kind == ImageKind::kSataFirmware ? kSataSecondHeaderTrailerCopyOffset
                                          : kNvmeSecondHeaderTrailerCopyOffset;
}

// The end values that seal [begin, end): its CRC-32 and, when eight bytes are kept, its byte sum.
void PutEndValues(std::span<std::uint8_t> image, std::uint32_t begin, std::uint32_t end,
                  bool with_sum) {
  // For the loader, first_header_end_offset is 504: the CRC goes at 504..507 and the sum at
  // 508..511. For the firmware kinds only the CRC goes in, at 508..511.
  const Bytes covered = Range(image, begin, end);
  PutBigEndian32(image, end, Crc32(covered));
  if (with_sum) PutBigEndian32(image, end + 4, ByteSum32(covered));
}

bool EndValuesMatch(Bytes image, std::uint32_t begin, std::uint32_t end, bool with_sum) {
  const Bytes covered = Range(image, begin, end);
  if (GetBigEndian32(image, end) != Crc32(covered)) return false;
  return !with_sum || GetBigEndian32(image, end + 4) == ByteSum32(covered);
}

bool FirstHeaderIsValid(Bytes image, ImageKind kind, const ImageLayout& layout) {
  // Bytes 10 to 23 must be printable ASCII.
  const Bytes maker = image.subspan(kHeaderMakerTextOffset, kHeaderMakerTextLength);
  if (!std::all_of(maker.begin(), maker.end(),
                   [](std::uint8_t c) { return c >= 0x20 && c < 0x7F; }))
    return false;
  if (image[24] != 0x01) return false;
  const std::uint32_t version_end = kHeaderVersionOffset + 4;
  const std::uint32_t e = layout.program_length;
  // The version at 25..28 must equal the trailer's copy at E - 20. For the loader, E is 65536, so
  // the copy lies at 65516..65519.
  if (!Equal(Range(image, kHeaderVersionOffset, version_end),
             Range(image, e - kTrailerVersionBack, e - kTrailerVersionBack + 4)))
    return false;
  // The bytes from 29 up to the end value must be zero.
  if (!AllZero(Range(image, version_end, layout.first_header_end_offset))) return false;
  return EndValuesMatch(image, 0, layout.first_header_end_offset, !IsFirmware(kind));
}

bool SecondHeaderIsValid(Bytes image, ImageKind kind, const ImageLayout& layout) {
  // The loader's second header must be zero from 512 to 1019.
  std::uint32_t zero_from = kSecondHeaderOffset;
  if (IsFirmware(kind)) {
    if (!Equal(image.subspan(kSecondHeaderOffset, 4), kSecondHeaderMarker)) return false;
    // Only the KTB716 firmware repeats the version field, at 520..523.
    if (kind == ImageKind::kNvmeFirmware && !Equal(image.subspan(kNvmeSecondHeaderVersionOffset, 4),
                                                   image.subspan(kHeaderVersionOffset, 4)))
      return false;
    const std::uint32_t copy = TrailerCopyOffset(kind);
    // For the KTB716 firmware (E = 66560), 524..527 must equal bytes 66556..66559, the low bytes
    // of the code region's byte sum.
    if (!Equal(image.subspan(copy, 4), image.subspan(layout.program_length - 4, 4))) return false;
    // Bytes 516 to 519 are zero in both kinds; the KTB704 has nothing behind its copy.
    if (!AllZero(Range(image, kSecondHeaderOffset + 4, kSecondHeaderOffset + 8))) return false;
    // Zero fill starts at 524 for the KTB704 and at 528 for the KTB716.
    zero_from = copy + 4;
  }
  if (!AllZero(Range(image, zero_from, kSecondHeaderEndOffset))) return false;
  return EndValuesMatch(image, kSecondHeaderOffset, kSecondHeaderEndOffset, false);
}

bool CodeRegionIsValid(Bytes image, ImageKind kind, const ImageLayout& layout) {
  const std::uint32_t e = layout.program_length;
  // The marker lies at E - 16 and the model at E - 12, both four bytes.
  const Bytes marker = image.subspan(e - kTrailerMarkerBack, 4);
  const Bytes model = image.subspan(e - kTrailerModelBack, 4);
  if (kind == ImageKind::kSataFirmware) {
    if (!Equal(marker, kSataTrailerMarker)) return false;
    if (!std::all_of(model.begin(), model.end(),
                     [](std::uint8_t c) { return c >= '0' && c <= '9'; }))
      return false;
  } else if (!AllZero(marker) || !AllZero(model)) {
    return false;
  }
  // For the KTB704 (E = 50176), this covers 1024..50167, with the CRC at 50168 and the sum at
  // 50172.
  return EndValuesMatch(image, kCodeRegionOffset, e - kTrailerEndBack, true);
}

// The checks common to what a bridge runs: header sectors and code region of a known kind.
ImageCheck CheckProgram(Bytes image, ImageKind expected_kind, bool any_firmware) {
  // At least 1024 bytes are needed, so that both header sectors can be read before the layout is
  // known.
  if (image.size() < kCodeRegionOffset) return ImageCheck::kTooShort;
  const std::optional<ImageKind> kind = KindOfImage(image);
  if (!kind) return ImageCheck::kUnknownHeader;
  // With any_firmware set, either firmware kind passes and expected_kind is ignored. Otherwise the
  // kind must match exactly.
  if (any_firmware ? !IsFirmware(*kind) : *kind != expected_kind) {
    return ImageCheck::kUnknownHeader;
  }
  const ImageLayout layout = LayoutOf(*kind);
  // The program length is only known once the kind is known, hence a second size check.
  if (image.size() < layout.program_length) return ImageCheck::kTooShort;
  if (!FirstHeaderIsValid(image, *kind, layout)) return ImageCheck::kBadFirstHeader;
  if (!SecondHeaderIsValid(image, *kind, layout)) return ImageCheck::kBadSecondHeader;
  if (!CodeRegionIsValid(image, *kind, layout)) return ImageCheck::kBadCodeRegion;
  return ImageCheck::kValid;
}

}  // namespace

ImageLayout LayoutOf(ImageKind kind) {
  switch (kind) {
    case ImageKind::kSataFirmware:
      return {kSataFirmwareSize,
              kSataProgramLength,
              0x07,
              0x05,
              kFirmwareHeaderTag,
              kSectorSize - 4,
              {kUsbVendorIdLow, kUsbVendorIdHigh, 0x04, 0x07}};
    case ImageKind::kNvmeFirmware:
      return {kNvmeFirmwareSize,
              kNvmeProgramLength,
              0x07,
              0x16,
              kFirmwareHeaderTag,
              kSectorSize - 4,
              {kUsbVendorIdLow, kUsbVendorIdHigh, 0x16, 0x07}};
    case ImageKind::kNvmeLoader:
      break;
  }
  // The loader, and any value outside the enum, falls through to this layout. Its configuration
  // identifiers are all zero.
  return {kNvmeLoaderSize, kNvmeLoaderSize, 0x07, 0x16, kLoaderHeaderTag, kSectorSize - 8, {}};
}

std::optional<ImageKind> KindOfImage(std::span<const std::uint8_t> image) {
  if (image.size() < 10) return std::nullopt;
  // The three headers differ in product identifier or tag, so at most one can match and the order
  // does not matter.
  for (const ImageKind kind :
       {ImageKind::kSataFirmware, ImageKind::kNvmeFirmware, ImageKind::kNvmeLoader}) {
    const ImageLayout layout = LayoutOf(kind);
    // For the KTB716 firmware this reads 01 00 15 2D 07 16 03 03 05 05. The vendor identifier is
    // stored most significant byte first, unlike in the configuration block.
    const std::array<std::uint8_t, 10> header = {0x01,
                                                 0x00,
                                                 kUsbVendorIdHigh,
                                                 kUsbVendorIdLow,
                                                 layout.usb_product_id_high,
                                                 layout.usb_product_id_low,
                                                 layout.header_tag[0],
                                                 layout.header_tag[1],
                                                 layout.header_tag[2],
                                                 layout.header_tag[3]};
    if (Equal(image.first(10), header)) return kind;
  }
  return std::nullopt;
}

std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
  // zlib's value has 32 bits, whatever the width of its unsigned long.
  return static_cast<std::uint32_t>(crc32_z(0, bytes.data(), bytes.size()));
}

std::uint32_t ByteSum32(std::span<const std::uint8_t> bytes) {
  // By pointer: an image is checked before every update, and span iterators are slow in
  // unoptimised builds.
  std::uint32_t sum = 0;
  const std::uint8_t* byte = bytes.data();
  // The sum wraps modulo 2^32.
  for (const std::uint8_t* end = byte + bytes.size(); byte != end; ++byte) sum += *byte;
  return sum;
}

bool SealImage(std::span<std::uint8_t> image, ImageKind kind) {
  const ImageLayout layout = LayoutOf(kind);
  // A short span returns before anything is written. Extra bytes past image_size are left alone.
  if (image.size() < layout.image_size) return false;
  const std::uint32_t e = layout.program_length;
  PutEndValues(image, kCodeRegionOffset, e - kTrailerEndBack, true);
  if (IsFirmware(kind)) {
    // Copies E - 4..E - 1, which is the byte sum just written, so this must follow the code
    // region's seal.
    std::copy_n(image.begin() + (e - 4), 4, image.begin() + TrailerCopyOffset(kind));
  }
  PutEndValues(image, kSecondHeaderOffset, kSecondHeaderEndOffset, false);
  // The first header's values cover only bytes 0..507 (or 0..503), so they do not depend on the
  // other two seals.
  PutEndValues(image, 0, layout.first_header_end_offset, !IsFirmware(kind));
  return true;
}

ImageCheck CheckFirmwareProgram(std::span<const std::uint8_t> program) {
  return CheckProgram(program, ImageKind::kNvmeFirmware, true);
}

ImageCheck CheckFirmwareImage(std::span<const std::uint8_t> image) {
  const ImageCheck program = CheckFirmwareProgram(image);
  if (program != ImageCheck::kValid) return program;
  // The dereference holds because a valid program has a kind.
  const ImageLayout layout = LayoutOf(*KindOfImage(image));
  // The KTB716 firmware needs exactly 67072 bytes: 66560 of program and a 512-byte block.
  if (image.size() != layout.image_size) return ImageCheck::kWrongSize;
  // The block starts at E. For the KTB716 it must begin 2D 15 16 07.
  if (!Equal(image.subspan(layout.program_length, 4), layout.configuration_usb_ids)) {
    return ImageCheck::kBadConfigurationBlock;
  }
  return ImageCheck::kValid;
}

ImageCheck CheckManufacturingLoader(std::span<const std::uint8_t> image) {
  // Longer spans fail here. Shorter ones fail in CheckProgram as kTooShort, because the loader's
  // program length is 65536.
  if (image.size() > kNvmeLoaderSize) return ImageCheck::kWrongSize;
  return CheckProgram(image, ImageKind::kNvmeLoader, false);
}

std::optional<std::array<std::uint8_t, 4>> VersionField(std::span<const std::uint8_t> image) {
  // The field needs 29 bytes.
  if (image.size() < kHeaderVersionOffset + 4) return std::nullopt;
  std::array<std::uint8_t, 4> field{};
  std::copy_n(image.begin() + kHeaderVersionOffset, 4, field.begin());
  return field;
}

}  // namespace corvane
