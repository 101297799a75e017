#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "app/window_controls.h"

// The pictures as a Windows executable that links corvane_pictures carries them: BITMAP resources
// by the names the window loads, and the icon MAINICON.

namespace corvane {
namespace {

TEST(Win32PictureResourcesTest, EveryPictureIsA24BitBitmapOfItsSize) {
  for (const Picture picture : kCarriedPictures) {
    const std::string name(PictureName(picture));
    SCOPED_TRACE(name);
    // A DIB section keeps the resource's own bit depth instead of the screen's.
    HANDLE image = LoadImageA(GetModuleHandleA(nullptr), name.c_str(), IMAGE_BITMAP, 0, 0,
                              LR_CREATEDIBSECTION);
    ASSERT_NE(image, nullptr);
    BITMAP bitmap{};
    ASSERT_NE(GetObjectA(image, sizeof bitmap, &bitmap), 0);
    EXPECT_EQ(bitmap.bmBitsPixel, 24);
    EXPECT_EQ(bitmap.bmWidth, picture == Picture::kBackground ? 1500 : 512);
    EXPECT_EQ(bitmap.bmHeight, picture == Picture::kBackground ? 603 : 512);
    DeleteObject(image);
  }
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
}  // namespace corvane
