// The state folder holds what others may put there: entries named like copies that are no regular
// files are passed over, never read, never waited on.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/configuration_backup_file.h"
#include "device/bridge_commands.h"
#include "device/chip_identification.h"
#include "device/clock.h"
#include "device/user_files.h"
#include "sim/simulated_firmware.h"
#include "sim/simulated_transport.h"
#include "update/flash_programming.h"
#include "update/sample_firmware.h"
#include "update/update_messages.h"

namespace corvane::configuration_backup_file_linux_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Messages final : public UpdateProgress {
 public:
  void SetProgressPosition(unsigned) override {}
  void PumpMessages() override {}
  void Inform(std::string_view message) override { told.emplace_back(message); }
  std::vector<std::string> told;
};

class StateFolderEntriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("corvane-state-entries-" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    folder_ = root_ / "corvane";
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
  fs::path folder_;
};

TEST_F(StateFolderEntriesTest, AnErasedBlockNamesTheNewestCopyPastAFolderAndAFifo) {
  // A copy kept of the enclosure's own block by an earlier update.
  sim::SimulatedBridge own(sim::Ktb716WithImage(kOlderNvmeFirmwareName));
  const auto block = sim::ConfigurationBlock(own.state());
  const std::array<std::uint8_t, 16> probe = own.state().probe;
  const auto inquiry = std::span(own.state().inquiry).first(kInquiryLength);
  FileConfigurationBackup earlier(folder_, [] { return std::chrono::sys_days{} + 1h; });
  std::string error;
  const std::optional<std::string> kept =
      earlier.Keep({"sim:usbstor#1", kFamilyKtb716, probe, inquiry, block}, error);
  ASSERT_TRUE(kept) << error;
  // Named as later copies would be: a folder, and a FIFO that no program writes into.
  fs::create_directory(folder_ / "ktb716-configuration-20990101T000000Z-001.json");
  ASSERT_EQ(::mkfifo((folder_ / "ktb716-configuration-20990101T000000Z-002.json").c_str(), 0600),
            0);
  BackupFileProblem problem = BackupFileProblem::kNone;
  std::string why;
  EXPECT_EQ(ReadConfigurationBackup(folder_ / "ktb716-configuration-20990101T000000Z-002.json",
                                    problem, &why),
            std::nullopt);
  EXPECT_EQ(problem, BackupFileProblem::kUnreadable);
  EXPECT_EQ(why, kFileNotRegularText);

  // An update cut off between the download and the write-back left the block erased.
  ImmediateClock clock;
  sim::SimulatedTransport transport(clock);
  sim::SimulatedBridge& bridge =
      transport.Attach("sim:usbstor#1", sim::Ktb716WithImage(kOlderNvmeFirmwareName));
  std::fill_n(bridge.state().flash.begin() + kConfigurationBlockAddress, kConfigurationBlockSize,
              0xFF);
  FileConfigurationBackup backup(folder_);
  Messages messages;
  EXPECT_TRUE(UpdateFirmware(messages, Device{transport, "sim:usbstor#1"}, kFamilyKtb716, clock,
                             SampleFirmwareImages(), {&backup, std::nullopt}));
  ASSERT_EQ(messages.told.size(), 1u);
  EXPECT_THAT(messages.told[0], ::testing::HasSubstr(*kept));
  EXPECT_THAT(messages.told[0], ::testing::Not(::testing::HasSubstr("20990101")));
}

}  // namespace
}  // namespace corvane::configuration_backup_file_linux_test
