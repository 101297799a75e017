#include "app/picture_resources.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "app/window_controls.h"

// The pictures as the build rendered them: the PNGs compiled into a Linux executable, which a
// Windows build takes as its resources too, and the icon file.

namespace corvane::picture_resources_test {
namespace {

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

void PrintTo(const Size& size, std::ostream* os) { *os << size.width << " x " << size.height; }

Size ExpectedSize(Picture picture) {
  return picture == Picture::kBackground ? Size{1500, 603} : Size{512, 512};
}

std::uint32_t BigEndian32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) << 24 |
         static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

std::uint32_t LittleEndian(std::span<const std::uint8_t> bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
  return value;
}

// The size in a PNG's header chunk; 0 x 0 when the bytes are no PNG.
Size PngSize(std::span<const std::uint8_t> png) {
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (png.size() < 24 || !std::equal(std::begin(kSignature), std::end(kSignature), png.begin()) ||
      std::string(png.begin() + 12, png.begin() + 16) != "IHDR") {
    return {};
  }
  return {BigEndian32(png, 16), BigEndian32(png, 20)};
}

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return {};
  std::vector<std::uint8_t> bytes(size);
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in) return {};
  return bytes;
}

TEST(PictureResourcesTest, EveryPictureIsCarriedAsAPngOfItsSize) {
  std::set<std::vector<std::uint8_t>> distinct;
  for (const Picture picture : kCarriedPictures) {
    SCOPED_TRACE(std::string(PictureName(picture)));
    const std::span<const std::uint8_t> png = PicturePng(picture);
    EXPECT_EQ(PngSize(png), ExpectedSize(picture));
    distinct.emplace(png.begin(), png.end());
  }
  // No two pictures, and so no two animation frames, are the same.
  EXPECT_EQ(distinct.size(), kCarriedPictures.size());
  EXPECT_TRUE(PicturePng(Picture::kNone).empty());
}

// The Windows window decodes the same files into 24-bit bitmaps, which have no alpha channel: each
// picture is drawn on the window's white already, in 8 bits for each of red, green and blue.
TEST(PictureResourcesTest, EveryPictureIsAnRgbPngWithoutTransparency) {
  for (const Picture picture : kCarriedPictures) {
    SCOPED_TRACE(std::string(PictureName(picture)));
    const std::span<const std::uint8_t> png = PicturePng(picture);
    ASSERT_NE(PngSize(png), Size{});
    EXPECT_EQ(png[24], 8) << "bits per sample";
    EXPECT_EQ(png[25], 2) << "colour type: RGB, without palette or alpha";
  }
}

TEST(PictureResourcesTest, TheIconHoldsEverySizeFrom16To256) {
  const std::vector<std::uint8_t> ico =
      ReadFile(std::filesystem::path(CORVANE_PICTURES_DIR) / "corvane.ico");
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(LittleEndian(ico, 0, 2), 0u);
  EXPECT_EQ(LittleEndian(ico, 2, 2), 1u);  // an icon, not a cursor
  const std::uint32_t count = LittleEndian(ico, 4, 2);
  ASSERT_GE(ico.size(), 6 + 16 * count);
  std::vector<std::uint32_t> sizes;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 16 * i;
    const std::uint32_t width = ico[entry] == 0 ? 256 : ico[entry];  // 0 stands for 256
    EXPECT_EQ(ico[entry + 1], ico[entry]) << "square";
    sizes.push_back(width);
  }
  EXPECT_THAT(sizes, ::testing::UnorderedElementsAre(16, 24, 32, 48, 64, 128, 256));
  EXPECT_EQ(PngSize(ApplicationIconPng()), (Size{256, 256}));
}

}  // namespace
}  // namespace corvane::picture_resources_test
