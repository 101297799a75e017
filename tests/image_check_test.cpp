// The layout check of carried images: what it refuses and how it says so, on generated images
// changed where a misbuilt or damaged image would differ.

#include "update/image_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "case_name.h"
#include "update/firmware_images.h"
#include "update/firmware_layout.h"
#include "update/sample_firmware.h"

namespace corvane::image_check_test {
namespace {

using Image = std::vector<std::uint8_t>;

// kNvmeE is the offset just past the NVMe code region, where its configuration block starts. The
// expected messages give the value: the region's last four bytes are 66556 to 66559 and the block
// begins at 66560, so kNvmeE is 66560.
constexpr std::uint32_t kNvmeE = kNvmeProgramLength;
// kSataE is the same point for the SATA image, 50176. The last code bytes are 50172 to 50175 and
// the configuration block starts at 50176.
constexpr std::uint32_t kSataE = kSataProgramLength;

// Looks up the layout expected for a resource name and checks the image against it. It returns
// nullopt on a pass or the error text on a refusal. An unknown name returns "no such image" rather
// than dereferencing the null entry. `sample` also turns on the end-value check, and `name` plus
// ".bin" is the file name that starts every message.
std::optional<std::string> Check(const Image& image, std::string_view name, bool sample) {
  const ExpectedImage* expected = ExpectedImageFor(name);
  if (expected == nullptr) return "no such image";
  return CheckCarriedImage(image, *expected, sample, std::string(name) + ".bin");
}

// Pins the carried images and their order to the order ExpectedImages() returns them in.
TEST(ExpectedImages, NameTheFourCarriedImages) {
  std::vector<std::string_view> names;
  // Collects only the resource names, so the comparison does not depend on any other field of
  // ExpectedImage.
  for (const ExpectedImage& expected : ExpectedImages()) names.push_back(expected.resource_name);
  EXPECT_EQ(names, (std::vector<std::string_view>{"KTB704_FW", "KTB716_V234_01_00_01", "KTB716_FW",
                                                  "KTB716_ROM_MFG"}));
  // A name that is not among the four carried images has no layout entry, and the lookup gives
  // null for it.
  EXPECT_EQ(ExpectedImageFor("KTB705_ROM0_MFG"), nullptr);
}

// Each generated sample must pass the layout check alone and with the end-value check. This shows
// that every refusal below comes from the one change each case makes.
TEST(CheckCarriedImage, PassesEverySampleWithAndWithoutOurEndValues) {
  for (const SampleImage& sample : SampleImages()) {
    const Image image = BuildSampleImage(sample);
    // The resource name is streamed into the failure output so a failing sample can be told apart
    // inside the loop.
    EXPECT_EQ(Check(image, sample.resource_name, false), std::nullopt) << sample.resource_name;
    EXPECT_EQ(Check(image, sample.resource_name, true), std::nullopt) << sample.resource_name;
  }
}

// --- Refused images -----------------------------------------------------------------------------

struct RefusedCase {
  // Used as the test name and by PrintTo, so it must be a valid gtest name: letters, digits and
  // underscores only.
  const char* label;
  std::string_view name;  // the resource the image is given as
  // Builds the image when the test runs, so each case gets a fresh copy that it alone changes.
  std::function<Image()> make;
  // The exact refusal text expected; it is compared whole, not as a substring.
  std::string message;
};

// Wraps BuildSampleImage so cases can name the sample they start from.
Image Sample(std::string_view name) { return BuildSampleImage(name); }

// The sample of `name` with `change` made to it.
std::function<Image()> Changed(std::string_view name, std::function<void(Image&)> change) {
  // `name` is captured as a string_view, so its characters must outlive the returned function.
  // Every caller here passes a string literal.
  return [name, change = std::move(change)] {
    Image image = Sample(name);
    change(image);
    return image;
  };
}

// Gives a file of the right size that is all zero. The size check therefore passes, and the
// zero-filled cases expect the first header field, bytes 0 and 1, to be the one refused.
std::function<Image()> Zeros(std::uint32_t size) {
  return [size] { return Image(size, 0); };
}

// The code region's last four bytes set to 11 22 33 44 and the second header's copy of them at
// `copy` to 11 22 33 45.
std::function<Image()> CopyDiffers(std::string_view name, std::uint32_t e, std::uint32_t copy) {
  // For NVMe, e is 66560, so the code bytes written are 66556 to 66559 and the copy is at `copy`.
  return Changed(name, [e, copy](Image& image) {
    for (std::uint32_t i = 0; i < 4; ++i) {
      // With i from 0 to 3 this writes 0x11, 0x22, 0x33 and 0x44 to both places, so the copy first
      // matches exactly.
      image[e - 4 + i] = static_cast<std::uint8_t>(0x11 * (i + 1));
      image[copy + i] = static_cast<std::uint8_t>(0x11 * (i + 1));
    }
    // Only the copy's last byte then differs, at 0x45 against 0x44. The check must compare the
    // copy against the code bytes themselves, not against fixed values.
    image[copy + 3] = 0x45;
  });
}

// Lets gtest print a failing case by its label instead of dumping the struct's bytes.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.label; }

// The fixture carries no state; each case supplies its image, name and expected message.
class RefusedImage : public ::testing::TestWithParam<RefusedCase> {};

// The same message whether the image is taken for the maker's or for a sample: the layout comes
// before our end values.
TEST_P(RefusedImage, NamesTheFileAndTheField) {
  // GetParam returns a reference into the instantiated list, which outlives the test body.
  const RefusedCase& c = GetParam();
  // The image is built once and checked twice, so both checks see the same bytes.
  const Image image = c.make();
  EXPECT_EQ(Check(image, c.name, false), c.message);
  EXPECT_EQ(Check(image, c.name, true), c.message);
}

// Each case makes one change that moves the first refusal to the field it names. For example,
// NvmeTrailerVersion sets byte kNvmeE - 17, which is 66543, to 3. That is the last byte of the
// version field at 66540 to 66543, so 00 00 01 02 reads 00 00 01 03. FirmwareCutToTheLoaderSize
// trims an NVMe image to 65536 bytes. The size then matches the loader, and the kind at bytes 6 to
// 9 is what gets refused.
INSTANTIATE_TEST_SUITE_P(
    Layout, RefusedImage,
    ::testing::Values(
        // Zero-filled files of the right sizes.
        RefusedCase{"ZeroFilledSataFirmware", "KTB704_FW", Zeros(50688),
                    "KTB704_FW.bin: header (bytes 0 and 1) is 00 00, must be 01 00"},
        RefusedCase{"ZeroFilledNvmeFirmware", "KTB716_V234_01_00_01", Zeros(67072),
                    "KTB716_V234_01_00_01.bin: header (bytes 0 and 1) is 00 00, must be 01 00"},
        RefusedCase{"ZeroFilledOlderNvmeFirmware", "KTB716_FW", Zeros(67072),
                    "KTB716_FW.bin: header (bytes 0 and 1) is 00 00, must be 01 00"},
        RefusedCase{"ZeroFilledLoader", "KTB716_ROM_MFG", Zeros(65536),
                    "KTB716_ROM_MFG.bin: header (bytes 0 and 1) is 00 00, must be 01 00"},

        // Images given under each other's names.
        RefusedCase{"NvmeFirmwareGivenTheOlder", "KTB716_V234_01_00_01",
                    [] { return Sample("KTB716_FW"); },
                    "KTB716_V234_01_00_01.bin: version field (bytes 25 to 28) is 00 00 00 08, "
                    "must be 00 00 01 02"},
        RefusedCase{"OlderNvmeFirmwareGivenTheNewer", "KTB716_FW",
                    [] { return Sample("KTB716_V234_01_00_01"); },
                    "KTB716_FW.bin: version field (bytes 25 to 28) is 00 00 01 02, must be 00 00 "
                    "00 08"},
        RefusedCase{"LoaderGivenAsFirmware", "KTB716_V234_01_00_01",
                    [] { return Sample("KTB716_ROM_MFG"); },
                    "KTB716_V234_01_00_01.bin: size is 65536 bytes, must be 67072 bytes"},
        RefusedCase{"FirmwareCutToTheLoaderSize", "KTB716_ROM_MFG",
                    Changed("KTB716_FW", [](Image& image) { image.resize(65536); }),
                    "KTB716_ROM_MFG.bin: kind (bytes 6 to 9) is 03 03 05 05, must be 04 04 06 06"},
        RefusedCase{"SataFirmwareGivenAsNvme", "KTB716_V234_01_00_01",
                    [] { return Sample("KTB704_FW"); },
                    "KTB716_V234_01_00_01.bin: size is 50688 bytes, must be 67072 bytes"},
        RefusedCase{"LoaderOneByteShort", "KTB716_ROM_MFG",
                    Changed("KTB716_ROM_MFG", [](Image& image) { image.pop_back(); }),
                    "KTB716_ROM_MFG.bin: size is 65535 bytes, must be 65536 bytes"},
        RefusedCase{"SataFirmwareOneByteLong", "KTB704_FW",
                    Changed("KTB704_FW", [](Image& image) { image.push_back(0); }),
                    "KTB704_FW.bin: size is 50689 bytes, must be 50688 bytes"},

        // The first header.
        RefusedCase{"VendorIdentifier", "KTB716_FW",
                    Changed("KTB716_FW", [](Image& image) { image[3] = 0x2E; }),
                    "KTB716_FW.bin: USB vendor identifier (bytes 2 and 3) is 15 2E, must be 15 2D"},
        RefusedCase{"SataProductIdentifier", "KTB704_FW",
                    Changed("KTB704_FW", [](Image& image) { image[5] = 0x16; }),
                    "KTB704_FW.bin: USB product identifier (bytes 4 and 5) is 07 16, must be 07 "
                    "05"},
        RefusedCase{"FirmwareWithTheLoaderKind", "KTB716_FW",
                    Changed("KTB716_FW",
                            [](Image& image) {
                              // Bytes 6 and 7 become 04 and bytes 8 and 9 become 06. That is the
                              // kind the loader's expected layout names, and the firmware's own is
                              // 03 03 05 05.
                              image[6] = image[7] = 0x04;
                              image[8] = image[9] = 0x06;
                            }),
                    "KTB716_FW.bin: kind (bytes 6 to 9) is 04 04 06 06, must be 03 03 05 05"},
        RefusedCase{"Byte24", "KTB716_V234_01_00_01",
                    Changed("KTB716_V234_01_00_01", [](Image& image) { image[24] = 0x00; }),
                    "KTB716_V234_01_00_01.bin: header (byte 24) is 00, must be 01"},
        RefusedCase{"FirstHeaderZeroFill", "KTB716_FW",
                    Changed("KTB716_FW", [](Image& image) { image[300] = 0x4F; }),
                    "KTB716_FW.bin: byte 300 in the zero fill (bytes 29 to 507) is 4F, must be "
                    "00"},
        RefusedCase{"LoaderZeroFillEndsAt503", "KTB716_ROM_MFG",
                    Changed("KTB716_ROM_MFG", [](Image& image) { image[503] = 0x01; }),
                    "KTB716_ROM_MFG.bin: byte 503 in the zero fill (bytes 29 to 503) is 01, must "
                    "be 00"},

        // The second header.
        RefusedCase{"SecondHeaderMarker", "KTB704_FW",
                    Changed("KTB704_FW", [](Image& image) { image[513] = 0x00; }),
                    "KTB704_FW.bin: second header's marker (bytes 512 to 515) is 5A 00 69 E1, "
                    "must be 5A C3 69 E1"},
        RefusedCase{"NvmeSecondHeaderZeroFill", "KTB716_FW",
                    Changed("KTB716_FW", [](Image& image) { image[517] = 0x02; }),
                    "KTB716_FW.bin: byte 517 in the second header's zero fill (bytes 516 to 519) "
                    "is 02, must be 00"},
        RefusedCase{"NvmeSecondHeaderVersion", "KTB716_V234_01_00_01",
                    Changed("KTB716_V234_01_00_01", [](Image& image) { image[523] = 0x08; }),
                    "KTB716_V234_01_00_01.bin: second header's version field (bytes 520 to 523) "
                    "is 00 00 01 08, must be 00 00 01 02"},
        RefusedCase{"NvmeTrailerCopy", "KTB716_FW", CopyDiffers("KTB716_FW", kNvmeE, 524),
                    "KTB716_FW.bin: second header's copy of the code region's last four bytes "
                    "(bytes 524 to 527) is 11 22 33 45, must be 11 22 33 44 as at bytes 66556 to "
                    "66559"},
        RefusedCase{"SataTrailerCopy", "KTB704_FW", CopyDiffers("KTB704_FW", kSataE, 520),
                    "KTB704_FW.bin: second header's copy of the code region's last four bytes "
                    "(bytes 520 to 523) is 11 22 33 45, must be 11 22 33 44 as at bytes 50172 to "
                    "50175"},
        RefusedCase{"SataSecondHeaderZeroFill", "KTB704_FW",
                    Changed("KTB704_FW", [](Image& image) { image[524] = 0x07; }),
                    "KTB704_FW.bin: byte 524 in the second header's zero fill (bytes 524 to 1019) "
                    "is 07, must be 00"},
        RefusedCase{"LoaderSecondHeader", "KTB716_ROM_MFG",
                    Changed("KTB716_ROM_MFG", [](Image& image) { image[512] = 0x5A; }),
                    "KTB716_ROM_MFG.bin: byte 512 in the second header's zero fill (bytes 512 to "
                    "1019) is 5A, must be 00"},

        // The trailer.
        RefusedCase{"NvmeTrailerVersion", "KTB716_V234_01_00_01",
                    Changed("KTB716_V234_01_00_01", [](Image& image) { image[kNvmeE - 17] = 3; }),
                    "KTB716_V234_01_00_01.bin: trailer's version field (bytes 66540 to 66543) is "
                    "00 00 01 03, must be 00 00 01 02"},
        RefusedCase{"NvmeTrailerZeroFill", "KTB716_FW",
                    Changed("KTB716_FW", [](Image& image) { image[kNvmeE - 10] = 1; }),
                    "KTB716_FW.bin: byte 66550 in the trailer's zero fill (bytes 66544 to 66551) "
                    "is 01, must be 00"},
        RefusedCase{"LoaderTrailerVersion", "KTB716_ROM_MFG",
                    Changed("KTB716_ROM_MFG", [](Image& image) { image[65536 - 20] = '1'; }),
                    "KTB716_ROM_MFG.bin: trailer's version field (bytes 65516 to 65519) is 31 33 "
                    "33 34, must be 30 33 33 34"},
        RefusedCase{"SataTrailerMarker", "KTB704_FW",
                    Changed("KTB704_FW", [](Image& image) { image[kSataE - 16] = 0x54; }),
                    "KTB704_FW.bin: trailer's marker (bytes 50160 to 50163) is 54 AA AA 55, must "
                    "be 55 AA AA 55"},
        RefusedCase{"SataModelCharacters", "KTB704_FW",
                    Changed("KTB704_FW",
                            [](Image& image) {
                              // Writes ASCII letters where the trailer needs digits. kSataE - 12
                              // is 50164, so bytes 50164 to 50167 read 4B 54 42 37. The last byte,
                              // '7', is a digit, so the case shows that one non-digit among the
                              // four is enough to be refused.
                              const std::string_view text = "KTB7";
                              std::copy(text.begin(), text.end(), image.begin() + kSataE - 12);
                            }),
                    "KTB704_FW.bin: trailer's model characters (bytes 50164 to 50167) is 4B 54 42 "
                    "37, must be ASCII digits"},

        // The configuration block.
        RefusedCase{"NvmeConfigurationIdentifiers", "KTB716_V234_01_00_01",
                    Changed("KTB716_V234_01_00_01", [](Image& image) { image[kNvmeE + 2] = 5; }),
                    "KTB716_V234_01_00_01.bin: configuration block's USB identifiers (bytes 66560 "
                    "to 66563) is 2D 15 05 07, must be 2D 15 16 07"},
        RefusedCase{"SataConfigurationNamesTheHeadersProduct", "KTB704_FW",
                    Changed("KTB704_FW", [](Image& image) { image[kSataE + 2] = 0x05; }),
                    "KTB704_FW.bin: configuration block's USB identifiers (bytes 50176 to 50179) "
                    "is 2D 15 05 07, must be 2D 15 04 07"}),
    [](const auto& test) { return std::string(test.param.label); });

// --- What only samples are checked for ----------------------------------------------------------

struct MakersOwnCase {
  // Used as the test name through the instantiation's name generator.
  const char* label;
  // The resource the changed image is checked as, and also the sample it is built from.
  std::string_view name;
  std::uint32_t offset;  // a byte the layout does not fix
  // The refusal expected when the image is checked as a sample. The layout check alone must pass.
  std::string sample_message;
};

// Prints the case by label in gtest failure output.
void PrintTo(const MakersOwnCase& c, std::ostream* os) { *os << c.label; }

// Cases name bytes that the layout leaves free but that a sample's end values cover.
class MakersOwnBytes : public ::testing::TestWithParam<MakersOwnCase> {};

// The maker's images carry the maker's text, code and end values, which the layout check cannot
// know; a sample must carry ours.
TEST_P(MakersOwnBytes, PassTheLayoutButNotTheSampleCheck) {
  const MakersOwnCase& c = GetParam();
  Image image = Sample(c.name);
  // XOR with 1 changes the byte whatever value it held, so the sample always differs at exactly
  // one free byte.
  image[c.offset] ^= 0x01;
  // Checked as the maker's image, a change outside the fixed fields must pass.
  EXPECT_EQ(Check(image, c.name, false), std::nullopt);
  // Checked as a sample, the refusal names the region whose end values no longer hold, not the
  // single byte.
  EXPECT_EQ(Check(image, c.name, true), c.sample_message);
}

// Each offset falls inside the region its message names. 0x8000, which is 32768, lies in the NVMe
// code region 1024 to 66559. 65536 - 8, which is 65528, lies in the loader's code region 1024 to
// 65535. 1021 lies in the second header, 512 to 1023.
INSTANTIATE_TEST_SUITE_P(
    Layout, MakersOwnBytes,
    ::testing::Values(
        MakersOwnCase{"MakerText", "KTB716_FW", 12,
                      "KTB716_FW.bin: first header (bytes 0 to 511) fails the sample images' "
                      "check of their end values"},
        MakersOwnCase{"FirstHeaderEndValue", "KTB704_FW", 508,
                      "KTB704_FW.bin: first header (bytes 0 to 511) fails the sample images' "
                      "check of their end values"},
        MakersOwnCase{"SecondHeaderEndValue", "KTB716_V234_01_00_01", 1021,
                      "KTB716_V234_01_00_01.bin: second header (bytes 512 to 1023) fails the "
                      "sample images' check of their end values"},
        MakersOwnCase{"Code", "KTB716_V234_01_00_01", 0x8000,
                      "KTB716_V234_01_00_01.bin: code region (bytes 1024 to 66559) fails the "
                      "sample images' check of their end values"},
        MakersOwnCase{"LoaderCodeEndValue", "KTB716_ROM_MFG", 65536 - 8,
                      "KTB716_ROM_MFG.bin: code region (bytes 1024 to 65535) fails the sample "
                      "images' check of their end values"},
        MakersOwnCase{"LoaderFirstHeaderEndValue", "KTB716_ROM_MFG", 504,
                      "KTB716_ROM_MFG.bin: first header (bytes 0 to 511) fails the sample "
                      "images' check of their end values"}),
    [](const auto& test) { return std::string(test.param.label); });

}  // namespace
}  // namespace corvane::image_check_test
