// Runs the build's image checker on files written here, as the build runs it on each image it
// embeds: its exit code, its message, and the stamp that makes the build embed a changed image.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "device/user_files.h"
#include "linux/program_run.h"
#include "update/sample_firmware.h"

namespace corvane::check_firmware_image_test {
namespace {

namespace fs = std::filesystem;
using ::corvane::testing::ProgramRun;
using ::corvane::testing::ReadFile;
using ::corvane::testing::RunProgram;

class CheckFirmwareImageTest : public ::corvane::testing::ProgramTest {
 protected:
  fs::path Write(const std::string& file_name, const std::vector<std::uint8_t>& bytes) {
    const fs::path path = dir_ / file_name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  ProgramRun Check(const std::string& arguments) {
    return RunProgram(CORVANE_CHECK_FIRMWARE_IMAGE_PROGRAM, arguments, dir_);
  }
  fs::path Stamp() const { return dir_ / "image.checked"; }
  std::string StampOption() const { return "--stamp '" + Stamp().string() + "' "; }
};

TEST_F(CheckFirmwareImageTest, PassesAGoodImageQuietly) {
  const fs::path file = Write("KTB716_FW.bin", BuildSampleImage("KTB716_FW"));
  const ProgramRun run = Check("--sample KTB716_FW '" + file.string() + "'");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

TEST_F(CheckFirmwareImageTest, RefusesAZeroFilledFileNamingItAndTheField) {
  const fs::path file = Write("KTB716_ROM_MFG.bin", std::vector<std::uint8_t>(65536, 0));
  const ProgramRun run = Check("KTB716_ROM_MFG '" + file.string() + "'");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, file.string() + ": header (bytes 0 and 1) is 00 00, must be 01 00\n");
}

TEST_F(CheckFirmwareImageTest, RefusesTheOlderKtb716ImageUnderTheNewersName) {
  const fs::path file = Write("KTB716_V234_01_00_01.bin", BuildSampleImage("KTB716_FW"));
  const ProgramRun run = Check("KTB716_V234_01_00_01 '" + file.string() + "'");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, file.string() +
                         ": version field (bytes 25 to 28) is 00 00 00 08, must be 00 00 01 02\n");
}

TEST_F(CheckFirmwareImageTest, ChecksOurEndValuesOnlyInSamples) {
  std::vector<std::uint8_t> image = BuildSampleImage("KTB704_FW");
  image[0x4000] ^= 0x01;
  const fs::path file = Write("KTB704_FW.bin", image);
  EXPECT_EQ(Check("KTB704_FW '" + file.string() + "'").exit_code, 0);
  const ProgramRun run = Check("--sample KTB704_FW '" + file.string() + "'");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, file.string() +
                         ": code region (bytes 1024 to 50175) fails the sample images' check of "
                         "their end values\n");
}

TEST_F(CheckFirmwareImageTest, UnreadableFileUnknownNameAndBadUsage) {
  const ProgramRun missing = Check("KTB704_FW '" + (dir_ / "none.bin").string() + "'");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, (dir_ / "none.bin").string() + ": does not exist\n");

  const fs::path file = Write("KTB705_ROM0_MFG.bin", std::vector<std::uint8_t>(50176, 0));
  const ProgramRun unknown = Check("KTB705_ROM0_MFG '" + file.string() + "'");
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_EQ(unknown.err, "check_firmware_image: no image is carried as KTB705_ROM0_MFG\n");

  EXPECT_EQ(Check("KTB704_FW").exit_code, 2);
  EXPECT_EQ(Check("--frobnicate KTB704_FW '" + file.string() + "'").exit_code, 2);
}

// An image given to the build is read only from a regular file: a folder, a FIFO (which would
// hang the build) or a device is refused by what it is, and so is a file no image comes near.
TEST_F(CheckFirmwareImageTest, OnlyARegularFileIsReadAsAnImage) {
  const fs::path fifo = dir_ / "fifo.bin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path huge = Write("huge.bin", std::vector<std::uint8_t>(1024 * 1024 + 1, 0));
  for (const auto& [file, refusal] :
       {std::pair{dir_, std::string(kFileIsFolderText)},
        std::pair{fifo, std::string(kFileNotRegularText)},
        std::pair{fs::path("/dev/zero"), std::string(kFileNotRegularText)},
        std::pair{huge, std::string(kFileTooLargeIntro) + "1 MiB"}}) {
    const ProgramRun run = Check(StampOption() + "KTB716_FW '" + file.string() + "'");
    EXPECT_EQ(run.exit_code, 1) << file;
    EXPECT_EQ(run.err, file.string() + ": " + refusal + "\n");
    EXPECT_FALSE(fs::exists(Stamp())) << file;
  }
}

// The build embeds an image anew when its stamp changes. A stamp that is rewritten without need
// would embed on every build; one that stays when the content changes would keep the old image,
// as an unpacked archive's older modification time would.
TEST_F(CheckFirmwareImageTest, StampChangesExactlyWhenTheContentDoes) {
  std::vector<std::uint8_t> image = BuildSampleImage("KTB716_FW");
  const fs::path file = Write("KTB716_FW.bin", image);
  ASSERT_EQ(Check(StampOption() + "KTB716_FW '" + file.string() + "'").exit_code, 0);
  const std::string first = ReadFile(Stamp());
  EXPECT_FALSE(first.empty());

  const auto long_ago = fs::last_write_time(Stamp()) - std::chrono::hours(24);
  fs::last_write_time(Stamp(), long_ago);
  ASSERT_EQ(Check(StampOption() + "KTB716_FW '" + file.string() + "'").exit_code, 0);
  EXPECT_EQ(fs::last_write_time(Stamp()), long_ago) << "same content: the stamp is left alone";

  image[0x9000] ^= 0x01;  // code the layout does not fix
  Write("KTB716_FW.bin", image);
  fs::last_write_time(file, long_ago - std::chrono::hours(24));
  ASSERT_EQ(Check(StampOption() + "KTB716_FW '" + file.string() + "'").exit_code, 0);
  EXPECT_NE(ReadFile(Stamp()), first);

  Write("KTB716_FW.bin", std::vector<std::uint8_t>(67072, 0));
  EXPECT_EQ(Check(StampOption() + "KTB716_FW '" + file.string() + "'").exit_code, 1);
  EXPECT_FALSE(fs::exists(Stamp())) << "a refused image leaves no stamp to embed on";
}

}  // namespace
}  // namespace corvane::check_firmware_image_test
