#pragma once

// The layout check of a carried firmware image: for each of the four images, by its resource name,
// what the layout fixes (size, first header, version field, zero fill, second header, trailer,
// configuration block identifiers). None of it is an end value, so it judges the bridge maker's
// images as well as our samples: it refuses a zero-filled file, the two KTB716 firmware images
// swapped, a loader of the wrong size. Sample images are checked against our end values as well.
//
// The build checks every image it embeds with it (tools/check_firmware_image.cpp), and the update
// checks what it is about to send. Pure, and built from the standard library alone, so that the
// build host can run it in a cross build too.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "update/firmware_layout.h"

namespace corvane {

// What an image carried under a resource name must be.
struct ExpectedImage {
  std::string_view resource_name;
  ImageKind kind;
  std::array<std::uint8_t, 4> version_field;
};

// The four carried images.
std::span<const ExpectedImage> ExpectedImages();
// The carried image of that resource name; nullptr for any other name.
const ExpectedImage* ExpectedImageFor(std::string_view resource_name);

// The first field of `image`, in image order, that does not hold what the layout fixes for
// `expected`, as "<source>: <field> is <found>, must be <required>", for example
// "KTB716_V234_01_00_01.bin: version field (bytes 25 to 28) is 00 00 00 08, must be 00 00 01 02";
// nothing when every field holds it. `source` names the file or resource.
std::optional<std::string> CheckImageLayout(std::span<const std::uint8_t> image,
                                            const ExpectedImage& expected, std::string_view source);

// CheckImageLayout and, for a sample image, our end values as well.
std::optional<std::string> CheckCarriedImage(std::span<const std::uint8_t> image,
                                             const ExpectedImage& expected, bool sample,
                                             std::string_view source);

// What the update tells the user when it refuses an image; the check's message follows it.
inline constexpr std::string_view kImageRefusal =
    "Nothing was written to the device: a firmware image that this program carries fails its "
    "layout check.";

}  // namespace corvane
