#pragma once

// The sample firmware images: what a build carries when it is given none of the bridge maker's
// images (tools/make_sample_firmware.cpp writes them out for embedding). They have the real
// images' layout (update/firmware_layout.h) around a code region of deterministic pseudo-random
// bytes, sealed with our own end values, so that the simulated bridge can run them and any changed
// byte shows. Tests and the simulator may build variants of them (another version, another fill).

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "update/firmware_images.h"
#include "update/firmware_layout.h"

namespace corvane {

struct SampleImage {
  std::string_view resource_name;
  ImageKind kind;
  std::array<std::uint8_t, 4> version_field;
  std::uint32_t seed;                   // of the code region's fill; each image its own
  std::string_view maker_text;          // 14 characters: a maker's name, a space, the chip model
  std::string_view model_and_revision;  // KTB704 trailer: three model digits, a revision digit
  std::string_view product;             // USB product string and INQUIRY product identification
};

// The four carried samples, one per resource name.
std::span<const SampleImage> SampleImages();

// A sealed image built from `sample`; it passes CheckFirmwareImage (or, for the loader,
// CheckManufacturingLoader).
std::vector<std::uint8_t> BuildSampleImage(const SampleImage& sample);

// The sample carried under `resource_name`; empty when no sample has that name.
std::vector<std::uint8_t> BuildSampleImage(std::string_view resource_name);

// The samples as an update takes them, flagged as samples: what the update's tests hand it, so
// that they run whatever images the build carries.
FirmwareImages SampleFirmwareImages();

}  // namespace corvane
