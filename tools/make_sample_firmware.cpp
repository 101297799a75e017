// Writes the four sample firmware images that a build carries when it is given no real images:
// "KTB704_FW.bin", "KTB716_V234_01_00_01.bin", "KTB716_FW.bin" and "KTB716_ROM_MFG.bin", in the
// directory named by its one argument. The images have the real images' layout (headers, markers,
// version fields, trailers, configuration block) around a code region of pseudo-random bytes, and
// are sealed with our own end values (update/firmware_layout.h), which the simulated bridge checks
// before it runs an image. They run on nothing else: the tool never sends them to a real bridge.
//
// The output is the same on every run and every host. The program is built for the build host,
// also in a cross build, from the standard library, update/sample_firmware.cpp and
// update/firmware_layout.cpp alone.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "device/unexpected_error.h"
#include "update/firmware_layout.h"
#include "update/sample_firmware.h"

namespace {

int MakeSamples(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample_firmware OUTPUT_DIRECTORY\n");
    return 2;
  }
  const std::string directory = argv[1];
  for (const corvane::SampleImage& sample : corvane::SampleImages()) {
    const std::string name(sample.resource_name);
    const std::vector<std::uint8_t> image = corvane::BuildSampleImage(sample);
    const bool valid = sample.kind == corvane::ImageKind::kNvmeLoader
                           ? corvane::IsValidManufacturingLoader(image)
                           : corvane::IsValidFirmwareImage(image);
    if (!valid) {
      std::fprintf(stderr, "make_sample_firmware: %s fails its own layout check\n", name.c_str());
      return 1;
    }
    const std::string path = directory + "/" + name + ".bin";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(image.size()));
    out.close();
    if (!out) {
      std::fprintf(stderr, "make_sample_firmware: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return corvane::RunReportingUnexpected([argc, argv] { return MakeSamples(argc, argv); },
                                         [](std::string_view message) {
                                           std::fprintf(stderr, "make_sample_firmware: %.*s\n",
                                                        static_cast<int>(message.size()),
                                                        message.data());
                                         });
}
