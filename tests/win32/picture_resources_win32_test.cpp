#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/win32/png_picture_win32.h"
#include "app/window_controls.h"

// The pictures as a Windows executable that links corvane_pictures carries them: PNG resources by
// the names the window loads, decoded into the 24-bit bitmaps that the picture controls draw, and
// the icon MAINICON.

namespace corvane::win32::picture_resources_win32_test {
namespace {

struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rows;  // blue, green, red; rows padded to 4 bytes, top row first

  std::uint32_t At(int x, int y) const {
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
    const std::size_t at = static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 3;
    return std::uint32_t{rows[at + 2]} << 16 | std::uint32_t{rows[at + 1]} << 8 | rows[at];
  }
};

// The bitmap's pixels as a 24-bit DIB, read back through GDI as a control's drawing would see
// them.
Pixels PixelsOf(HBITMAP bitmap) {
  BITMAP size{};
  ::GetObjectW(bitmap, sizeof size, &size);
  Pixels pixels{size.bmWidth, size.bmHeight, {}};
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = size.bmWidth;
  info.bmiHeader.biHeight = -size.bmHeight;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  const std::size_t stride = (static_cast<std::size_t>(size.bmWidth) * 3 + 3) & ~std::size_t{3};
  pixels.rows.resize(stride * static_cast<std::size_t>(size.bmHeight));
  const HDC screen = ::GetDC(nullptr);
  const int rows = ::GetDIBits(screen, bitmap, 0, static_cast<UINT>(size.bmHeight),
                               pixels.rows.data(), &info, DIB_RGB_COLORS);
  ::ReleaseDC(nullptr, screen);
  if (rows != size.bmHeight) pixels.rows.clear();
  return pixels;
}

constexpr std::uint32_t kWhite = 0xFFFFFF;

TEST(Win32PictureResourcesTest, EveryPictureDecodesToA24BitBitmapOfItsSize) {
  const PngDecoder decoder;
  ASSERT_TRUE(decoder.ready());
  for (const Picture picture : kCarriedPictures) {
    const std::string name(PictureName(picture));
    SCOPED_TRACE(name);
    const std::span<const std::uint8_t> png =
        PngResource(::GetModuleHandleW(nullptr), name.c_str());
    ASSERT_FALSE(png.empty());
    const Bitmap bitmap = decoder.Decode(png);
    ASSERT_TRUE(bitmap);
    BITMAP size{};
    ASSERT_NE(::GetObjectW(bitmap.get(), sizeof size, &size), 0);
    EXPECT_EQ(size.bmBitsPixel, 24);
    EXPECT_EQ(size.bmWidth, picture == Picture::kBackground ? 1500 : 512);
    EXPECT_EQ(size.bmHeight, picture == Picture::kBackground ? 603 : 512);
  }
}

Pixels DecodedPixels(const PngDecoder& decoder, const char* name) {
  const Bitmap bitmap = decoder.Decode(PngResource(::GetModuleHandleW(nullptr), name));
  return bitmap ? PixelsOf(bitmap.get()) : Pixels{};
}

// The pictures are drawn in their own colours and the right way up: the solid colours of their
// sources come out as they are, red as red, and the background's light band lies along its bottom.
TEST(Win32PictureResourcesTest, DecodedPicturesKeepTheirColoursAndOrientation) {
  const PngDecoder decoder;
  ASSERT_TRUE(decoder.ready());
  const Pixels background = DecodedPixels(decoder, "BACKGROUND");
  ASSERT_FALSE(background.rows.empty());
  EXPECT_EQ(background.At(750, 601), 0x19A7B8u);
  EXPECT_LT(background.At(750, 1) >> 8 & 0xFF, 0x80u) << "the top is the dark sky";

  const Pixels cross = DecodedPixels(decoder, "CROSS");
  ASSERT_FALSE(cross.rows.empty());
  EXPECT_EQ(cross.At(256, 100), 0xD8433Au);
  // Drawn on white: no transparency left to show the window's colour through.
  EXPECT_EQ(cross.At(0, 0), kWhite);
  EXPECT_EQ(cross.At(511, 511), kWhite);
}

TEST(Win32PictureResourcesTest, BytesThatAreNoPngGiveNoBitmap) {
  const PngDecoder decoder;
  ASSERT_TRUE(decoder.ready());
  const std::vector<std::uint8_t> text = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  EXPECT_FALSE(decoder.Decode(text));
  EXPECT_FALSE(decoder.Decode({}));
  // A PNG cut short after its header.
  const std::span<const std::uint8_t> cross = PngResource(::GetModuleHandleW(nullptr), "CROSS");
  ASSERT_GT(cross.size(), 64u);
  EXPECT_FALSE(decoder.Decode(cross.first(64)));
  EXPECT_TRUE(PngResource(::GetModuleHandleW(nullptr), "NO_SUCH_PICTURE").empty());
}

TEST(Win32PictureResourcesTest, MainIconHoldsSevenSizes) {
  HMODULE module = GetModuleHandleA(nullptr);
  HRSRC group = FindResourceA(module, "MAINICON", MAKEINTRESOURCEA(14));  // RT_GROUP_ICON
  ASSERT_NE(group, nullptr);
  const auto* header = static_cast<const std::uint8_t*>(LockResource(LoadResource(module, group)));
  ASSERT_NE(header, nullptr);
  ASSERT_GE(SizeofResource(module, group), 6u);
  // The group's header: reserved, type 1 (icon), and the number of images.
  EXPECT_EQ(header[2] | header[3] << 8, 1);
  EXPECT_EQ(header[4] | header[5] << 8, 7);
  for (const int size : {16, 32, 48, 256}) {
    HANDLE icon = LoadImageA(module, "MAINICON", IMAGE_ICON, size, size, 0);
    EXPECT_NE(icon, nullptr) << size;
    if (icon != nullptr) DestroyIcon(static_cast<HICON>(icon));
  }
}

}  // namespace
}  // namespace corvane::win32::picture_resources_win32_test
