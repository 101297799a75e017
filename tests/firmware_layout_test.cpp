/*
 * Tests the image layout checks: the CRC-32 and byte-sum helpers, the whole-image, program and
 * loader checks, kind and version extraction, and sealing. Most tests use images freshly built by
 * the sample generator, so the checks are exercised whatever images the build carries. Only the
 * fixture that compares carried images to samples skips in a build with real images. A
 * parameterized table flips one bit at a chosen offset in each image kind and names the part of
 * the layout the check must report. For code-region cases before the trailer it then reseals the
 * image, showing that only the end values guard those bytes. A seeded pseudo-random sweep adds 200
 * more single-bit changes across the code region.
 */
#include "update/firmware_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "update/firmware_images.h"
#include "update/firmware_resources.h"
#include "update/sample_firmware.h"
#include "update/sample_firmware_guard.h"

namespace corvane::firmware_layout_test {
namespace {

// Copies a carried resource. A missing one gives an empty vector, which the checks then receive as
// an empty span.
std::vector<std::uint8_t> Copy(std::string_view name, std::string_view type) {
  const std::optional<ResourceBytes> resource = FindFirmwareResource(name, type);
  if (!resource) return {};
  return {resource->data, resource->data + resource->size};
}

// The checks are exercised on freshly built samples, so they run whatever images the build carries.
std::vector<std::uint8_t> NvmeImage() { return BuildSampleImage(kNvmeFirmwareName); }
// Fresh samples of the SATA firmware and the loader, built by name like the NVMe one above.
std::vector<std::uint8_t> SataImage() { return BuildSampleImage(kSataFirmwareName); }
std::vector<std::uint8_t> LoaderImage() { return BuildSampleImage(kNvmeLoaderName); }

// Our end values are only in the sample images; the bridge maker's carry the maker's own.
class CarriedSampleImages : public ::testing::Test {
 protected:
  // Skipping in SetUp keeps every test of this fixture from running its body on a build that
  // carries real images.
  void SetUp() override {
    if (!FirmwareIsSample()) GTEST_SKIP() << "this build carries real firmware images";
  }
};

// 0xCBF43926 is the well-known check value of the common CRC-32 over the nine ASCII digits, so
// Crc32 must compute that standard CRC.
TEST(Crc32, MatchesTheStandardCheckValue) {
  const std::string_view text = "123456789";
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  EXPECT_EQ(Crc32(bytes), 0xCBF43926u);
  // An empty input gives 0.
  EXPECT_EQ(Crc32({}), 0u);
}

TEST(ByteSum32, AddsEveryByte) {
  // 65536 bytes of 0xFF sum to 0xFF0000, which fits in 32 bits with room to spare.
  const std::vector<std::uint8_t> bytes(0x10000, 0xFF);
  EXPECT_EQ(ByteSum32(bytes), 0x10000u * 0xFFu);
}

TEST_F(CarriedSampleImages, EveryCarriedImagePassesItsCheck) {
  // Each firmware image goes through the whole-image check; the loader goes through its own check.
  EXPECT_EQ(CheckFirmwareImage(Copy(kNvmeFirmwareName, kFirmwareType)), ImageCheck::kValid);
  EXPECT_EQ(CheckFirmwareImage(Copy(kOlderNvmeFirmwareName, kFirmwareType)), ImageCheck::kValid);
  EXPECT_EQ(CheckFirmwareImage(Copy(kSataFirmwareName, kFirmwareType)), ImageCheck::kValid);
  EXPECT_EQ(CheckManufacturingLoader(Copy(kNvmeLoaderName, kLoaderType)), ImageCheck::kValid);
}

// The embedding carries each generated file byte for byte.
TEST_F(CarriedSampleImages, AreTheGeneratedImagesUnchanged) {
  // Every sample the generator knows. The loader's resource is stored under the loader type, and
  // the others under the firmware type.
  for (const SampleImage& sample : SampleImages()) {
    const std::string_view type =
        sample.kind == ImageKind::kNvmeLoader ? kLoaderType : kFirmwareType;
    // The embedded bytes must equal a fresh build byte for byte.
    EXPECT_EQ(Copy(sample.resource_name, type), BuildSampleImage(sample)) << sample.resource_name;
  }
}

TEST(SampleImage, UnknownNameBuildsNothing) {
  // KTB705_ROM0_MFG is not a name the sample builder knows, so it builds an empty image.
  EXPECT_TRUE(BuildSampleImage("KTB705_ROM0_MFG").empty());
}

TEST(SampleImage, VariantWithAnotherVersionIsValidAndCarriesIt) {
  // A copy of the generator's second sample, with its version changed before it is built.
  SampleImage sample = SampleImages()[1];
  sample.version_field = {0x00, 0x00, 0x02, 0x00};
  const std::vector<std::uint8_t> image = BuildSampleImage(sample);

  // The rebuilt image still passes, even though header bytes 25..28 are guarded (see
  // NvmeHeaderVersion below), so the builder must derive the end values after placing the field.
  EXPECT_EQ(CheckFirmwareImage(image), ImageCheck::kValid);
  EXPECT_EQ(VersionField(image), sample.version_field);
}

TEST(VersionField, IsTheFirstHeadersBytes25To28) {
  // The sample NVMe firmware carries 00 00 01 02, and the older one 00 00 00 08.
  EXPECT_EQ(VersionField(NvmeImage()), (std::array<std::uint8_t, 4>{0x00, 0x00, 0x01, 0x02}));
  EXPECT_EQ(VersionField(BuildSampleImage(kOlderNvmeFirmwareName)),
            (std::array<std::uint8_t, 4>{0x00, 0x00, 0x00, 0x08}));
}

TEST(ImageChecks, KindComesFromTheFirstHeader) {
  EXPECT_EQ(KindOfImage(NvmeImage()), ImageKind::kNvmeFirmware);
  EXPECT_EQ(KindOfImage(SataImage()), ImageKind::kSataFirmware);
  EXPECT_EQ(KindOfImage(LoaderImage()), ImageKind::kNvmeLoader);
  std::vector<std::uint8_t> other = NvmeImage();
  // Byte 5 of a KTB716 header holds 0x16. Changed to 0x17, it matches no known kind.
  other[5] = 0x17;
  EXPECT_EQ(KindOfImage(other), std::nullopt);
}

TEST(ImageChecks, ProgramCheckLooksOnlyAtTheProgramLength) {
  std::vector<std::uint8_t> image = NvmeImage();
  // This byte lies inside the configuration block; the resize on the next line then drops the
  // block altogether.
  image[kNvmeProgramLength + 100] ^= 0xFF;  // inside the configuration block
  image.resize(kNvmeProgramLength);
  // A span of exactly the program length passes the program check.
  EXPECT_EQ(CheckFirmwareProgram(image), ImageCheck::kValid);

  // One byte fewer is reported as too short.
  image.pop_back();
  EXPECT_EQ(CheckFirmwareProgram(image), ImageCheck::kTooShort);
}

TEST(ImageChecks, FirmwareAndLoaderChecksRefuseEachOthersImages) {
  // The loader is refused by the firmware program check on its header.
  EXPECT_EQ(CheckFirmwareProgram(LoaderImage()), ImageCheck::kUnknownHeader);
  std::vector<std::uint8_t> firmware = NvmeImage();
  // The firmware is cut to the loader's size, so size cannot be the deciding difference and the
  // header is.
  firmware.resize(kNvmeLoaderSize);
  EXPECT_EQ(CheckManufacturingLoader(firmware), ImageCheck::kUnknownHeader);
}

TEST(ImageChecks, WholeImageMustHaveItsSizeAndUsbIdentifiers) {
  std::vector<std::uint8_t> image = SataImage();
  // One extra byte makes the whole image the wrong size.
  image.push_back(0);
  EXPECT_EQ(CheckFirmwareImage(image), ImageCheck::kWrongSize);

  image = SataImage();
  // Byte 2 of the SATA configuration block normally holds 0x04; changing it breaks the block's
  // identifiers.
  image[kSataProgramLength + 2] = 0x05;  // the header's product identifier, not the block's
  EXPECT_EQ(CheckFirmwareImage(image), ImageCheck::kBadConfigurationBlock);
}

struct CorruptionCase {
  const char* label;
  ImageKind kind;
  std::uint32_t offset;
  // What the check must answer after the bit flip.
  ImageCheck expected;
};

void PrintTo(const CorruptionCase& c, std::ostream* os) { *os << c.label; }

class OneCorruptByte : public ::testing::TestWithParam<CorruptionCase> {};

// Only the two firmware kinds return from the switch. The loader, and any value outside the
// enumeration, reaches the final return and gets the loader image.
std::vector<std::uint8_t> ImageOf(ImageKind kind) {
  switch (kind) {
    case ImageKind::kSataFirmware:
      return SataImage();
    case ImageKind::kNvmeFirmware:
      return NvmeImage();
    case ImageKind::kNvmeLoader:
      break;
  }
  return LoaderImage();
}

// Loader images go through the loader check; both firmware kinds go through the whole-image check.
ImageCheck Check(ImageKind kind, std::span<const std::uint8_t> image) {
  return kind == ImageKind::kNvmeLoader ? CheckManufacturingLoader(image)
                                        : CheckFirmwareImage(image);
}

TEST_P(OneCorruptByte, IsFoundInItsPart) {
  const CorruptionCase& c = GetParam();
  std::vector<std::uint8_t> image = ImageOf(c.kind);
  // Flips the lowest bit of one byte.
  image[c.offset] ^= 0x01;

  EXPECT_EQ(Check(c.kind, image), c.expected);

  // Resealing makes the change consistent again where only end values guard it.
  if (c.expected == ImageCheck::kBadCodeRegion && c.offset < LayoutOf(c.kind).program_length - 20) {
    // SealImage accepts a span of the image's full size.
    ASSERT_TRUE(SealImage(image, c.kind));
    // After resealing, the changed image is consistent again and passes.
    EXPECT_EQ(Check(c.kind, image), ImageCheck::kValid);
  }
}

// Shorthands for the program lengths that the table's trailer offsets count back from.
constexpr std::uint32_t kNvmeE = kNvmeProgramLength;
constexpr std::uint32_t kSataE = kSataProgramLength;

// Some parts report under another heading. A changed trailer version at E − 17 is a first-header
// fault, because it must equal the header's version. A changed NVMe sum at E − 1 is a
// second-header fault. The loader's last byte, 65535, is a code-region fault.
INSTANTIATE_TEST_SUITE_P(
    Layout, OneCorruptByte,
    ::testing::Values(
        CorruptionCase{"NvmeHeaderVid", ImageKind::kNvmeFirmware, 2, ImageCheck::kUnknownHeader},
        CorruptionCase{"NvmeMakerText", ImageKind::kNvmeFirmware, 12, ImageCheck::kBadFirstHeader},
        CorruptionCase{"NvmeHeaderVersion", ImageKind::kNvmeFirmware, 28,
                       ImageCheck::kBadFirstHeader},
        CorruptionCase{"NvmeHeaderZeroFill", ImageKind::kNvmeFirmware, 300,
                       ImageCheck::kBadFirstHeader},
        CorruptionCase{"NvmeHeaderEndValue", ImageKind::kNvmeFirmware, 511,
                       ImageCheck::kBadFirstHeader},
        CorruptionCase{"NvmeMarker", ImageKind::kNvmeFirmware, 513, ImageCheck::kBadSecondHeader},
        CorruptionCase{"NvmeSecondVersion", ImageKind::kNvmeFirmware, 523,
                       ImageCheck::kBadSecondHeader},
        CorruptionCase{"NvmeTrailerCopy", ImageKind::kNvmeFirmware, 524,
                       ImageCheck::kBadSecondHeader},
        CorruptionCase{"NvmeSecondEndValue", ImageKind::kNvmeFirmware, 1023,
                       ImageCheck::kBadSecondHeader},
        CorruptionCase{"NvmeFirstCodeByte", ImageKind::kNvmeFirmware, 1024,
                       ImageCheck::kBadCodeRegion},
        CorruptionCase{"NvmeRevisionByte", ImageKind::kNvmeFirmware, 1042,
                       ImageCheck::kBadCodeRegion},
        CorruptionCase{"NvmeMiddleCode", ImageKind::kNvmeFirmware, 0x8123,
                       ImageCheck::kBadCodeRegion},
        CorruptionCase{"NvmeLastCodeByte", ImageKind::kNvmeFirmware, kNvmeE - 21,
                       ImageCheck::kBadCodeRegion},
        CorruptionCase{"NvmeTrailerVersion", ImageKind::kNvmeFirmware, kNvmeE - 17,
                       ImageCheck::kBadFirstHeader},
        CorruptionCase{"NvmeTrailerZero", ImageKind::kNvmeFirmware, kNvmeE - 10,
                       ImageCheck::kBadCodeRegion},
        CorruptionCase{"NvmeCrc", ImageKind::kNvmeFirmware, kNvmeE - 8, ImageCheck::kBadCodeRegion},
        CorruptionCase{"NvmeSum", ImageKind::kNvmeFirmware, kNvmeE - 1,
                       ImageCheck::kBadSecondHeader},
        CorruptionCase{"SataMarker", ImageKind::kSataFirmware, 515, ImageCheck::kBadSecondHeader},
        CorruptionCase{"SataTrailerCopy", ImageKind::kSataFirmware, 523,
                       ImageCheck::kBadSecondHeader},
        CorruptionCase{"SataSecondZeroFill", ImageKind::kSataFirmware, 524,
                       ImageCheck::kBadSecondHeader},
        CorruptionCase{"SataMiddleCode", ImageKind::kSataFirmware, 0x4000,
                       ImageCheck::kBadCodeRegion},
        CorruptionCase{"SataTrailerMarker", ImageKind::kSataFirmware, kSataE - 16,
                       ImageCheck::kBadCodeRegion},
        CorruptionCase{"SataTrailerModel", ImageKind::kSataFirmware, kSataE - 12,
                       ImageCheck::kBadCodeRegion},
        CorruptionCase{"LoaderHeaderCrc", ImageKind::kNvmeLoader, 504, ImageCheck::kBadFirstHeader},
        CorruptionCase{"LoaderHeaderSum", ImageKind::kNvmeLoader, 510, ImageCheck::kBadFirstHeader},
        CorruptionCase{"LoaderSecondZeroFill", ImageKind::kNvmeLoader, 512,
                       ImageCheck::kBadSecondHeader},
        CorruptionCase{"LoaderMiddleCode", ImageKind::kNvmeLoader, 0x9000,
                       ImageCheck::kBadCodeRegion},
        CorruptionCase{"LoaderTrailerZero", ImageKind::kNvmeLoader, 65536 - 13,
                       ImageCheck::kBadCodeRegion},
        CorruptionCase{"LoaderSum", ImageKind::kNvmeLoader, 65535, ImageCheck::kBadCodeRegion}),
    [](const auto& test) { return std::string(test.param.label); });

// Every byte of the code region counts: any single changed byte, wherever it is, is found.
TEST(ImageChecks, AnyChangedCodeByteIsFound) {
  // The sample image is built once; each iteration changes its own copy.
  const std::vector<std::uint8_t> original = NvmeImage();
  // A fixed seed gives the same 200 offsets and bits on every run, so any failure reproduces.
  std::uint32_t state = 12345;
  for (int n = 0; n < 200; ++n) {
    // A 32-bit linear congruential step; unsigned arithmetic wraps modulo 2^32. The first step
    // from 12345 gives 3554416254.
    state = state * 1103515245u + 12345u;
    // Bits 8 and up pick an offset in [kCodeRegionOffset, kNvmeE); the low three bits pick the bit
    // to flip.
    const std::uint32_t offset = kCodeRegionOffset + (state >> 8) % (kNvmeE - kCodeRegionOffset);
    // The low three bits choose one of eight bits. The first state, 3554416254, ends in 6, so the
    // first flip is 0x40.
    const auto flip = static_cast<std::uint8_t>(1u << (state & 7));
    std::vector<std::uint8_t> image = original;
    image[offset] ^= flip;
    EXPECT_FALSE(IsValidFirmwareProgram(image)) << "offset " << offset;
  }
}

TEST(SealImage, RefusesASpanShorterThanTheImage) {
  // One byte short of a SATA image.
  std::vector<std::uint8_t> image(kSataFirmwareSize - 1, 0);
  EXPECT_FALSE(SealImage(image, ImageKind::kSataFirmware));
  // A refused seal writes nothing: the zeros all remain.
  EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(ImageChecks, ShortOrEmptySpansAreRefusedWithoutReadingPastThem) {
  const std::vector<std::uint8_t> empty;
  // An empty span is too short for either check.
  EXPECT_EQ(CheckFirmwareProgram(empty), ImageCheck::kTooShort);
  EXPECT_EQ(CheckManufacturingLoader(empty), ImageCheck::kTooShort);
  // And an empty span has no kind.
  EXPECT_EQ(KindOfImage(empty), std::nullopt);
  // VersionField needs 29 bytes to reach byte 28, so 28 zeros give no version.
  EXPECT_EQ(VersionField(std::vector<std::uint8_t>(28, 0)), std::nullopt);
}

}  // namespace
}  // namespace corvane::firmware_layout_test
