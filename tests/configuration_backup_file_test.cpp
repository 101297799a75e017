// The copies of configuration blocks that updates keep: the file's place, name and content, what a
// restore accepts, and a block lost by an interrupted update brought back on the simulated bridge.

#include "app/configuration_backup_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/window_texts.h"
#include "case_name.h"
#include "device/bridge_commands.h"
#include "device/chip_identification.h"
#include "device/clock.h"
#include "device/hex.h"
#include "sim/simulated_firmware.h"
#include "sim/simulated_transport.h"
#include "update/firmware_images.h"
#include "update/flash_programming.h"
#include "update/sample_firmware.h"
#include "update/sample_firmware_guard.h"
#include "update/update_messages.h"

namespace corvane::configuration_backup_file_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A fixed moment, handed to the backup as its clock, so file names and the saved field are known
// in advance; kept copies are stamped to the second, and two copies at this same moment differ
// only in their sequence number.
constexpr std::chrono::sys_days kMayDay{std::chrono::year{2024} / 5 / 1};
const std::chrono::system_clock::time_point kKeptAt = kMayDay + 12h + 34min + 56s;

// Reads the whole file as raw bytes, for parsing a kept copy or editing it.
std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the file's contents; used to plant a damaged document or a plain file where a folder
// belongs.
void WriteFile(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

std::array<std::uint8_t, 40> SampleInquiry() {
  std::array<std::uint8_t, 40> inquiry{};
  // The 28 characters land at bytes 8 to 35; byte 20 is the blank after LUMA, so the kept
  // identification reads "CORVANE LUMA?NVMe SSD   0100".
  const std::string identification = "CORVANE LUMA NVMe SSD   0100";
  std::copy(identification.begin(), identification.end(), inquiry.begin() + 8);
  inquiry[20] = 0x01;  // unprintable: shown as '?'
  return inquiry;
}

// The probe answer kept with every copy: USB vendor 152D, product 0716.
constexpr std::array<std::uint8_t, 16> kSampleProbe = {0xF4, 0xE7, 0x15, 0x2D, 0x07, 0x16};

// A block of varied bytes that names the device of kSampleProbe and SampleInquiry(): its USB
// identifiers least significant byte first at its start, the INQUIRY vendor and product at 200.
ConfigurationBlock SampleBlock() {
  ConfigurationBlock block{};
  // Byte i holds i * 13 + 1 cut to eight bits, e.g. byte 20 holds 261 - 256 = 5, so the block is
  // neither all 0xFF nor all 0x00.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 13 + 1);
  // Changing byte 0, or swapping bytes 2 and 3, makes a restore refuse the block as disagreeing
  // with the probe.
  const std::array<std::uint8_t, 4> identifiers = {0x2D, 0x15, 0x16, 0x07};
  std::copy(identifiers.begin(), identifiers.end(), block.begin());
  const std::array<std::uint8_t, 40> inquiry = SampleInquiry();
  // Bytes 8 to 31 of the inquiry, its vendor and product, go to 200 to 223, so the unprintable
  // 0x01 lands at 212 and the product's last byte at 223.
  std::copy(inquiry.begin() + 8, inquiry.begin() + 32, block.begin() + 200);
  return block;
}

class BackupFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One folder per test and run; a parameterised test's name holds a '/'.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    // The steady clock's count keeps runs apart; remove_all clears anything left under that name.
    root_ = fs::temp_directory_path() /
            ("corvane-backup-" + name + "-" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::remove_all(root_);
    // folder_ is not created here, so each Keep must create state/corvane itself.
    folder_ = root_ / "state" / "corvane";
  }
  void TearDown() override { fs::remove_all(root_); }

  // Keeps `block` as read from `path`, at `when`.
  std::optional<std::string> Keep(const ConfigurationBlock& block,
                                  std::string_view path = "usbstor:/dev/sg2",
                                  std::chrono::system_clock::time_point when = kKeptAt) {
    // The clock function returns `when`, so every copy kept through this helper bears that moment.
    FileConfigurationBackup backup(folder_, [when] { return when; });
    const std::array<std::uint8_t, 40> inquiry = SampleInquiry();
    std::string error;
    // The chip value 0x0116 is what the document records as family 22, revision 1; the helper
    // checks that no error was reported and that last_kept() names the file returned, or is empty
    // when none was written.
    const auto kept = backup.Keep({path, 0x0116, kSampleProbe, inquiry, block}, error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(backup.last_kept(), kept.value_or(""));
    return kept;
  }

  fs::path root_;
  fs::path folder_;
};

// Two copies in the same second get 001 and 002, so the second keep does not overwrite the first.
TEST_F(BackupFolderTest, KeepsTheBlockWithWhatTheUpdateKnewInANewFile) {
  const ConfigurationBlock block = SampleBlock();
  const std::optional<std::string> first = Keep(block);
  const std::optional<std::string> second = Keep(block);

  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, PathText(folder_ / "ktb716-configuration-20240501T123456Z-001.json"));
  EXPECT_EQ(*second, PathText(folder_ / "ktb716-configuration-20240501T123456Z-002.json"));
  const nlohmann::json document = nlohmann::json::parse(ReadFile(*first));
  EXPECT_EQ(document["format"], "corvane-configuration-backup");
  EXPECT_EQ(document["version"], 1);
  EXPECT_EQ(document["saved"], "2024-05-01T12:34:56Z");
  EXPECT_EQ(document["device_path"], "usbstor:/dev/sg2");
  EXPECT_EQ(document["chip"],
            nlohmann::json({{"family", 22}, {"model", "KTB716"}, {"revision", 1}}));
  // The probe's 16 bytes in lowercase hex, the ten after the six given being zero.
  EXPECT_EQ(document["probe"], "f4e7152d071600000000000000000000");
  EXPECT_EQ(document["inquiry"], HexEncode(SampleInquiry()));
  EXPECT_EQ(document["identification"], "CORVANE LUMA?NVMe SSD   0100");
  EXPECT_EQ(document["block_address"], 0x11000);
  EXPECT_EQ(document["block"], HexEncode(block));
  // Eight lowercase hex digits with leading zeros; the ninth char holds the closing NUL that
  // snprintf writes.
  char checksum[9] = {};
  std::snprintf(checksum, sizeof checksum, "%08lx", static_cast<unsigned long>(Crc32(block)));
  EXPECT_EQ(document["block_crc32"], checksum);
}

TEST_F(BackupFolderTest, AKeptCopyReadsBackAsTheBlockItHolds) {
  const std::optional<std::string> file = Keep(SampleBlock());
  ASSERT_TRUE(file);
  // Preset to a failure so that reading kNone afterwards shows the reader set it.
  BackupFileProblem problem = BackupFileProblem::kMalformed;
  const std::optional<KeptConfiguration> kept = ReadConfigurationBackup(*file, problem);
  ASSERT_TRUE(kept);
  EXPECT_EQ(problem, BackupFileProblem::kNone);
  EXPECT_EQ(kept->block, SampleBlock());
  EXPECT_EQ(kept->family, kFamilyKtb716);
  EXPECT_EQ(kept->saved, "2024-05-01T12:34:56Z");
  EXPECT_EQ(kept->device_path, "usbstor:/dev/sg2");
  EXPECT_EQ(kept->identification, "CORVANE LUMA?NVMe SSD   0100");
}

TEST_F(BackupFolderTest, ACopyThatCannotBeWrittenSaysWhy) {
  std::string error;
  // A backup with no folder refuses to keep, with the no-state-folder text and no file.
  FileConfigurationBackup nowhere({});
  EXPECT_EQ(nowhere.Keep({"p", 0x0116, {}, {}, SampleBlock()}, error), std::nullopt);
  EXPECT_EQ(error, kNoStateFolderText);

  // A file where the folder should be.
  fs::create_directories(root_);
  WriteFile(root_ / "state", "");
  FileConfigurationBackup blocked(folder_);
  EXPECT_EQ(blocked.Keep({"p", 0x0116, {}, {}, SampleBlock()}, error), std::nullopt);
  // The error starts with the fixed intro followed by the folder's path, and a failed keep leaves
  // last_kept() empty.
  EXPECT_THAT(error, HasSubstr(std::string(kCannotCreateFolderIntro) + PathText(folder_)));
  EXPECT_EQ(blocked.last_kept(), "");
}

// A block of SampleBlock() whose product and serial string descriptors read `product` and
// `serial`.
ConfigurationBlock BlockNamed(std::string_view product, std::string_view serial) {
  // Each descriptor is a length byte of 2 plus the text's length, the type byte 0x03, then one
  // byte per character: "PRO NVMe" gives length 10. Product sits at 48 and serial at 84, clear of
  // the identity bytes at 0 and 200.
  ConfigurationBlock block = SampleBlock();
  const auto put = [&block](std::size_t offset, std::string_view text) {
    block[offset] = static_cast<std::uint8_t>(2 + text.size());
    block[offset + 1] = 0x03;
    std::copy(text.begin(), text.end(), block.begin() + static_cast<std::ptrdiff_t>(offset) + 2);
  };
  put(48, product);
  put(84, serial);
  return block;
}

// Copies come newest first by saved time, each with the product and serial read from its block. A
// usbstor path lists the two usbstor copies and not the simulated one, a sim path only the
// simulated one, whatever the device number, and the damaged file is left out though its name is
// newest.
TEST_F(BackupFolderTest, TheReadableCopiesOfTheSameKindAreListedNewestFirst) {
  const auto older_file =
      Keep(BlockNamed("LUMA NVMe", "SERIAL-OLDER"), "usbstor:/dev/sg2", kKeptAt - 24h);
  const auto newest_file =
      Keep(BlockNamed("PRO NVMe", "SERIAL-NEWEST"), "usbstor:/dev/sg3", kKeptAt);
  const auto simulated_file =
      Keep(BlockNamed("LUMA SSD", "CV716SIM00000001"), "sim:usbstor#1", kKeptAt + 1h);
  // Newer still, but damaged.
  WriteFile(folder_ / "ktb716-configuration-20240601T000000Z-001.json", "{");
  ASSERT_TRUE(older_file && newest_file && simulated_file);

  FileConfigurationBackup backup(folder_);
  EXPECT_THAT(
      backup.List(kFamilyKtb716, "usbstor:/dev/sg9"),
      ElementsAre(KeptCopy{*newest_file, "2024-05-01T12:34:56Z", "PRO NVMe", "SERIAL-NEWEST"},
                  KeptCopy{*older_file, "2024-04-30T12:34:56Z", "LUMA NVMe", "SERIAL-OLDER"}));
  EXPECT_THAT(backup.List(kFamilyKtb716, "sim:usbstor#2"),
              ElementsAre(KeptCopy{*simulated_file, "2024-05-01T13:34:56Z", "LUMA SSD",
                                   "CV716SIM00000001"}));
  // No copy of another family is listed, and a folder that does not exist gives an empty list, not
  // an error.
  EXPECT_THAT(backup.List(kFamilyKtb704, "usbstor:/dev/sg9"), IsEmpty());
  FileConfigurationBackup empty(root_ / "none");
  EXPECT_THAT(empty.List(kFamilyKtb716, "usbstor:/dev/sg9"), IsEmpty());
}

// ListBlocks gives the same copies in the same order as List, each with the block read from its
// file.
TEST_F(BackupFolderTest, ListBlocksGivesTheListedCopiesWithTheirBlocks) {
  const ConfigurationBlock older = BlockNamed("LUMA NVMe", "SERIAL-OLDER");
  const ConfigurationBlock newest = BlockNamed("PRO NVMe", "SERIAL-NEWEST");
  ASSERT_TRUE(Keep(older, "usbstor:/dev/sg2", kKeptAt - 24h));
  ASSERT_TRUE(Keep(newest, "usbstor:/dev/sg3", kKeptAt));

  FileConfigurationBackup backup(folder_);
  const std::vector<KeptBlock> blocks = backup.ListBlocks(kFamilyKtb716, "usbstor:/dev/sg9");
  const std::vector<KeptCopy> listed = backup.List(kFamilyKtb716, "usbstor:/dev/sg9");
  ASSERT_EQ(blocks.size(), 2u);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(blocks[0].copy, listed[0]);
  EXPECT_EQ(blocks[0].block, newest);
  EXPECT_EQ(blocks[1].copy, listed[1]);
  EXPECT_EQ(blocks[1].block, older);
}

// Each way a file can fail to be a copy that a restore may write.
struct RefusedCase {
  const char* name;
  std::function<void(nlohmann::json&)> change;  // applied to a valid document
  BackupFileProblem problem;
};

// Writes the block and its matching CRC, so a case using it passes the checksum and is refused for
// what the block holds.
void SetBlock(nlohmann::json& document, const std::vector<std::uint8_t>& block) {
  document["block"] = HexEncode(block);
  char checksum[9] = {};
  std::snprintf(checksum, sizeof checksum, "%08lx", static_cast<unsigned long>(Crc32(block)));
  document["block_crc32"] = checksum;
}

// googletest prints the case by its name, as a std::function member has no readable form.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

// A change that gives the document SampleBlock() with one byte (or two) changed, and its checksum.
std::function<void(nlohmann::json&)> SampleBlockWith(
    std::function<void(ConfigurationBlock&)> change) {
  // Applies the change to a fresh SampleBlock() and stores it through SetBlock, so the refusal
  // comes from the changed bytes and not the checksum.
  return [change](nlohmann::json& document) {
    ConfigurationBlock block = SampleBlock();
    change(block);
    SetBlock(document, {block.begin(), block.end()});
  };
}

class RefusedBackupTest : public BackupFolderTest,
                          public ::testing::WithParamInterface<RefusedCase> {};

// Each case keeps a valid copy, edits its document, writes it back and expects nullopt with the
// case's problem; every problem must also have a text to show.
TEST_P(RefusedBackupTest, IsRefusedWithItsReason) {
  const std::optional<std::string> file = Keep(SampleBlock());
  ASSERT_TRUE(file);
  nlohmann::json document = nlohmann::json::parse(ReadFile(*file));
  GetParam().change(document);
  WriteFile(*file, document.dump());

  // Preset to kNone so the expected problem must come from the reader.
  BackupFileProblem problem = BackupFileProblem::kNone;
  EXPECT_EQ(ReadConfigurationBackup(*file, problem), std::nullopt);
  EXPECT_EQ(problem, GetParam().problem);
  EXPECT_NE(BackupFileProblemText(problem), "");
}

// The cases set apart malformed documents, a wrong family (19 against 22), a block of the wrong
// length even with a matching checksum, a block that no longer matches its checksum, all-0xFF and
// all-0x00 blocks, and identity bytes, probe or inquiry that disagree; a family given as text is
// malformed, not a wrong family, and a missing probe is malformed while a null inquiry is a
// disagreement.
INSTANTIATE_TEST_SUITE_P(
    Files, RefusedBackupTest,
    ::testing::Values(
        RefusedCase{"NotAnObject", [](auto& d) { d = nlohmann::json::array(); },
                    BackupFileProblem::kMalformed},
        RefusedCase{"OtherFormat", [](auto& d) { d["format"] = "trace"; },
                    BackupFileProblem::kMalformed},
        RefusedCase{"LaterVersion", [](auto& d) { d["version"] = 2; },
                    BackupFileProblem::kMalformed},
        RefusedCase{"NoBlock", [](auto& d) { d.erase("block"); }, BackupFileProblem::kMalformed},
        RefusedCase{"BlockNotHex", [](auto& d) { d["block"] = "zz"; },
                    BackupFileProblem::kMalformed},
        RefusedCase{"FamilyAsText", [](auto& d) { d["chip"]["family"] = "22"; },
                    BackupFileProblem::kMalformed},
        RefusedCase{"Ktb704", [](auto& d) { d["chip"]["family"] = 19; },
                    BackupFileProblem::kWrongFamily},
        RefusedCase{"ShortBlock",
                    [](auto& d) { SetBlock(d, std::vector<std::uint8_t>(511, 0x2D)); },
                    BackupFileProblem::kWrongSize},
        RefusedCase{"LongBlock", [](auto& d) { SetBlock(d, std::vector<std::uint8_t>(513, 0x2D)); },
                    BackupFileProblem::kWrongSize},
        RefusedCase{"OneByteChanged",
                    [](auto& d) {
                      // The hex text, two characters per byte with the high digit first.
                      std::string block = d["block"];
                      // Character 10 is the high digit of byte 5, which holds 5 * 13 + 1 = 66, hex
                      // 42, so its '4' becomes '0'; the CRC stays as saved, so the file fails the
                      // checksum.
                      block[10] = block[10] == '0' ? '1' : '0';
                      d["block"] = block;
                    },
                    BackupFileProblem::kBadChecksum},
        RefusedCase{"ErasedBlock",
                    [](auto& d) { SetBlock(d, std::vector<std::uint8_t>(512, 0xFF)); },
                    BackupFileProblem::kErased},
        // A checksum only says the block is the one saved; zeros are no enclosure's identity.
        RefusedCase{"ZeroBlockWithItsChecksum",
                    [](auto& d) { SetBlock(d, std::vector<std::uint8_t>(512, 0x00)); },
                    BackupFileProblem::kBlank},
        RefusedCase{"OtherUsbVendor",
                    SampleBlockWith([](ConfigurationBlock& block) { block[0] = 0x2E; }),
                    BackupFileProblem::kDisagrees},
        RefusedCase{
            "UsbProductMostSignificantByteFirst",
            SampleBlockWith([](ConfigurationBlock& block) { std::swap(block[2], block[3]); }),
            BackupFileProblem::kDisagrees},
        RefusedCase{"OtherInquiryVendor",
                    SampleBlockWith([](ConfigurationBlock& block) { block[200] = 'c'; }),
                    BackupFileProblem::kDisagrees},
        RefusedCase{"OtherInquiryProduct",
                    SampleBlockWith([](ConfigurationBlock& block) { block[223] = 'X'; }),
                    BackupFileProblem::kDisagrees},
        RefusedCase{"OtherProbeAnswer",
                    [](auto& d) { d["probe"] = "f4e7152d070400000000000000000000"; },
                    BackupFileProblem::kDisagrees},
        RefusedCase{"NoInquiryToAgreeWith", [](auto& d) { d["inquiry"] = nullptr; },
                    BackupFileProblem::kDisagrees},
        RefusedCase{"NoProbe", [](auto& d) { d.erase("probe"); }, BackupFileProblem::kMalformed},
        RefusedCase{"InquiryNotHex", [](auto& d) { d["inquiry"] = "zz"; },
                    BackupFileProblem::kMalformed}),
    CaseName);

// A missing file is kUnreadable, while one that exists but is not JSON is kMalformed; the root is
// made first, as SetUp does not create it.
TEST_F(BackupFolderTest, FilesThatAreNoDocumentAreRefused) {
  BackupFileProblem problem = BackupFileProblem::kNone;
  EXPECT_EQ(ReadConfigurationBackup(root_ / "missing.json", problem), std::nullopt);
  EXPECT_EQ(problem, BackupFileProblem::kUnreadable);
  fs::create_directories(root_);
  WriteFile(root_ / "text.json", "not json");
  EXPECT_EQ(ReadConfigurationBackup(root_ / "text.json", problem), std::nullopt);
  EXPECT_EQ(problem, BackupFileProblem::kMalformed);
}

// ---- On the simulated bridge ----

class Progress final : public UpdateProgress {
 public:
  // Position and message pumping are ignored; only the messages given to Inform are kept, for the
  // later check.
  void SetProgressPosition(unsigned) override {}
  void PumpMessages() override {}
  void Inform(std::string_view message) override { messages.emplace_back(message); }
  std::vector<std::string> messages;
};

// The bridge and every update here take the sample images, which the simulated bridge runs, so the
// test runs alike in a build that carries the maker's images.
TEST_F(BackupFolderTest, ARestoreBringsBackTheBlockThatAnInterruptedUpdateLost) {
  ImmediateClock clock;
  sim::SimulatedTransport transport(clock);
  sim::SimulatedBridge& bridge =
      transport.Attach("sim:usbstor#1", sim::Ktb716WithImage(kOlderNvmeFirmwareName));
  // The bridge's own block before any update, which the restore must bring back.
  const ConfigurationBlock own_block = sim::ConfigurationBlock(bridge.state());
  const Device device{transport, "sim:usbstor#1"};
  FileConfigurationBackup backup(folder_);
  Progress progress;

  // Cut off at the write-back: the download has erased the block.
  bridge.InjectFault({.command = sim::Command::kWriteFlash, .kind = sim::FaultKind::kDeviceGone});
  // The update fails, yet a copy of the block is kept before it is lost, as last_kept() shows
  // below; {&backup, std::nullopt} gives a backup and no block to write back.
  EXPECT_FALSE(UpdateFirmware(progress, device, kFamilyKtb716, clock, SampleFirmwareImages(),
                              {&backup, std::nullopt}));
  // Reconnects the bridge after the fault took it away, so its state can be read.
  bridge.PlugIn();
  ASSERT_TRUE(IsErasedBlock(sim::ConfigurationBlock(bridge.state())));
  const std::string kept_file = backup.last_kept();
  ASSERT_NE(kept_file, "");
  BackupFileProblem problem_of_kept = BackupFileProblem::kNone;

  // The next update finds the block erased and names the copy.
  ASSERT_TRUE(UpdateFirmware(progress, device, kFamilyKtb716, clock, SampleFirmwareImages(),
                             {&backup, std::nullopt}));
  // The copy is listed with its saved time read back from the file and the product and serial that
  // the simulated bridge's block carries.
  const std::vector<KeptCopy> listed = {
      KeptCopy{kept_file, ReadConfigurationBackup(kept_file, problem_of_kept).value().saved,
               "LUMA SSD", "CV716SIM00000001"}};
  EXPECT_THAT(progress.messages, ElementsAre(ErasedConfigurationBlockMessage(listed)));
  EXPECT_NE(sim::ConfigurationBlock(bridge.state()), own_block);

  BackupFileProblem problem = BackupFileProblem::kNone;
  const std::optional<KeptConfiguration> kept = ReadConfigurationBackup(kept_file, problem);
  ASSERT_TRUE(kept) << BackupFileProblemText(problem);
  // Passing the kept block as the second choice writes it back, and the bridge's block equals
  // own_block again.
  ASSERT_TRUE(UpdateFirmware(progress, device, kFamilyKtb716, clock, SampleFirmwareImages(),
                             {&backup, kept->block}));
  EXPECT_EQ(sim::ConfigurationBlock(bridge.state()), own_block);
  // After a reconnect the probe's byte at kProbeLoaderModeByte reads 1 and the restored block is
  // still there.
  bridge.Unplug();
  bridge.PlugIn();
  EXPECT_EQ(bridge.state().probe[kProbeLoaderModeByte], 1);
  EXPECT_EQ(sim::ConfigurationBlock(bridge.state()), own_block);
}

}  // namespace
}  // namespace corvane::configuration_backup_file_test
