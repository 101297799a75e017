#pragma once

// The window's pictures as PNG files compiled into a Linux executable that links the build's
// corvane_pictures target, for a window that loads pictures from memory (the Qt window). A Windows
// executable carries the same PNG files as resources of type PNG named by PictureName
// (app/win32/png_picture_win32.h), and the icon as MAINICON, instead. The bytes are read-only data
// that live as long as the process.

#include <cstdint>
#include <span>

#include "app/window_controls.h"

namespace corvane {

// The PNG file of a picture; empty for Picture::kNone.
std::span<const std::uint8_t> PicturePng(Picture picture);
// The application icon as a 256 x 256 PNG file with transparency.
std::span<const std::uint8_t> ApplicationIconPng();

}  // namespace corvane
