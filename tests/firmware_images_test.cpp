/*
 * Checks the loaders that copy carried firmware resources into a caller's buffer, the bundle of
 * carried images handed to the update, resource lookup by name and type, and the byte layout of
 * each carried image. The loader tests prefill every destination with kUntouched. They then
 * compare the copied prefix against the resource that FindFirmwareResource returns, so writing too
 * much, too little or from the wrong offset shows up as changed or differing bytes. Parameterized
 * suites cover whole-image loads, partial loads with offsets and lengths, and per-image header
 * fields. The layout tests read fixed offsets through Bytes, which copies a slice so that gtest
 * can print both sides of a failed comparison.
 */
#include "update/firmware_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "case_name.h"
#include "update/firmware_layout.h"
#include "update/firmware_resources.h"
#include "update/sample_firmware_guard.h"

namespace corvane::firmware_images_test {
namespace {

// Fill value for destination buffers before a load. Any byte the loader was not meant to write
// must still hold this value afterwards.
constexpr std::uint8_t kUntouched = 0xEE;

using Loader = std::uint32_t (*)(std::span<std::uint8_t>, std::uint32_t, std::uint32_t);

// Looks up a carried resource by name and type. A missing one yields an empty span, so the
// callers' size assertions fail instead of the tests indexing into nothing.
std::span<const std::uint8_t> Resource(std::string_view name, std::string_view type) {
  const std::optional<ResourceBytes> resource = FindFirmwareResource(name, type);
  if (!resource) return {};
  return {resource->data, resource->size};
}

// Shorthand for the two firmware images the loaders copy, looked up the same way the tests compare
// against them.
std::span<const std::uint8_t> NvmeFirmware() { return Resource(kNvmeFirmwareName, kFirmwareType); }
std::span<const std::uint8_t> SataFirmware() { return Resource(kSataFirmwareName, kFirmwareType); }

// Copies `count` bytes from `offset` into a vector so that EXPECT_EQ can print both sides.
// std::span::subspan requires offset + count to lie within the image, and each caller asserts the
// image size before calling this.
std::vector<std::uint8_t> Bytes(std::span<const std::uint8_t> image, std::size_t offset,
                                std::size_t count) {
  const auto part = image.subspan(offset, count);
  return {part.begin(), part.end()};
}

// Also true for an empty span, since std::all_of holds on an empty range; that covers a tail of
// length zero.
bool AllUntouched(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == kUntouched; });
}

// --- The loaders' contract -------------------------------------------------------------------

struct WholeImageCase {
  // Names the instantiated test, through PrintTo and the name generator.
  const char* label;
  // The loader under test, called as (destination, offset, length).
  Loader load;
  std::string_view name;
  std::string_view type;
  // Byte count of the whole resource; a whole-image load must also return this value.
  std::uint32_t size;
};

// Lets gtest print a failing parameter by its label rather than as raw bytes.
void PrintTo(const WholeImageCase& c, std::ostream* os) { *os << c.label; }

class WholeImage : public ::testing::TestWithParam<WholeImageCase> {};

TEST_P(WholeImage, OffsetAndLengthZeroCopiesEverythingAndReturnsTheSize) {
  const WholeImageCase& c = GetParam();
  // The destination is 64 bytes longer than the image, so a loader that wrote past the resource's
  // end would change bytes the test can see.
  std::vector<std::uint8_t> destination(c.size + 64, kUntouched);

  // Offset 0 with length 0 asks for the whole image, and the loader answers with the image size.
  EXPECT_EQ(c.load(destination, 0, 0), c.size);

  const std::span<const std::uint8_t> resource = Resource(c.name, c.type);
  // Asserted before std::equal, so the comparison reads only `c.size` bytes of a destination that
  // holds `c.size + 64`.
  ASSERT_EQ(resource.size(), c.size);
  EXPECT_TRUE(std::equal(resource.begin(), resource.end(), destination.begin()));
  // The 64 bytes after the image must all still be untouched.
  EXPECT_TRUE(AllUntouched(std::span(destination).subspan(c.size)));
}

TEST_P(WholeImage, DestinationOneByteTooSmallIsRefusedUntouched) {
  const WholeImageCase& c = GetParam();
  // Exactly one byte short of the image.
  std::vector<std::uint8_t> destination(c.size - 1, kUntouched);

  // A return of 0 means the load was refused.
  EXPECT_EQ(c.load(destination, 0, 0), 0u);
  // A refusal must not leave a partial copy behind.
  EXPECT_TRUE(AllUntouched(destination));
}

// Each firmware image is its program length plus a 512-byte configuration block (67072 = 0x10400 +
// 512 and 50688 = 50176 + 512), as the layout tests below confirm. The loader has no block and is
// 65536 bytes.
INSTANTIATE_TEST_SUITE_P(Loaders, WholeImage,
                         ::testing::Values(WholeImageCase{"Nvme", LoadNvmeFirmware,
                                                          kNvmeFirmwareName, kFirmwareType, 67072},
                                           WholeImageCase{"Sata", LoadSataFirmware,
                                                          kSataFirmwareName, kFirmwareType, 50688},
                                           WholeImageCase{"Loader", LoadNvmeLoader, kNvmeLoaderName,
                                                          kLoaderType, 65536}),
                         [](const auto& test) { return std::string(test.param.label); });

struct PartCase {
  const char* label;
  // Position in the resource where the copy starts; destination byte 0 receives resource byte
  // `offset`.
  std::uint32_t offset;
  // 0 asks for everything from the offset to the end, as LengthZeroIsTheRest shows.
  std::uint32_t length;
  std::uint32_t expected_count;  // bytes copied from the offset on
};

void PrintTo(const PartCase& c, std::ostream* os) { *os << c.label; }

class NvmePart : public ::testing::TestWithParam<PartCase> {};

TEST_P(NvmePart, CopiesTheCountFromTheOffsetAndReturnsTheFullSize) {
  const PartCase& c = GetParam();
  // The destination holds the whole image, so every expected count fits and no case is refused for
  // lack of room.
  std::vector<std::uint8_t> destination(kNvmeFirmwareSize, kUntouched);

  // Whatever part is copied, the return value is the full image size and not the count copied.
  EXPECT_EQ(LoadNvmeFirmware(destination, c.offset, c.length), kNvmeFirmwareSize);

  EXPECT_EQ(Bytes(destination, 0, c.expected_count),
            Bytes(NvmeFirmware(), c.offset, c.expected_count));
  // Bytes after the copied count stay untouched. For OffsetAtTheEnd the count is 0, so the whole
  // destination must be untouched.
  EXPECT_TRUE(AllUntouched(std::span(destination).subspan(c.expected_count)));
}

// Worked cases: 67000 + 512 passes the 67072-byte end, so only 67072 − 67000 = 72 bytes come.
// 66560 + 512 lands exactly on 67072. 0xFFFFFC01 is 2^32 − 1023, so 1024 plus it wraps to 1 in 32
// bits, yet the expected copy is the 66048 bytes to the end. Offset 67072 equals the size and
// copies nothing.
INSTANTIATE_TEST_SUITE_P(
    Loaders, NvmePart,
    ::testing::Values(
        PartCase{"Middle", 1024, 512, 512},
        // A request past the end is cut at the end.
        PartCase{"CutAtTheEnd", 67000, 512, 72}, PartCase{"LengthZeroIsTheRest", 67000, 0, 72},
        PartCase{"EndingExactlyAtTheEnd", 66560, 512, 512},
        // offset + length wraps past 2^32 to a small number; it is still a request past the end.
        PartCase{"WrappingLengthIsCut", 1024, 0xFFFFFC01u, 67072 - 1024},
        PartCase{"OffsetAtTheEndCopiesNothing", 67072, 16, 0}),
    [](const auto& test) { return std::string(test.param.label); });

// One byte past the end is refused with 0. An offset equal to the size, by contrast, succeeds with
// nothing copied.
TEST(LoadNvmeFirmware, OffsetBeyondTheSizeIsRefusedUntouched) {
  std::vector<std::uint8_t> destination(kNvmeFirmwareSize, kUntouched);

  EXPECT_EQ(LoadNvmeFirmware(destination, kNvmeFirmwareSize + 1, 0), 0u);
  // The largest offset with length 4 is refused too. Its offset + length wraps to 3, and that must
  // not make it look like an early part of the image.
  EXPECT_EQ(LoadNvmeFirmware(destination, 0xFFFFFFFFu, 4), 0u);
  EXPECT_TRUE(AllUntouched(destination));
}

TEST(LoadNvmeFirmware, PartThatFitsASmallDestinationIsCopied) {
  // Only 512 bytes, far smaller than the image. The destination must hold the requested part, not
  // the whole image. The braces zero-fill it.
  std::array<std::uint8_t, 512> destination{};

  // Even with a small destination, the return value is the full image size.
  EXPECT_EQ(LoadNvmeFirmware(destination, 1024, 512), kNvmeFirmwareSize);
  EXPECT_EQ(Bytes(destination, 0, 512), Bytes(NvmeFirmware(), 1024, 512));
}

TEST(LoadSataLoader, NeitherVariantIsCarriedAndNothingIsWritten) {
  // Variants 0, 1 and 7 all get the same answer: no SATA loader is carried, so each returns 0.
  for (const int variant : {0, 1, 7}) {
    // Sized to the SATA program length, so room in the destination is not what makes the loader
    // refuse.
    std::vector<std::uint8_t> destination(kSataProgramLength, kUntouched);
    EXPECT_EQ(LoadSataLoader(destination, 0, 0, variant), 0u) << "variant " << variant;
    EXPECT_TRUE(AllUntouched(destination)) << "variant " << variant;
  }
}

// What the front ends hand the update: every carried image whole, flagged as samples exactly when
// the build carries samples.
TEST(LoadCarriedFirmwareImages, HoldsEachCarriedImageWhole) {
  // The bundle the front ends hand to the update.
  const FirmwareImages images = LoadCarriedFirmwareImages();
  // Turns a resource span into a vector, so that it compares directly with the bundle's vectors.
  const auto bytes = [](std::span<const std::uint8_t> image) {
    return std::vector<std::uint8_t>(image.begin(), image.end());
  };
  EXPECT_EQ(images.sata_firmware, bytes(SataFirmware()));
  EXPECT_EQ(images.nvme_firmware, bytes(NvmeFirmware()));
  EXPECT_EQ(images.nvme_loader, bytes(Resource(kNvmeLoaderName, kLoaderType)));
  // Ties the bundle to the same size constant that the NvmePart cases use for their buffers.
  EXPECT_EQ(images.nvme_firmware.size(), kNvmeFirmwareSize);
  // The bundle's sample flag follows the build's own FirmwareIsSample.
  EXPECT_EQ(images.samples, FirmwareIsSample());
}

TEST(FindFirmwareResource, NamesAndTypesMustBothMatch) {
  // Found only under its own type "FW".
  EXPECT_TRUE(FindFirmwareResource("KTB716_FW", "FW"));
  EXPECT_FALSE(FindFirmwareResource("KTB716_FW", "MFG"));
  // This name is carried under "MFG" (the CarriedImage cases find it there), so asking for it
  // under "FW" misses.
  EXPECT_FALSE(FindFirmwareResource("KTB716_ROM_MFG", "FW"));
  // Neither of these names is carried under "FW".
  EXPECT_FALSE(FindFirmwareResource("KTB705_ROM0_MFG", "FW"));
  EXPECT_FALSE(FindFirmwareResource("KTB703_ROM0_MFG", "FW"));
}

// --- The carried images' layout ----------------------------------------------------------------
// These hold for the bridge maker's images as well as for the samples.

TEST(NvmeFirmwareLayout, MarkerVersionFieldsTrailerCopyAndUsbIdentifiers) {
  const auto image = NvmeFirmware();
  // Asserted first, so every fixed offset read below, up to 0x10403, lies inside the image.
  ASSERT_EQ(image.size(), kNvmeFirmwareSize);
  // The version as the first header stores it. Three more places must repeat it.
  const std::vector<std::uint8_t> version = {0x00, 0x00, 0x01, 0x02};

  // Four marker bytes open the second header at offset 512.
  EXPECT_EQ(Bytes(image, 512, 4), (std::vector<std::uint8_t>{0x5A, 0xC3, 0x69, 0xE1}));
  // Version in the first header, bytes 25..28.
  EXPECT_EQ(Bytes(image, 25, 4), version);
  // The same version again at 520..523, inside the second header.
  EXPECT_EQ(Bytes(image, 520, 4), version);
  // And once more at 0x10400 − 20 = 66540, 20 bytes before the program's end.
  EXPECT_EQ(Bytes(image, 0x10400 - 20, 4), version);
  // Bytes 524..527 of the second header copy the program's last four bytes, 0x103FC..0x103FF.
  EXPECT_EQ(Bytes(image, 524, 4), Bytes(image, 0x103FC, 4));
  // First four bytes of the configuration block, which starts right at the program length 0x10400.
  EXPECT_EQ(Bytes(image, 0x10400, 4), (std::vector<std::uint8_t>{0x2D, 0x15, 0x16, 0x07}));
}

TEST(SataFirmwareLayout, TrailerMarkerCopyAndUsbIdentifiers) {
  const auto image = SataFirmware();
  // Asserted so that every offset read below, up to 50179, lies inside the image.
  ASSERT_EQ(image.size(), kSataFirmwareSize);

  EXPECT_EQ(Bytes(image, 512, 4), (std::vector<std::uint8_t>{0x5A, 0xC3, 0x69, 0xE1}));
  // The SATA image stores its version as four ASCII digits rather than binary bytes.
  EXPECT_EQ(Bytes(image, 25, 4), (std::vector<std::uint8_t>{'0', '1', '0', '3'}));
  // Offset 50160 is 16 bytes before the program length 50176.
  EXPECT_EQ(Bytes(image, 50160, 4), (std::vector<std::uint8_t>{0x55, 0xAA, 0xAA, 0x55}));
  // The SATA second header keeps its copy at 520, where the NVMe image keeps the version. It must
  // equal 50172..50175, the program's last four bytes.
  EXPECT_EQ(Bytes(image, 520, 4), Bytes(image, 50172, 4));
  // The block starts at 50176. Its first four bytes differ from the NVMe block's only in the third
  // byte.
  EXPECT_EQ(Bytes(image, 50176, 4), (std::vector<std::uint8_t>{0x2D, 0x15, 0x04, 0x07}));
}

struct HeaderCase {
  std::string_view name;
  std::string_view type;
  std::uint32_t size;
  // Where the program ends; the trailer version sits 20 bytes before it. For the loader this
  // equals the size, since the loader has no configuration block.
  std::uint32_t program_length;
  // Bytes 0..9 of the image, compared exactly.
  std::array<std::uint8_t, 10> first_bytes;
  std::array<std::uint8_t, 4> version;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class CarriedImage : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(CarriedImage, FirstHeaderAndTrailerVersion) {
  const HeaderCase& c = GetParam();
  const auto image = Resource(c.name, c.type);
  // The size is asserted before indexing, because the reads go up to program_length − 17.
  ASSERT_EQ(image.size(), c.size);
  const std::vector<std::uint8_t> version(c.version.begin(), c.version.end());

  EXPECT_EQ(Bytes(image, 0, 10),
            std::vector<std::uint8_t>(c.first_bytes.begin(), c.first_bytes.end()));
  // Bytes 10..23 must be printable ASCII, 0x20 to 0x7E.
  for (std::size_t i = 10; i < 24; ++i) {
    EXPECT_TRUE(image[i] >= 0x20 && image[i] < 0x7F) << "maker and model text byte " << i;
  }
  // Byte 24 is 0x01 in all four images.
  EXPECT_EQ(image[24], 0x01);
  EXPECT_EQ(Bytes(image, 25, 4), version);
  // The trailer repeats the version 20 bytes before the program's end: at 50156 for KTB704_FW, at
  // 66540 for both KTB716 firmware images, and at 65516 for the loader.
  EXPECT_EQ(Bytes(image, c.program_length - 20, 4), version);
}

// The first bytes differ between the two families at byte 5 (0x05 against 0x16), and between
// firmware and loader at bytes 6..9. The two KTB716 firmware images share their first bytes and
// differ only in the version.
INSTANTIATE_TEST_SUITE_P(
    Images, CarriedImage,
    ::testing::Values(HeaderCase{"KTB704_FW",
                                 "FW",
                                 50688,
                                 50176,
                                 {0x01, 0x00, 0x15, 0x2D, 0x07, 0x05, 0x03, 0x03, 0x05, 0x05},
                                 {'0', '1', '0', '3'}},
                      HeaderCase{"KTB716_V234_01_00_01",
                                 "FW",
                                 67072,
                                 0x10400,
                                 {0x01, 0x00, 0x15, 0x2D, 0x07, 0x16, 0x03, 0x03, 0x05, 0x05},
                                 {0x00, 0x00, 0x01, 0x02}},
                      HeaderCase{"KTB716_FW",
                                 "FW",
                                 67072,
                                 0x10400,
                                 {0x01, 0x00, 0x15, 0x2D, 0x07, 0x16, 0x03, 0x03, 0x05, 0x05},
                                 {0x00, 0x00, 0x00, 0x08}},
                      HeaderCase{"KTB716_ROM_MFG",
                                 "MFG",
                                 65536,
                                 65536,
                                 {0x01, 0x00, 0x15, 0x2D, 0x07, 0x16, 0x04, 0x04, 0x06, 0x06},
                                 {'0', '3', '3', '4'}}),
    CaseName);

// Offset 1042 is the code region's start, 1024, plus 0x12.
TEST(CarriedImages, Ktb716ImagesHoldRevisionOneAtCodeAddress0x12) {
  for (const auto& [name, type] : {std::pair{kNvmeFirmwareName, kFirmwareType},
                                   std::pair{kOlderNvmeFirmwareName, kFirmwareType},
                                   std::pair{kNvmeLoaderName, kLoaderType}}) {
    const auto image = Resource(name, type);
    // Guards the index read on the next line.
    ASSERT_GT(image.size(), 1042u) << name;
    // The character '1', not the byte value 1.
    EXPECT_EQ(image[1042], '1') << name;
  }
}

TEST(CarriedImages, TheTwoKtb716FirmwareImagesDiffer) {
  const auto newer = NvmeFirmware();
  const auto older = Resource(kOlderNvmeFirmwareName, kFirmwareType);
  // Equal sizes are asserted first because three-iterator std::equal reads as many bytes from
  // `older` as `newer` holds.
  ASSERT_EQ(newer.size(), older.size());
  // The images must differ in at least one byte; their versions at 25..28 already differ.
  EXPECT_FALSE(std::equal(newer.begin(), newer.end(), older.begin()));
}

// A string descriptor as the configuration block keeps it: length byte (2 + text), type 0x03, text.
void ExpectStringDescriptor(std::span<const std::uint8_t> block, std::size_t offset,
                            std::size_t exact_text_length = 0) {
  // The length byte counts itself and the type byte, so a 16-byte text gives a length of 18.
  const std::uint8_t length = block[offset];
  // Requires at least one text byte. An ASSERT failing in this void helper returns from the helper
  // only, and the caller goes on to the next descriptor.
  ASSERT_GE(length, 3) << "descriptor at " << offset;
  // Zero means any text length is accepted.
  if (exact_text_length != 0) {
    EXPECT_EQ(length, 2 + exact_text_length) << "descriptor at " << offset;
  }
  EXPECT_EQ(block[offset + 1], 0x03) << "descriptor at " << offset;
  // The text runs from offset + 2 up to offset + length − 1.
  for (std::size_t i = offset + 2; i < offset + length; ++i) {
    EXPECT_TRUE(block[i] >= 0x20 && block[i] < 0x7F) << "descriptor text byte " << i;
  }
}

// Requires `count` printable ASCII bytes starting at `offset`.
void ExpectPrintable(std::span<const std::uint8_t> block, std::size_t offset, std::size_t count) {
  for (std::size_t i = offset; i < offset + count; ++i) {
    EXPECT_TRUE(block[i] >= 0x20 && block[i] < 0x7F) << "identification byte " << i;
  }
}

TEST(CarriedImages, ConfigurationBlocksHoldTheUsbIdentity) {
  struct BlockCase {
    std::string_view name;
    std::uint32_t program_length;
    // First four bytes expected at the start of the configuration block.
    std::vector<std::uint8_t> usb_ids;
  };
  for (const BlockCase& c :
       {BlockCase{kSataFirmwareName, 50176, {0x2D, 0x15, 0x04, 0x07}},
        BlockCase{kNvmeFirmwareName, 0x10400, {0x2D, 0x15, 0x16, 0x07}},
        BlockCase{kOlderNvmeFirmwareName, 0x10400, {0x2D, 0x15, 0x16, 0x07}}}) {
    // Adds the image's name to every failure raised in this iteration.
    SCOPED_TRACE(std::string(c.name));
    const auto image = Resource(c.name, kFirmwareType);
    // The whole image must be the program plus a 512-byte configuration block.
    ASSERT_EQ(image.size(), c.program_length + 512);
    // Block byte 0 is image byte `program_length`.
    const auto block = image.subspan(c.program_length);

    EXPECT_EQ(Bytes(block, 0, 4), c.usb_ids);
    // String descriptors sit at block offsets 12, 48 and 84. Only the one at 84 has a fixed text
    // length, 16 bytes.
    ExpectStringDescriptor(block, 12);
    ExpectStringDescriptor(block, 48);
    ExpectStringDescriptor(block, 84, 16);
    // Two more identification fields, at 200..207 and 208..223, must be printable text.
    ExpectPrintable(block, 200, 8);
    ExpectPrintable(block, 208, 16);
  }
}

}  // namespace
}  // namespace corvane::firmware_images_test
