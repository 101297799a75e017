// Checks one firmware image file before the build embeds it: the layout that the image carried
// under RESOURCE_NAME must have (update/image_check.h), and with --sample our end values too.
//
//   check_firmware_image [--sample] [--stamp STAMP_FILE] RESOURCE_NAME IMAGE_FILE
//
// Exit code 0: the image passes. 1: it is refused, or cannot be read; the one line on standard
// error names the file and the field, e.g. "KTB716_FW.bin: version field (bytes 25 to 28) is
// 00 00 01 02, must be 00 00 00 08". 2: usage.
//
// --stamp: a file that changes exactly when a passing image's content does, for the build to
// re-embed on. The build tool goes by modification times, and an image unpacked from an archive
// keeps its older time; the stamp is rewritten only when the image's size or CRC-32 differ from
// what it holds, and removed when the image is refused.
//
// The program is built for the build host, also in a cross build, from the standard library,
// update/image_check.cpp, update/firmware_layout.cpp, device/user_files*.cpp and
// device/unexpected_error.cpp alone.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/unexpected_error.h"
#include "device/user_files.h"
#include "update/firmware_layout.h"
#include "update/image_check.h"

namespace {

constexpr int kPasses = 0;
constexpr int kRefused = 1;
constexpr int kUsage = 2;

int Usage() {
  std::fprintf(stderr,
               "usage: check_firmware_image [--sample] [--stamp STAMP_FILE] RESOURCE_NAME "
               "IMAGE_FILE\n");
  return kUsage;
}

// No image comes near this: the largest is 67072 bytes, and the update's image buffer holds 512
// KiB.
constexpr std::uint64_t kMaxImageFileSize = 1024 * 1024;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Leaves the stamp as it is when it already names this content, so that its time does not change.
bool UpdateStamp(const std::string& stamp, std::string_view name,
                 std::span<const std::uint8_t> image) {
  char text[96];
  std::snprintf(text, sizeof text, "%.*s %zu %08X\n", static_cast<int>(name.size()), name.data(),
                image.size(), static_cast<unsigned>(corvane::Crc32(image)));
  if (ReadText(stamp) == text) return true;
  std::ofstream out(stamp, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

int Check(int argc, char** argv) {
  bool sample = false;
  std::string stamp;
  std::vector<std::string> operands;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--sample") {
      sample = true;
    } else if (argument == "--stamp" && i + 1 < argc) {
      stamp = argv[++i];
    } else if (argument.starts_with("-")) {
      return Usage();
    } else {
      operands.emplace_back(argument);
    }
  }
  if (operands.size() != 2) return Usage();
  const std::string& name = operands[0];
  const std::string& path = operands[1];
  const corvane::ExpectedImage* expected = corvane::ExpectedImageFor(name);
  if (expected == nullptr) {
    std::fprintf(stderr, "check_firmware_image: no image is carried as %s\n", name.c_str());
    return kUsage;
  }

  const auto refuse = [&stamp](const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    if (!stamp.empty()) {
      std::error_code ignored;
      std::filesystem::remove(stamp, ignored);
    }
    return kRefused;
  };
  // A folder, a FIFO or a device named as an image is refused, not read (or waited on).
  std::string refusal;
  const std::optional<std::string> bytes = corvane::ReadUserFile(path, kMaxImageFileSize, refusal);
  if (!bytes) return refuse(path + ": " + refusal);
  const std::vector<std::uint8_t> image(bytes->begin(), bytes->end());
  if (const std::optional<std::string> fault =
          corvane::CheckCarriedImage(image, *expected, sample, path)) {
    return refuse(*fault);
  }
  if (!stamp.empty() && !UpdateStamp(stamp, name, image)) {
    return refuse("check_firmware_image: cannot write " + stamp);
  }
  return kPasses;
}

}  // namespace

int main(int argc, char** argv) {
  return corvane::RunReportingUnexpected([argc, argv] { return Check(argc, argv); },
                                         [](std::string_view message) {
                                           std::fprintf(stderr, "check_firmware_image: %.*s\n",
                                                        static_cast<int>(message.size()),
                                                        message.data());
                                         });
}
