/*
 * Checks a carried image against what its layout fixes. CheckImageLayout first compares the size
 * with the layout's image size, then walks the fields that FieldsOf builds for the expected image,
 * in image order, and returns the first fault that FieldFault words, with the source in front.
 * Each field carries one rule: exact bytes, zero fill, a copy of four other bytes, or ASCII
 * digits. Where and Hex turn offsets and bytes into the message text. CheckCarriedImage adds the
 * end-value check for a sample, and PartOf names the part that check found wrong.
 */
#include "update/image_check.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "update/firmware_images.h"

namespace corvane {
namespace {

using Bytes = std::span<const std::uint8_t>;

// The table that ExpectedImages returns and ExpectedImageFor searches by name; two entries share
// the NVMe firmware kind and differ only in name and version field.
constexpr ExpectedImage kExpectedImages[] = {
    {kSataFirmwareName, ImageKind::kSataFirmware, kSataFirmwareVersion},
    {kNvmeFirmwareName, ImageKind::kNvmeFirmware, kNvmeFirmwareVersion},
    {kOlderNvmeFirmwareName, ImageKind::kNvmeFirmware, kOlderNvmeFirmwareVersion},
    {kNvmeLoaderName, ImageKind::kNvmeLoader, kNvmeLoaderVersion},
};

// One past the header's version field: the first header's zero fill starts here and runs to the
// layout's first header end.
constexpr std::uint32_t kVersionFieldEnd = kHeaderVersionOffset + 4;

// What a field must hold.
enum class Rule {
  kExact,   // the bytes given
  kZero,    // zero throughout
  kCopy,    // the same bytes as the four at `copied_from`
  kDigits,  // ASCII digits
};

struct Field {
  std::string_view name;
  std::uint32_t offset;
  std::uint32_t length;
  Rule rule;
  // Only the first `length` bytes are compared, so a two-byte field given {0x01, 0x00} leaves the
  // other two entries unused.
  std::array<std::uint8_t, 4> exact = {};  // kExact: the first `length` bytes
  std::uint32_t copied_from = 0;           // kCopy
};

Field Exact(std::string_view name, std::uint32_t offset, std::uint32_t length,
            std::array<std::uint8_t, 4> bytes) {
  // `bytes` fills `exact`, and `copied_from` keeps its default of 0.
  return {name, offset, length, Rule::kExact, bytes};
}

Field Zero(std::string_view name, std::uint32_t begin, std::uint32_t end) {
  // Takes a half-open range: begin 10 and end 14 give length 4, which covers bytes 10 to 13.
  return {name, begin, end - begin, Rule::kZero};
}

// The second header's copy of the last four bytes of the code region, which ends at `e`.
Field CopyOfCodeEnd(std::uint32_t offset, std::uint32_t e) {
  // `copied_from` is e - 4, so the second header must repeat the four bytes that sit right before
  // the configuration block at e.
  return {"second header's copy of the code region's last four bytes",
          offset,
          4,
          Rule::kCopy,
          {},
          e - 4};
}

// Every field the layout fixes for an image of `expected`, in image order. The maker and model text
// (bytes 10 to 23), the code and the end values are the maker's and are not looked at.
std::vector<Field> FieldsOf(const ExpectedImage& expected) {
  // program_length (e) is where the code region ends and the configuration block starts; every
  // trailer field is placed back from it.
  const ImageLayout layout = LayoutOf(expected.kind);
  const std::uint32_t e = layout.program_length;
  const std::array<std::uint8_t, 4>& version = expected.version_field;
  // These fields hold for every kind, in offset order; the kind-specific ones are appended after
  // them.
  std::vector<Field> fields = {
      Exact("header", 0, 2, {0x01, 0x00}),
      Exact("USB vendor identifier", 2, 2, {kUsbVendorIdHigh, kUsbVendorIdLow}),
      Exact("USB product identifier", 4, 2,
            {layout.usb_product_id_high, layout.usb_product_id_low}),
      Exact("kind", 6, 4, layout.header_tag),
      Exact("header", 24, 1, {0x01}),
      Exact("version field", kHeaderVersionOffset, 4, version),
      Zero("zero fill", kVersionFieldEnd, layout.first_header_end_offset),
  };
  const auto add = [&fields](Field field) { fields.push_back(field); };
  switch (expected.kind) {
    case ImageKind::kNvmeFirmware: {
      add(Exact("second header's marker", kSecondHeaderOffset, 4, kSecondHeaderMarker));
      add(Zero("second header's zero fill", kSecondHeaderOffset + 4,
               kNvmeSecondHeaderVersionOffset));
      add(Exact("second header's version field", kNvmeSecondHeaderVersionOffset, 4, version));
      add(CopyOfCodeEnd(kNvmeSecondHeaderTrailerCopyOffset, e));
      add(Zero("second header's zero fill", kNvmeSecondHeaderTrailerCopyOffset + 4,
               kSecondHeaderEndOffset));
      add(Exact("trailer's version field", e - kTrailerVersionBack, 4, version));
      add(Zero("trailer's zero fill", e - kTrailerMarkerBack, e - kTrailerEndBack));
      break;
    }
    case ImageKind::kSataFirmware: {
      add(Exact("second header's marker", kSecondHeaderOffset, 4, kSecondHeaderMarker));
      add(Zero("second header's zero fill", kSecondHeaderOffset + 4,
               kSataSecondHeaderTrailerCopyOffset));
      add(CopyOfCodeEnd(kSataSecondHeaderTrailerCopyOffset, e));
      add(Zero("second header's zero fill", kSataSecondHeaderTrailerCopyOffset + 4,
               kSecondHeaderEndOffset));
      add(Exact("trailer's version field", e - kTrailerVersionBack, 4, version));
      add(Exact("trailer's marker", e - kTrailerMarkerBack, 4, kSataTrailerMarker));
      add(Field{"trailer's model characters", e - kTrailerModelBack, 4, Rule::kDigits});
      break;
    }
    case ImageKind::kNvmeLoader: {
      add(Zero("second header's zero fill", kSecondHeaderOffset, kSecondHeaderEndOffset));
      add(Exact("trailer's version field", e - kTrailerVersionBack, 4, version));
      add(Zero("trailer's zero fill", e - kTrailerMarkerBack, e - kTrailerEndBack));
      break;
    }
  }
  // The loader carries no configuration block, so only firmware images have their four USB
  // identifier bytes at e checked.
  if (expected.kind != ImageKind::kNvmeLoader) {
    add(Exact("configuration block's USB identifiers", e, 4, layout.configuration_usb_ids));
  }
  return fields;
}

// Writes each byte as two upper-case hex digits, with spaces between, so {0x00, 0x1A} becomes "00
// 1A"; `digits` has room for two digits and the terminator.
std::string Hex(Bytes bytes) {
  std::string text;
  for (const std::uint8_t b : bytes) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02X", b);
    if (!text.empty()) text += ' ';
    text += digits;
  }
  return text;
}

// "byte 24", "bytes 0 and 1", "bytes 25 to 28".
std::string Where(std::uint32_t offset, std::uint32_t length) {
  const std::string first = std::to_string(offset);
  const std::string last = std::to_string(offset + length - 1);
  if (length == 1) return "byte " + first;
  if (length == 2) return "bytes " + first + " and " + last;
  return "bytes " + first + " to " + last;
}

// What is wrong with `field` in `image`, as "<field> is <found>, must be <required>"; nothing when
// it holds what it must.
std::optional<std::string> FieldFault(Bytes image, const Field& field) {
  // Called only after CheckImageLayout has matched the image's size to the layout's image size.
  const Bytes found = image.subspan(field.offset, field.length);
  const std::string named =
      std::string(field.name) + " (" + Where(field.offset, field.length) + ")";
  switch (field.rule) {
    case Rule::kExact: {
      const Bytes required = Bytes(field.exact).first(field.length);
      if (std::ranges::equal(found, required)) return std::nullopt;
      return named + " is " + Hex(found) + ", must be " + Hex(required);
    }
    case Rule::kZero: {
      // Only the first nonzero byte is reported, at its offset in the image: a field at offset 29
      // whose third byte is 0x5A gives "byte 31 in the ... is 5A, must be 00".
      const auto nonzero = std::ranges::find_if(found, [](std::uint8_t b) { return b != 0; });
      if (nonzero == found.end()) return std::nullopt;
      const auto at = field.offset + static_cast<std::uint32_t>(nonzero - found.begin());
      return "byte " + std::to_string(at) + " in the " + named + " is " + Hex(Bytes(&*nonzero, 1)) +
             ", must be 00";
    }
    case Rule::kCopy: {
      // The required value is whatever the image itself holds at `copied_from`, so the field fails
      // only when the two places disagree.
      const Bytes original = image.subspan(field.copied_from, field.length);
      if (std::ranges::equal(found, original)) return std::nullopt;
      return named + " is " + Hex(found) + ", must be " + Hex(original) + " as at " +
             Where(field.copied_from, field.length);
    }
    case Rule::kDigits:
      // Every byte must lie between '0' and '9'; one letter or one zero byte fails the field.
      if (std::ranges::all_of(found, [](std::uint8_t c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
      }
      return named + " is " + Hex(found) + ", must be ASCII digits";
  }
  // Reached only for a rule value outside the four enumerators.
  return std::nullopt;
}

// The part that a sample check found wrong, as its message names it.
std::string PartOf(ImageCheck check, const ImageLayout& layout) {
  switch (check) {
    case ImageCheck::kBadFirstHeader:
      // The first header is taken as every byte from 0 up to the second header's offset.
      return "first header (" + Where(0, kSecondHeaderOffset) + ")";
    case ImageCheck::kBadSecondHeader:
      return "second header (" +
             Where(kSecondHeaderOffset, kCodeRegionOffset - kSecondHeaderOffset) + ")";
    case ImageCheck::kBadCodeRegion:
      return "code region (" + Where(kCodeRegionOffset, layout.program_length - kCodeRegionOffset) +
             ")";
    // kValid and any other finding fall back to naming the layout as a whole.
    default:
      return "layout";
  }
}

}  // namespace

std::span<const ExpectedImage> ExpectedImages() { return kExpectedImages; }

// A linear search that returns the first entry whose name matches exactly.
const ExpectedImage* ExpectedImageFor(std::string_view resource_name) {
  for (const ExpectedImage& expected : kExpectedImages) {
    if (expected.resource_name == resource_name) return &expected;
  }
  return nullptr;
}

std::optional<std::string> CheckImageLayout(std::span<const std::uint8_t> image,
                                            const ExpectedImage& expected,
                                            std::string_view source) {
  const std::string prefix = std::string(source) + ": ";
  const std::uint32_t size = LayoutOf(expected.kind).image_size;
  // The size is checked first, so a wrong size is reported on its own, before any field is looked
  // at.
  if (image.size() != size) {
    return prefix + "size is " + std::to_string(image.size()) + " bytes, must be " +
           std::to_string(size) + " bytes";
  }
  for (const Field& field : FieldsOf(expected)) {
    // The check stops at the first faulty field; later faults go unreported until that one is
    // mended.
    if (std::optional<std::string> fault = FieldFault(image, field)) return prefix + *fault;
  }
  return std::nullopt;
}

std::optional<std::string> CheckCarriedImage(std::span<const std::uint8_t> image,
                                             const ExpectedImage& expected, bool sample,
                                             std::string_view source) {
  if (std::optional<std::string> fault = CheckImageLayout(image, expected, source)) return fault;
  // A real image that passes the layout check is accepted without any end-value check.
  if (!sample) return std::nullopt;
  // The loader goes through CheckManufacturingLoader and firmware through CheckFirmwareImage; a
  // result other than kValid becomes a message naming the failed part.
  const ImageCheck check = expected.kind == ImageKind::kNvmeLoader ? CheckManufacturingLoader(image)
                                                                   : CheckFirmwareImage(image);
  if (check == ImageCheck::kValid) return std::nullopt;
  return std::string(source) + ": " + PartOf(check, LayoutOf(expected.kind)) +
         " fails the sample images' check of their end values";
}

}  // namespace corvane
