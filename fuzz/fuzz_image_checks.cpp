// The image checks on any bytes: an image handed to the build or found in the executable must be
// judged without reading outside it, and an image judged valid must have its kind's layout, and
// under a carried image's name that image's size, kind and version field.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "update/firmware_layout.h"
#include "update/image_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  const std::span<const std::uint8_t> bytes(data, size);
  const std::optional<ImageKind> kind = KindOfImage(bytes);
  if (IsValidFirmwareImage(bytes)) {
    if (!kind || *kind == ImageKind::kNvmeLoader) std::abort();
    if (size != LayoutOf(*kind).image_size) std::abort();
  }
  if (IsValidManufacturingLoader(bytes)) {
    if (kind != ImageKind::kNvmeLoader || size != kNvmeLoaderSize) std::abort();
  }
  if (IsValidFirmwareProgram(bytes) && (!kind || size < LayoutOf(*kind).program_length)) {
    std::abort();
  }
  static_cast<void>(VersionField(bytes));
  // An image that the build or the update lets through has the size, kind and version field of the
  // image it is carried as; a sample that passes has passed the layout check too.
  for (const ExpectedImage& expected : ExpectedImages()) {
    const bool layout_passes = !CheckImageLayout(bytes, expected, "fuzz");
    if (layout_passes && (size != LayoutOf(expected.kind).image_size || kind != expected.kind ||
                          VersionField(bytes) != expected.version_field)) {
      std::abort();
    }
    if (!CheckCarriedImage(bytes, expected, true, "fuzz") && !layout_passes) std::abort();
  }
  return 0;
}
