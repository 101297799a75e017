// The simulated bridge's firmware side: what it runs after power-on, how it takes firmware in
// normal and in loader mode, what it erases, and the faults on these commands. Driven through the
// bridge command routines, as the update drives it.

#include "sim/simulated_firmware.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "case_name.h"
#include "device/bridge_commands.h"
#include "sim/simulated_transport.h"
#include "update/sample_firmware.h"

namespace corvane::sim::simulated_firmware_test {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr const char* kPath = "sim:bridge";
// Each firmware piece is exactly this long: the refusal cases show 512 and 2048 byte pieces and an
// offset of 0x200 refused, so every piece offset is a multiple of 0x400.
constexpr std::uint32_t kPiece = 1024;
// The WRITE BUFFER mode under which the simulated bridge takes firmware pieces; the loader goes
// under kLoader instead, and mode 0x05 is refused as an unknown mode.
constexpr std::uint8_t kPieces = 0x0E;
constexpr std::uint8_t kLoader = 0x06;

using Block = std::array<std::uint8_t, kConfigurationBlockSize>;
using Descriptor = std::array<std::uint8_t, 4>;

// Builds a fresh copy of a named sample image on each call, so a test may change its copy freely.
std::vector<std::uint8_t> Sample(std::string_view name) { return BuildSampleImage(name); }

// Bytes 12 to 15 of the probe reply hold the running firmware's version, for example 0, 2, 0x01,
// 0x02 for the current KTB716 image; in loader mode all four are zero.
std::array<std::uint8_t, 4> VersionOf(const std::array<std::uint8_t, 16>& probe) {
  return {probe[12], probe[13], probe[14], probe[15]};
}

// Attach must run before bridge(), which dereferences the stored pointer; the bridge itself is
// owned by the transport, and device talks to it through the transport under kPath.
class SimulatedFirmwareTest : public ::testing::Test {
 protected:
  SimulatedBridge& Attach(BridgeState state) {
    bridge_ = &transport.Attach(kPath, std::move(state));
    return *bridge_;
  }
  SimulatedBridge& bridge() { return *bridge_; }

  // READ BUFFER mode 3 returns the descriptor: byte 0 is the offset boundary and bytes 1 to 3 the
  // buffer capacity, big-endian, so {10, 0x01, 0x04, 0x00} is a capacity of 0x10400. A failed read
  // is only an EXPECT failure, so the test goes on and compares a zeroed descriptor.
  Descriptor ReadDescriptor() {
    Descriptor descriptor{};
    EXPECT_TRUE(ReadBuffer(device, 3, 0, 0, descriptor));
    return descriptor;
  }
  std::array<std::uint8_t, 16> Probe() {
    std::array<std::uint8_t, 16> probe{};
    EXPECT_TRUE(BridgeProbe(device, probe));
    return probe;
  }
  // The image offset also serves as the buffer offset in the command. The subspan needs offset +
  // kPiece within the image, or it is undefined.
  bool SendPiece(std::span<const std::uint8_t> image, std::uint32_t offset) {
    return WriteBuffer(device, 0, kPieces, image.subspan(offset, kPiece), offset);
  }
  // Sends the first `length` bytes of `image` in pieces; false at the first refusal.
  bool SendPieces(std::span<const std::uint8_t> image, std::uint32_t length) {
    // Every piece is a full kPiece, so when length is not a multiple of kPiece the last piece runs
    // past length. For example, a length of 0x10000 sends 64 pieces, at offsets 0 through 0xFC00.
    for (std::uint32_t offset = 0; offset < length; offset += kPiece) {
      if (!SendPiece(image, offset)) return false;
    }
    return true;
  }
  // READ BUFFER mode 1 reads back what the flash holds at the offset; on refusal the returned
  // piece stays all zero.
  std::vector<std::uint8_t> ReadPiece(std::uint32_t offset) {
    std::vector<std::uint8_t> piece(kPiece, 0);
    EXPECT_TRUE(ReadBuffer(device, 1, 0, offset, piece));
    return piece;
  }
  // Sends one CDB straight to the bridge, so that its sense data stays for the test to read.
  ScsiOutcome SendOut(const Cdb& cdb, std::span<std::uint8_t> data) {
    return bridge().Handle(ScsiRequest{cdb.view(), DataDirection::kOut, data, 50}, clock);
  }
  // A view straight into the simulated flash, bypassing any command; it stays valid only while the
  // flash vector is not resized.
  std::span<const std::uint8_t> Flash(std::uint32_t at, std::uint32_t length) {
    return std::span<const std::uint8_t>(bridge().state().flash).subspan(at, length);
  }

  // The declaration order is needed: members are built in this order, the transport takes the
  // clock and the device takes the transport.
  ImmediateClock clock;
  SimulatedTransport transport{clock};
  Device device{transport, kPath};

 private:
  SimulatedBridge* bridge_ = nullptr;
};

// --- Power-on: what runs, what the probe reports ------------------------------------------------

struct PowerOnCase {
  const char* name;
  std::function<BridgeState()> make;
  // 1 while the firmware image runs, 0 while the ROM or a loader answers.
  std::uint8_t runs_firmware;  // probe byte 6
  std::uint8_t revision;       // probe byte 11
  std::array<std::uint8_t, 4> version;
  // The expected READ BUFFER mode 3 descriptor. Loader mode shows 0xFF in byte 0 and, for the
  // KTB716, a capacity of 0x10000 instead of 0x10400.
  Descriptor descriptor;
};

// Lets gtest print a parameter by its case name instead of a byte dump.
void PrintTo(const PowerOnCase& c, std::ostream* os) { *os << c.name; }

class PowerOnTest : public SimulatedFirmwareTest,
                    public ::testing::WithParamInterface<PowerOnCase> {};

TEST_P(PowerOnTest, ProbeAndDescriptorTellWhatRuns) {
  Attach(GetParam().make());
  const auto probe = Probe();
  EXPECT_EQ(probe[6], GetParam().runs_firmware);
  EXPECT_EQ(probe[11], GetParam().revision);
  EXPECT_THAT(VersionOf(probe), ElementsAreArray(GetParam().version));
  EXPECT_EQ(ReadDescriptor(), GetParam().descriptor);

  // The second probe command must return the same 16 bytes, whichever runner answers.
  std::array<std::uint8_t, 16> alt{};
  ASSERT_TRUE(BridgeProbeAlt(device, alt));
  EXPECT_EQ(alt, probe) << "both probes come from the running firmware";
}

// The image is resealed after the revision character is patched, so it stays valid and powers up;
// the NvmeRevisionFromImage case then expects '3' in probe byte 11.
BridgeState Ktb716WithRevision(char revision) {
  std::vector<std::uint8_t> image = Sample("KTB716_FW");
  image[kRevisionCharacterOffset] = static_cast<std::uint8_t>(revision);
  SealImage(image, ImageKind::kNvmeFirmware);
  return Ktb716WithImage(image);
}

// One flipped bit in the program, without SealImage, makes the bridge power up in loader mode,
// with a zero version and a 0xFF descriptor.
BridgeState Ktb716WithBrokenImage() {
  std::vector<std::uint8_t> image = Sample("KTB716_V234_01_00_01");
  image[0x8000] ^= 0x01;  // not sealed again: its end values no longer match
  return Ktb716WithImage(image);
}

// Outdated and current images differ only in the version bytes. Every case that ends up in loader
// mode (the loader preset, a broken image, the other chip's image, a loader image) shows
// runs_firmware 0 and a zero version; the KTB704 keeps capacity 0x00C400 in both modes.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, PowerOnTest,
    ::testing::Values(PowerOnCase{"NvmeOutdated",
                                  [] { return Ktb716WithImage("KTB716_FW"); },
                                  1,
                                  '1',
                                  {0, 2, 0x00, 0x08},
                                  {10, 0x01, 0x04, 0x00}},
                      PowerOnCase{"NvmeCurrent",
                                  [] { return Ktb716WithImage("KTB716_V234_01_00_01"); },
                                  1,
                                  '1',
                                  {0, 2, 0x01, 0x02},
                                  {10, 0x01, 0x04, 0x00}},
                      PowerOnCase{"NvmeLoader",
                                  [] { return Ktb716InLoaderMode(); },
                                  0,
                                  '1',
                                  {0, 0, 0, 0},
                                  {0xFF, 0x01, 0x00, 0x00}},
                      PowerOnCase{"SataOutdated",
                                  [] { return Ktb704WithImage(BuildOlderSataImage()); },
                                  1,
                                  '1',
                                  {0, 2, 0x01, 0x03},
                                  {10, 0x00, 0xC4, 0x00}},
                      PowerOnCase{"SataCurrent",
                                  [] { return Ktb704WithImage("KTB704_FW"); },
                                  1,
                                  '1',
                                  {0, 2, 0x01, 0x04},
                                  {10, 0x00, 0xC4, 0x00}},
                      PowerOnCase{"SataLoader",
                                  [] { return Ktb704InLoaderMode(); },
                                  0,
                                  '1',
                                  {0, 0, 0, 0},
                                  {0xFF, 0x00, 0xC4, 0x00}},
                      // The revision character comes from the image the KTB716 runs.
                      PowerOnCase{"NvmeRevisionFromImage",
                                  [] { return Ktb716WithRevision('3'); },
                                  1,
                                  '3',
                                  {0, 2, 0x00, 0x08},
                                  {10, 0x01, 0x04, 0x00}},
                      PowerOnCase{"NvmeBrokenImage",
                                  Ktb716WithBrokenImage,
                                  0,
                                  '1',
                                  {0, 0, 0, 0},
                                  {0xFF, 0x01, 0x00, 0x00}},
                      // A chip does not run the other chip's firmware.
                      PowerOnCase{"SataChipWithNvmeImage",
                                  [] { return Ktb704WithImage(Sample("KTB716_V234_01_00_01")); },
                                  0,
                                  '1',
                                  {0, 0, 0, 0},
                                  {0xFF, 0x00, 0xC4, 0x00}},
                      PowerOnCase{"NvmeChipWithLoaderImage",
                                  [] { return Ktb716WithImage(Sample("KTB716_ROM_MFG")); },
                                  0,
                                  '1',
                                  {0, 0, 0, 0},
                                  {0xFF, 0x01, 0x00, 0x00}}),
    CaseName);

// The presets place the device's own configuration block at 0x11000 on the KTB716 and at 0xD000 on
// the KTB704, not the copy carried in the image.
TEST_F(SimulatedFirmwareTest, PresetsKeepTheDevicesOwnConfigurationBlock) {
  const std::vector<std::uint8_t> image = Sample("KTB716_V234_01_00_01");
  const BridgeState state = Ktb716WithImage(image);
  EXPECT_EQ(ConfigurationBlock(state), DeviceConfigurationBlock(BridgeChip::kKtb716));
  EXPECT_THAT(std::span(state.flash).subspan(0x11000, kConfigurationBlockSize),
              ElementsAreArray(DeviceConfigurationBlock(BridgeChip::kKtb716)));
  // In the image, the configuration block follows directly after the program, at
  // kNvmeProgramLength.
  const std::span<const std::uint8_t> image_block(image.data() + kNvmeProgramLength,
                                                  kConfigurationBlockSize);
  EXPECT_FALSE(std::ranges::equal(ConfigurationBlock(state), image_block))
      << "the device has its own serial number, not the image's default";
  const Block block = ConfigurationBlock(state);
  EXPECT_TRUE(std::ranges::equal(std::span(block).first(4), image_block.first(4)))
      << "the same USB identity";
  // Between the program's end and 0x11000 the flash stays erased (0xFF).
  EXPECT_THAT(std::span(state.flash).subspan(kNvmeProgramLength, 0x11000 - kNvmeProgramLength),
              Each(0xFF))
      << "only the program and the block are in flash";

  const BridgeState sata = Ktb704InLoaderMode();
  EXPECT_THAT(std::span(sata.flash).subspan(0xD000, kConfigurationBlockSize),
              ElementsAreArray(DeviceConfigurationBlock(BridgeChip::kKtb704)));
  // The KTB704 loader preset has no program at all, only its configuration block.
  EXPECT_THAT(std::span(sata.flash).first(kSataProgramLength), Each(0xFF));
}

TEST_F(SimulatedFirmwareTest, OlderSataImageIsAValidImageOfAnotherBuild) {
  const std::vector<std::uint8_t> older = BuildOlderSataImage();
  EXPECT_TRUE(IsValidFirmwareImage(older));
  EXPECT_THAT(*VersionField(older), ElementsAre('0', '1', '0', '2'));
  const std::vector<std::uint8_t> current = Sample("KTB704_FW");
  // The first 4096 bytes of the code region differ, so the older image is a different build and
  // not just a relabelled copy.
  EXPECT_FALSE(std::ranges::equal(std::span(older).subspan(kCodeRegionOffset, 4096),
                                  std::span(current).subspan(kCodeRegionOffset, 4096)));
}

// --- Normal mode --------------------------------------------------------------------------------

TEST_F(SimulatedFirmwareTest, ProgramsPiecesButRunsTheOldImageUntilPowerOn) {
  // The pieces land in flash as they arrive, yet the probe keeps the old version until a power-on.
  Attach(Ktb716WithImage("KTB716_FW"));
  const std::vector<std::uint8_t> image = Sample("KTB716_V234_01_00_01");
  const Block own_block = ConfigurationBlock(bridge().state());

  ASSERT_TRUE(SendPieces(image, kNvmeProgramLength));
  EXPECT_TRUE(
      std::ranges::equal(Flash(0, kNvmeProgramLength), std::span(image).first(kNvmeProgramLength)));
  EXPECT_THAT(ReadPiece(0x8000), ElementsAreArray(std::span(image).subspan(0x8000, kPiece)));
  EXPECT_THAT(ReadPiece(0x10000), ElementsAreArray(std::span(image).subspan(0x10000, kPiece)));
  EXPECT_THAT(VersionOf(Probe()), ElementsAre(0, 2, 0x00, 0x08))
      << "nothing activates the new image";

  // The download erased the configuration block along with its flash block, so it is written back
  // with WriteFlash (mode 1) before the power-on.
  ASSERT_TRUE(WriteFlash(device, 0x11000, own_block, 1));
  bridge().Unplug();
  bridge().PlugIn();
  const auto probe = Probe();
  EXPECT_EQ(probe[6], 1);
  EXPECT_THAT(VersionOf(probe), ElementsAre(0, 2, 0x01, 0x02));
  EXPECT_EQ(ConfigurationBlock(bridge().state()), own_block);
}

// On the KTB716 the erase unit is a 0x10000 byte block. A piece that starts a block erases the
// whole block: the piece at 0x10000 wipes 0x10000 to 0x1FFFF, which holds the configuration block
// at 0x11000.
TEST_F(SimulatedFirmwareTest, Ktb716DownloadErasesTheBlockHoldingTheConfigurationBlock) {
  Attach(Ktb716WithImage("KTB716_FW"));
  bridge().state().flash[0x20000] = 0x42;  // the next block, which no piece reaches
  const Block own_block = ConfigurationBlock(bridge().state());
  const std::vector<std::uint8_t> image = Sample("KTB716_V234_01_00_01");

  // These 64 pieces all fall in block 0, which the piece at offset 0 erased.
  ASSERT_TRUE(SendPieces(image, 0x10000));
  EXPECT_EQ(ConfigurationBlock(bridge().state()), own_block) << "block 1 not reached yet";
  ASSERT_TRUE(SendPiece(image, 0x10000));
  EXPECT_THAT(ConfigurationBlock(bridge().state()), Each(0xFF));
  // Only the first kPiece bytes of block 1 were programmed, so the rest of the block, from 0x10400
  // to 0x1FFFF, reads as erased.
  EXPECT_THAT(Flash(0x10400, 0x10000 - 0x400), Each(0xFF));
  EXPECT_EQ(bridge().state().flash[0x20000], 0x42);
}

// The KTB704 erases 0x1000 byte sectors only as far as the program reaches. 0xC800 lies in the
// program's last sector and is erased; the block at 0xD000 lies outside every sector reached and
// is kept.
TEST_F(SimulatedFirmwareTest, Ktb704DownloadErasesSectorsAndKeepsItsBlockAt0xD000) {
  Attach(Ktb704WithImage(BuildOlderSataImage()));
  bridge().state().flash[0xC800] = 0x00;  // behind the program, in the last sector it reaches
  const Block own_block = ConfigurationBlock(bridge().state());
  const std::vector<std::uint8_t> image = Sample("KTB704_FW");

  ASSERT_TRUE(SendPieces(image, kSataProgramLength));
  EXPECT_TRUE(
      std::ranges::equal(Flash(0, kSataProgramLength), std::span(image).first(kSataProgramLength)));
  EXPECT_EQ(bridge().state().flash[0xC800], 0xFF);
  EXPECT_EQ(ConfigurationBlock(bridge().state()), own_block);
  bridge().PlugIn();
  EXPECT_THAT(VersionOf(Probe()), ElementsAre(0, 2, 0x01, 0x04));
}

// Offset 0 restarts the download: block 0 is erased again, so the second piece does not land on
// top of the first.
TEST_F(SimulatedFirmwareTest, APieceAtOffsetZeroStartsANewDownload) {
  Attach(Ktb716WithImage("KTB716_FW"));
  const std::vector<std::uint8_t> first(kPiece, 0x0F);
  const std::vector<std::uint8_t> second(kPiece, 0xF0);
  ASSERT_TRUE(SendPiece(first, 0));
  ASSERT_TRUE(SendPiece(second, 0));
  EXPECT_THAT(ReadPiece(0), Each(0xF0)) << "erased again, not programmed over the first";
  EXPECT_THAT(ReadPiece(kPiece), Each(0xFF)) << "the whole block was erased";
}

// A power cut during a piece: the piece's erase is done and the pages programmed before the cut
// stay; the next power-on finds what that leaves.
TEST_F(SimulatedFirmwareTest, Ktb716CutDuringTheLastPieceLosesTheBlockAndTheProgram) {
  // With .bytes = 512, the first 512 bytes of the piece at 0x10000 are programmed before the cut,
  // after block 1 (and the configuration block with it) was already erased.
  Attach(Ktb716WithImage("KTB716_FW"));
  const std::vector<std::uint8_t> image = Sample("KTB716_V234_01_00_01");
  ASSERT_TRUE(SendPieces(image, 0x10000));
  bridge().InjectFault(
      Fault{.command = Command::kWriteBuffer, .kind = FaultKind::kPowerCut, .bytes = 512});
  EXPECT_FALSE(SendPiece(image, 0x10000));
  // The power cut takes the bridge off the transport until PlugIn.
  EXPECT_FALSE(bridge().present());

  EXPECT_TRUE(std::ranges::equal(Flash(0x10000, 512), std::span(image).subspan(0x10000, 512)));
  EXPECT_THAT(Flash(0x10200, 512), Each(0xFF)) << "the rest of the piece was never programmed";
  EXPECT_THAT(ConfigurationBlock(bridge().state()), Each(0xFF)) << "erased with its block";
  bridge().PlugIn();
  EXPECT_EQ(Probe()[6], 0) << "the program's end is missing: loader mode";
}

// A cut with .bytes = 0 on the first piece: only sector 0 (0x1000 bytes, four pieces) is erased,
// and the old program past it stays. Even so, the power-on finds no valid program.
TEST_F(SimulatedFirmwareTest, Ktb704CutDuringTheFirstPieceErasesOnlyItsSector) {
  Attach(Ktb704WithImage(BuildOlderSataImage()));
  const std::vector<std::uint8_t> old_program(bridge().state().flash.begin(),
                                              bridge().state().flash.begin() + kSataProgramLength);
  const Block own_block = ConfigurationBlock(bridge().state());
  bridge().InjectFault(
      Fault{.command = Command::kWriteBuffer, .kind = FaultKind::kPowerCut, .bytes = 0});
  EXPECT_FALSE(SendPiece(Sample("KTB704_FW"), 0));

  EXPECT_THAT(Flash(0, 0x1000), Each(0xFF)) << "erased, nothing programmed";
  EXPECT_TRUE(std::ranges::equal(Flash(0x1000, kSataProgramLength - 0x1000),
                                 std::span(old_program).subspan(0x1000)));
  EXPECT_EQ(ConfigurationBlock(bridge().state()), own_block);
  bridge().PlugIn();
  EXPECT_EQ(Probe()[6], 0) << "no valid program: loader mode";
}

struct PieceRefusal {
  const char* name;
  std::uint32_t offset;
  std::uint32_t length;
  std::uint8_t additional_sense_code;
};

void PrintTo(const PieceRefusal& c, std::ostream* os) { *os << c.name; }

class PieceRefusalTest : public SimulatedFirmwareTest,
                         public ::testing::WithParamInterface<PieceRefusal> {};

// Additional sense code 0x24 is INVALID FIELD IN CDB. The whole flash is compared, to show that a
// refusal also erases nothing.
TEST_P(PieceRefusalTest, RefusesAndProgramsNothing) {
  Attach(Ktb716WithImage("KTB716_FW"));
  const std::vector<std::uint8_t> flash_before = bridge().state().flash;
  std::vector<std::uint8_t> data(GetParam().length, 0x00);
  const Cdb cdb = WriteBufferCdb(kPieces, 0, GetParam().offset, GetParam().length);
  EXPECT_EQ(SendOut(cdb, data).scsi_status, 2);
  EXPECT_EQ(bridge().state().sense[12], GetParam().additional_sense_code);
  EXPECT_EQ(bridge().state().flash, flash_before);
}

INSTANTIATE_TEST_SUITE_P(Pieces, PieceRefusalTest,
                         ::testing::Values(PieceRefusal{"OffsetNotOnBoundary", 0x200, 1024, 0x24},
                                           PieceRefusal{"ShorterPiece", 0, 512, 0x24},
                                           PieceRefusal{"LongerPiece", 0, 2048, 0x24},
                                           PieceRefusal{"PastCapacity", 0x10400, 1024, 0x24}),
                         CaseName);

// Three refusals in a row, each checked by its own sense code. None of them changes the runner
// away from the firmware.
TEST_F(SimulatedFirmwareTest, RefusalsCarryTheirSenseCodes) {
  Attach(Ktb716WithImage("KTB716_FW"));
  std::vector<std::uint8_t> piece(kPiece, 0);
  std::vector<std::uint8_t> loader = Sample("KTB716_ROM_MFG");
  // A loader sent in mode 0x06 to running firmware is out of sequence: the sense is a command
  // sequence error, not an invalid field.
  EXPECT_EQ(SendOut(WriteBufferCdb(kLoader, 0, 0, 0x10000), loader).scsi_status, 2);
  EXPECT_EQ(bridge().state().sense[12], kAscCommandSequenceError)
      << "the running firmware takes no loader";
  EXPECT_EQ(SendOut(WriteFlashCdb(0, 0, 3), {}).scsi_status, 2);
  EXPECT_EQ(bridge().state().sense[12], kAscCommandSequenceError) << "mode 3 is the loader's";
  EXPECT_EQ(SendOut(WriteBufferCdb(0x05, 0, 0, kPiece), piece).scsi_status, 2);
  EXPECT_EQ(bridge().state().sense[12], kAscInvalidFieldInCdb) << "an unknown mode";
  EXPECT_EQ(bridge().state().runner, FirmwareRunner::kFirmware);
}

// --- Loader mode --------------------------------------------------------------------------------

TEST_F(SimulatedFirmwareTest, LoaderModeTakesTheLoaderThenMode3ThenPieces) {
  Attach(Ktb716InLoaderMode());
  const std::vector<std::uint8_t> image = Sample("KTB716_V234_01_00_01");
  const std::vector<std::uint8_t> loader = Sample("KTB716_ROM_MFG");

  EXPECT_FALSE(SendPiece(image, 0)) << "the ROM takes no firmware pieces";
  std::vector<std::uint8_t> piece(kPiece, 0);
  EXPECT_FALSE(ReadBuffer(device, 1, 0, 0, piece));
  EXPECT_FALSE(WriteFlash(device, 0, {}, 3)) << "no loader runs yet";

  ASSERT_TRUE(WriteBuffer(device, 0, kLoader, loader, 0));
  EXPECT_EQ(bridge().state().runner, FirmwareRunner::kLoaderStarted);
  // A started loader still reports the loader-mode descriptor; only mode 3 brings the normal one
  // with boundary 10 and capacity 0x10400.
  EXPECT_THAT(ReadDescriptor(), ElementsAre(0xFF, 0x01, 0x00, 0x00));
  EXPECT_FALSE(SendPiece(image, 0)) << "not before WriteFlash mode 3";

  ASSERT_TRUE(WriteFlash(device, 0, {}, 3));
  EXPECT_THAT(ReadDescriptor(), ElementsAre(10, 0x01, 0x04, 0x00));
  ASSERT_TRUE(SendPieces(image, kNvmeProgramLength));
  EXPECT_THAT(ReadPiece(0x400), ElementsAreArray(std::span(image).subspan(0x400, kPiece)));
  ASSERT_TRUE(WriteFlash(device, 0, {}, 3)) << "the loader takes mode 3 again for a new try";
  EXPECT_EQ(Probe()[6], 0) << "still the loader until power-on";

  bridge().Unplug();
  bridge().PlugIn();
  const auto probe = Probe();
  EXPECT_EQ(probe[6], 1);
  EXPECT_THAT(VersionOf(probe), ElementsAre(0, 2, 0x01, 0x02));
}

// spoil changes the sample loader before it is sent, and offset is the buffer offset used in the
// command.
struct LoaderRefusal {
  const char* name;
  std::function<BridgeState()> make;
  std::function<void(std::vector<std::uint8_t>&)> spoil;
  std::uint32_t offset;
  std::uint8_t additional_sense_code;
};

void PrintTo(const LoaderRefusal& c, std::ostream* os) { *os << c.name; }

class LoaderRefusalTest : public SimulatedFirmwareTest,
                          public ::testing::WithParamInterface<LoaderRefusal> {};

// The CDB's length is taken from the spoiled loader, so a resized loader also changes the length
// field in the command.
TEST_P(LoaderRefusalTest, StaysInLoaderMode) {
  Attach(GetParam().make());
  std::vector<std::uint8_t> loader = Sample("KTB716_ROM_MFG");
  GetParam().spoil(loader);
  const Cdb cdb =
      WriteBufferCdb(kLoader, 0, GetParam().offset, static_cast<std::uint32_t>(loader.size()));
  const ScsiOutcome outcome =
      bridge().Handle(ScsiRequest{cdb.view(), DataDirection::kOut, loader, 50}, clock);
  EXPECT_EQ(outcome.scsi_status, 2);
  EXPECT_EQ(bridge().state().sense[12], GetParam().additional_sense_code);
  EXPECT_EQ(bridge().state().runner, FirmwareRunner::kRom);
  // Mode 3 is still refused, which confirms that no loader was started.
  EXPECT_FALSE(WriteFlash(device, 0, {}, 3));
}

// A loader of the wrong content (one corrupted bit, a firmware image cut to the loader size, or
// any KTB704 loader) is refused with INVALID FIELD IN PARAMETER LIST. A wrong length (0xC400) or
// an offset other than 0 is refused with INVALID FIELD IN CDB.
INSTANTIATE_TEST_SUITE_P(
    Loaders, LoaderRefusalTest,
    ::testing::Values(LoaderRefusal{"CorruptedByte", Ktb716InLoaderMode,
                                    [](auto& loader) { loader[30000] ^= 0x80; }, 0,
                                    kAscInvalidFieldInParameterList},
                      LoaderRefusal{"NotALoader", Ktb716InLoaderMode,
                                    [](auto& loader) {
                                      loader = Sample("KTB716_V234_01_00_01");
                                      loader.resize(kNvmeLoaderSize);
                                    },
                                    0, kAscInvalidFieldInParameterList},
                      LoaderRefusal{"ShortLoader", Ktb716InLoaderMode,
                                    [](auto& loader) { loader.resize(0xC400); }, 0,
                                    kAscInvalidFieldInCdb},
                      LoaderRefusal{"NotAtOffsetZero", Ktb716InLoaderMode, [](auto&) {}, 0x400,
                                    kAscInvalidFieldInCdb},
                      // The KTB704's ROM knows no loader: even one of its loader size is refused.
                      LoaderRefusal{"Ktb704KnowsNone", Ktb704InLoaderMode,
                                    [](auto& loader) { loader.resize(kSataProgramLength); }, 0,
                                    kAscInvalidFieldInParameterList}),
    CaseName);

// A loader that arrives cut is refused by a ROM that checks it, and started by one that does not,
// with good status: only the count moved shows what went missing.
TEST_F(SimulatedFirmwareTest, ALoaderThatArrivesCutRunsOnlyWhereTheRomChecksNothing) {
  // Each pass builds its own transport and bridge, so the fault and the runner of one pass cannot
  // reach the other; the fixture's transport is not used here.
  for (const bool rom_checks_loader : {true, false}) {
    BridgeState state = Ktb716InLoaderMode();
    state.rom_checks_loader = rom_checks_loader;
    SimulatedTransport own_transport(clock);
    SimulatedBridge& rom = own_transport.Attach(kPath, std::move(state));
    rom.InjectFault(
        Fault{.command = Command::kWriteBuffer, .kind = FaultKind::kShortTransfer, .bytes = 100});
    const std::vector<std::uint8_t> loader = Sample("KTB716_ROM_MFG");
    std::uint32_t moved = 0;
    // The fault lets 100 bytes through. A checking ROM refuses, and the moved count stays 0; a ROM
    // that does not check returns good status, and the count of 100 is the only sign.
    EXPECT_EQ(WriteBuffer(Device{own_transport, kPath}, 0, kLoader, loader, 0, &moved),
              !rom_checks_loader);
    EXPECT_EQ(moved, rom_checks_loader ? 0u : 100u);
    EXPECT_EQ(rom.state().runner,
              rom_checks_loader ? FirmwareRunner::kRom : FirmwareRunner::kLoaderStarted);
  }
}

// 30 pieces cover 0 to 0x77FF: block 0 is erased and only partly programmed, so the power-on falls
// back to the ROM. Block 1, with the configuration block, is never touched.
TEST_F(SimulatedFirmwareTest, AnInterruptedDownloadLeavesTheBridgeInLoaderMode) {
  Attach(Ktb716WithImage("KTB716_FW"));
  const std::vector<std::uint8_t> image = Sample("KTB716_V234_01_00_01");
  ASSERT_TRUE(SendPieces(image, 30 * kPiece));
  bridge().Unplug();
  bridge().PlugIn();
  EXPECT_EQ(Probe()[6], 0);
  EXPECT_EQ(bridge().state().runner, FirmwareRunner::kRom);
  EXPECT_EQ(ConfigurationBlock(bridge().state()), DeviceConfigurationBlock(BridgeChip::kKtb716))
      << "the download never reached the block at 0x10000";
}

// --- Descriptor overrides -----------------------------------------------------------------------

TEST_F(SimulatedFirmwareTest, OverriddenDescriptorAlsoBoundsThePieces) {
  BridgeState state = Ktb716WithImage("KTB716_FW");
  state.download_offset_boundary = 9;
  state.download_capacity = 0x800;
  Attach(std::move(state));
  EXPECT_THAT(ReadDescriptor(), ElementsAre(9, 0x00, 0x08, 0x00));
  const std::vector<std::uint8_t> image = Sample("KTB716_V234_01_00_01");
  EXPECT_TRUE(SendPiece(image, 0x400));
  EXPECT_FALSE(SendPiece(image, 0x800));
  std::vector<std::uint8_t> piece(kPiece, 0);
  EXPECT_FALSE(ReadBuffer(device, 1, 0, 0x800, piece));
}

// --- Faults on the download commands ------------------------------------------------------------

struct DownloadFault {
  const char* name;
  // The fault injected after the first piece, so it strikes the piece at 0x400 or its read-back.
  Fault fault;
  // What the flash holds at 0x400..0x7FF after the piece at 0x400 was sent and read back, and
  // what the read-back delivered.
  std::function<void(std::vector<std::uint8_t>& flash_piece, std::vector<std::uint8_t>& read)>
      expect;
  // write_ok and read_ok are the results expected from sending the piece at 0x400 and from reading
  // it back.
  bool write_ok;
  bool read_ok;
};

void PrintTo(const DownloadFault& c, std::ostream* os) { *os << c.name; }

class DownloadFaultTest : public SimulatedFirmwareTest,
                          public ::testing::WithParamInterface<DownloadFault> {};

TEST_P(DownloadFaultTest, StrikesThePieceOrItsReadBack) {
  Attach(Ktb716WithImage("KTB716_FW"));
  const std::vector<std::uint8_t> image = Sample("KTB716_V234_01_00_01");
  // This first piece erases block 0, so any part of 0x400..0x7FF that the faulted piece leaves
  // unprogrammed reads 0xFF.
  ASSERT_TRUE(SendPiece(image, 0));  // the download starts: the block is erased
  bridge().InjectFault(GetParam().fault);

  EXPECT_EQ(SendPiece(image, 0x400), GetParam().write_ok);
  std::vector<std::uint8_t> read(kPiece, 0);
  // Back after a device-gone fault: a power-on, and the half-written flash holds no valid image.
  if (!bridge().present()) bridge().PlugIn();
  EXPECT_EQ(ReadBuffer(device, 1, 0, 0x400, read), GetParam().read_ok);

  // Both expectations start as the image bytes 0x400..0x7FF; each case's expect lambda then
  // changes them to match its fault.
  std::vector<std::uint8_t> expected_flash(image.begin() + 0x400, image.begin() + 0x800);
  std::vector<std::uint8_t> expected_read = expected_flash;
  GetParam().expect(expected_flash, expected_read);
  EXPECT_THAT(Flash(0x400, kPiece), ElementsAreArray(expected_flash));
  // A refused read leaves read undefined for the comparison, so only the flash is checked then.
  if (GetParam().read_ok) {
    EXPECT_EQ(read, expected_read);
  }
}

// Fault templates that pick the command to strike; With fills in the kind and the number.
const Fault kOnPiece{.command = Command::kWriteBuffer};
const Fault kOnRead{.command = Command::kReadBuffer};

// Sets one number into both bytes and byte_index, so one case argument can serve as a cut length
// or as the index of a corrupted byte.
Fault With(Fault fault, FaultKind kind, std::uint32_t value = 0) {
  fault.kind = kind;
  fault.bytes = value;
  fault.byte_index = value;
  return fault;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DownloadFaultTest,
    ::testing::Values(
        DownloadFault{"PieceRefused", With(kOnPiece, FaultKind::kRefuse),
                      [](auto& flash, auto& read) {
                        // The refused piece programs nothing into the block that the first piece
                        // erased, so the flash and the read-back are all 0xFF.
                        std::ranges::fill(flash, 0xFF);
                        read = flash;
                      },
                      false, true},
        DownloadFault{"DeviceGoneOnPiece", With(kOnPiece, FaultKind::kDeviceGone),
                      [](auto& flash, auto& read) {
                        // After the device is gone, the bridge is plugged back in to a
                        // half-written image, so the read-back is refused and only the erased
                        // flash is checked.
                        std::ranges::fill(flash, 0xFF);
                        read = flash;
                      },
                      false, false},
        DownloadFault{"PieceArrivesCut", With(kOnPiece, FaultKind::kShortTransfer, 300),
                      [](auto& flash, auto& read) {
                        // A cut at 300 bytes still reports success: bytes 0 to 299 are programmed
                        // and the rest stays erased.
                        std::fill(flash.begin() + 300, flash.end(), 0xFF);
                        read = flash;
                      },
                      true, true},
        DownloadFault{"PieceArrivesCorrupted", With(kOnPiece, FaultKind::kCorruptData, 17),
                      [](auto& flash, auto& read) {
                        // The inverted byte 17 is programmed as it arrived, so both the flash and
                        // the read-back hold it.
                        flash[17] = static_cast<std::uint8_t>(~flash[17]);
                        read = flash;
                      },
                      true, true},
        DownloadFault{"ReadBackCorrupted", With(kOnRead, FaultKind::kCorruptData, 600),
                      [](auto&, auto& read) { read[600] = static_cast<std::uint8_t>(~read[600]); },
                      true, true},
        DownloadFault{"ReadBackCut", With(kOnRead, FaultKind::kShortTransfer, 100),
                      [](auto&, auto& read) { std::fill(read.begin() + 100, read.end(), 0); }, true,
                      true},
        DownloadFault{"ReadBackRefused", With(kOnRead, FaultKind::kRefuse), [](auto&, auto&) {},
                      true, false}),
    CaseName);

// The corrupt-data fault strikes the first loader send, at byte 40000, so it is refused. The
// WriteFlash refusal leaves the loader started, and a second mode 3 goes through, because in this
// test the fault strikes only the first WriteFlash.
TEST_F(SimulatedFirmwareTest, FaultsStrikeTheLoaderAndMode3) {
  Attach(Ktb716InLoaderMode());
  const std::vector<std::uint8_t> loader = Sample("KTB716_ROM_MFG");
  bridge().InjectFault(Fault{
      .command = Command::kWriteBuffer, .kind = FaultKind::kCorruptData, .byte_index = 40000});
  EXPECT_FALSE(WriteBuffer(device, 0, kLoader, loader, 0)) << "a corrupted loader is refused";
  bridge().InjectFault(Fault{.command = Command::kWriteFlash, .kind = FaultKind::kRefuse});
  ASSERT_TRUE(WriteBuffer(device, 0, kLoader, loader, 0));
  EXPECT_FALSE(WriteFlash(device, 0, {}, 3));
  EXPECT_EQ(bridge().state().runner, FirmwareRunner::kLoaderStarted);
  EXPECT_TRUE(WriteFlash(device, 0, {}, 3));
  EXPECT_EQ(bridge().state().runner, FirmwareRunner::kLoaderReady);
}

}  // namespace
}  // namespace corvane::sim::simulated_firmware_test
