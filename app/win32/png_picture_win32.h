#pragma once

// The window's pictures travel inside the executable as PNG files, resources of type PNG named as
// PictureName gives them (resources/pictures.rc.in), a tenth of the size of bitmaps. They become
// bitmaps when the window shows them, decoded by the Windows Imaging Component, which
// CoCreateInstance loads from the system folder: the executable imports only ole32 for it.

#include <windows.h>

#include <cstdint>
#include <span>

#include "app/win32/gdi_object_win32.h"

struct IWICImagingFactory;

namespace corvane::win32 {

// The resource type of the pictures.
inline constexpr char kPngResourceType[] = "PNG";

// The bytes of the PNG resource `name` of `module`; empty when it carries none.
std::span<const std::uint8_t> PngResource(HMODULE module, const char* name);

// Decodes PNG files into bitmaps on the thread that made it, which must be the one that uses and
// ends it (the window's). It joins that thread to a COM apartment for its lifetime, unless the
// thread has joined one already.
class PngDecoder {
 public:
  PngDecoder();
  ~PngDecoder();
  PngDecoder(const PngDecoder&) = delete;
  PngDecoder& operator=(const PngDecoder&) = delete;

  // False when the imaging component could not be started: every Decode then gives no bitmap.
  bool ready() const { return factory_ != nullptr; }

  // The picture as a 24-bit DIB section of its own size, as a 24-bit BMP resource would load with
  // LR_CREATEDIBSECTION; an empty Bitmap when `png` is no PNG file the component can read. The
  // pictures are drawn on the window's white, so they carry no transparency: an alpha channel is
  // dropped, not blended.
  Bitmap Decode(std::span<const std::uint8_t> png) const;

 private:
  bool uninitialize_ = false;
  IWICImagingFactory* factory_ = nullptr;
};

}  // namespace corvane::win32
