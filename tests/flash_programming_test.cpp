// The firmware update against the simulated bridge: whole updates in each mode, a fault at every
// step, the progress bar, and the sample firmware guard.

#include "update/flash_programming.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/exit_codes.h"
#include "app/update_failure.h"
#include "app/update_failure_texts.h"
#include "case_name.h"
#include "device/bridge_commands.h"
#include "device/chip_identification.h"
#include "device/trace_recorder.h"
#include "device/trace_replayer.h"
#include "device/transfer_limit.h"
#include "fake_transport.h"
#include "sim/simulated_firmware.h"
#include "sim/simulated_transport.h"
#include "update/firmware_images.h"
#include "update/image_check.h"
#include "update/sample_firmware.h"
#include "update/sample_firmware_guard.h"
#include "update/update_messages.h"

namespace corvane::flash_programming_test {
namespace {

using sim::BridgeState;
using sim::Command;
using sim::Fault;
using sim::FaultKind;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The device path the simulated transport attaches the bridge at; the guard logs repeat it as
// written.
constexpr const char* kPath = "sim:bridge";

// Progress sink that keeps every bar position, counts PumpMessages calls and keeps each message in
// order, for the tests to compare against.
class RecordingProgress final : public UpdateProgress {
 public:
  // Each position is appended, so a test sees the whole bar history, including each attempt's
  // reset to 0.
  void SetProgressPosition(unsigned position) override { positions.push_back(position); }
  void PumpMessages() override { ++pumps; }
  void Inform(std::string_view message) override { messages.emplace_back(message); }
  std::vector<unsigned> positions;
  int pumps = 0;
  std::vector<std::string> messages;
};

// The bar after each of 65 and of 49 accepted pieces.
constexpr unsigned kProgress65[] = {
    0,  2,  4,  5,  7,  8,  10, 11, 13, 14, 16, 17, 19, 20, 22, 24, 25, 27, 28, 30, 31, 33,
    34, 36, 37, 39, 40, 42, 44, 45, 47, 48, 50, 51, 53, 54, 56, 57, 59, 60, 62, 64, 65, 67,
    68, 70, 71, 73, 74, 76, 77, 79, 80, 82, 84, 85, 87, 88, 90, 91, 93, 94, 96, 97, 99};
// For the 49 KTB704 pieces. This table ends at 98, where the 65-piece table ends at 99; a whole
// write adds 100 after either.
constexpr unsigned kProgress49[] = {0,  3,  5,  7,  9,  11, 13, 15, 17, 19, 21, 23, 25,
                                    27, 29, 31, 33, 35, 37, 39, 41, 43, 45, 47, 49, 52,
                                    54, 56, 58, 60, 62, 64, 66, 68, 70, 72, 74, 76, 78,
                                    80, 82, 84, 86, 88, 90, 92, 94, 96, 98};

// The bar of one whole WriteFirmware: 0, a position per piece, 100.
std::vector<unsigned> BarOf(std::span<const unsigned> pieces) {
  // For 65 pieces this gives 67 positions: 0, then kProgress65's 65 entries (which themselves
  // begin with 0), then 100.
  std::vector<unsigned> bar = {0};
  bar.insert(bar.end(), pieces.begin(), pieces.end());
  bar.push_back(100);
  return bar;
}

// What the bridge was sent, one letter per command and runs counted: P probe, F flash read at
// 0x11000, B flash write at 0x11000 (the block written back), 3 WriteFlash mode 3, D buffer
// descriptor, R read-back piece, L manufacturing loader, W firmware piece, S REQUEST SENSE,
// I INQUIRY.
std::string Letter(std::span<const std::uint8_t> cdb) {
  // The simulator classifies the command; the mode byte cdb[1] then splits WRITE FLASH mode 3 from
  // the block write-back, READ BUFFER mode 3 (descriptor mode in SCSI) from a read-back piece, and
  // WRITE BUFFER mode 6 (the loader) from a firmware piece.
  switch (sim::ClassifyCdb(cdb)) {
    case Command::kBridgeProbe:
      return "P";
    case Command::kReadFlash:
      return "F";
    case Command::kWriteFlash:
      return cdb[1] == 3 ? "3" : "B";
    case Command::kReadBuffer:
      return cdb[1] == 3 ? "D" : "R";
    case Command::kWriteBuffer:
      return cdb[1] == 6 ? "L" : "W";
    case Command::kRequestSense:
      return "S";
    case Command::kInquiry:
      return "I";
    // Any other request shows as "?", so an unexpected command stands out in a trace.
    default:
      return "?";
  }
}

// Run-length trace of letters. For example, probe, flash read, descriptor and then 65 pieces give
// "P F D W*65".
std::string Trace(const std::vector<std::vector<std::uint8_t>>& seen) {
  std::string trace;
  for (std::size_t i = 0; i < seen.size();) {
    const std::string letter = Letter(seen[i]);
    std::size_t run = 1;
    while (i + run < seen.size() && Letter(seen[i + run]) == letter) ++run;
    if (!trace.empty()) trace += ' ';
    trace += letter;
    // A count is added only for runs longer than one.
    if (run > 1) trace += '*' + std::to_string(run);
    i += run;
  }
  return trace;
}

// The images every update test hands the update: the samples, which the simulated bridge runs
// since it knows their end values, whatever images the build carries.
const FirmwareImages& Samples() {
  // A function-local static, built on the first call and shared by every later test. Tests that
  // change images work on UpdateTest::images, which is a copy.
  static const FirmwareImages images = SampleFirmwareImages();
  return images;
}

// Every family other than kFamilyKtb716 gets the SATA image.
const std::vector<std::uint8_t>& SentImage(std::uint16_t family) {
  return family == kFamilyKtb716 ? Samples().nvme_firmware : Samples().sata_firmware;
}

// Probe bytes 12..15; the tests read the running firmware's version there.
std::array<std::uint8_t, 4> ProbeVersion(const BridgeState& state) {
  return {state.probe[12], state.probe[13], state.probe[14], state.probe[15]};
}

class UpdateTest : public ::testing::Test {
 protected:
  // The transport owns the bridge; this keeps only a pointer to it. bridge(), Sent, Replug and
  // Flash dereference that pointer, so each test calls Attach first.
  sim::SimulatedBridge& Attach(BridgeState state) {
    bridge_ = &transport.Attach(kPath, std::move(state));
    return *bridge_;
  }
  sim::SimulatedBridge& bridge() { return *bridge_; }
  // True when the update completed; `result` holds how it ended.
  bool Update(std::uint16_t chip_family) {
    // Keeps the whole result so tests can check its step, attempt, piece and request afterwards.
    result = UpdateFirmware(progress, device, chip_family, clock, images);
    return result.complete();
  }
  std::string Sent() const { return Trace(bridge_->seen()); }
  // Simulated power cycle; the tests expect the bridge to run what its flash holds only after
  // this.
  void Replug() {
    bridge().Unplug();
    bridge().PlugIn();
  }
  // The first `length` bytes of the simulated flash.
  std::span<const std::uint8_t> Flash(std::uint32_t length) {
    return std::span<const std::uint8_t>(bridge().state().flash).first(length);
  }

  // Members are constructed in declaration order. The clock must precede the transport, which
  // takes it in its initializer, and the transport must precede the device, which refers to it.
  RecordingProgress progress;
  ImmediateClock clock;
  sim::SimulatedTransport transport{clock};
  Device device{transport, kPath};
  // A copy of the shared samples, so one test's changes never reach another.
  FirmwareImages images = Samples();
  UpdateResult result;

 private:
  // Stays null until Attach.
  sim::SimulatedBridge* bridge_ = nullptr;
};

// --- Whole updates ------------------------------------------------------------------------------

TEST_F(UpdateTest, Ktb716FromNormalMode) {
  Attach(sim::Ktb716WithImage("KTB716_FW"));
  // The block before the update, compared against the block after it.
  const auto own_block = sim::ConfigurationBlock(bridge().state());

  ASSERT_TRUE(Update(kFamilyKtb716));
  // Probe, block read, descriptor, 65 pieces, block written back, read-back descriptor, 65
  // read-back pieces, block re-read.
  EXPECT_EQ(Sent(), "P F D W*65 B D R*65 F");
  const std::vector<std::uint8_t> image = SentImage(kFamilyKtb716);
  EXPECT_TRUE(
      std::ranges::equal(Flash(kNvmeProgramLength), std::span(image).first(kNvmeProgramLength)));
  // The block written back must equal the block the update first read.
  EXPECT_EQ(sim::ConfigurationBlock(bridge().state()), own_block);
  EXPECT_EQ(progress.positions, BarOf(kProgress65));
  // One pump per accepted piece.
  EXPECT_EQ(progress.pumps, 65);
  // An update in normal mode waits nowhere.
  EXPECT_THAT(clock.sleeps, IsEmpty());

  EXPECT_THAT(ProbeVersion(bridge().state()), ElementsAre(0, 2, 0x00, 0x08))
      << "the old firmware runs until the next power-on";
  Replug();
  // After a power cycle, probe byte 6 reads 1 when the firmware runs and 0 in loader mode.
  EXPECT_EQ(bridge().state().probe[6], 1);
  EXPECT_THAT(ProbeVersion(bridge().state()), ElementsAre(0, 2, 0x01, 0x02));
  EXPECT_EQ(sim::ConfigurationBlock(bridge().state()), own_block);
}

TEST_F(UpdateTest, Ktb716FromLoaderMode) {
  Attach(sim::Ktb716InLoaderMode());
  const auto own_block = sim::ConfigurationBlock(bridge().state());

  ASSERT_TRUE(Update(kFamilyKtb716));
  // In loader mode, the loader (L) and a WRITE FLASH mode 3 come first, then a fresh descriptor
  // before the pieces.
  EXPECT_EQ(Sent(), "P F D L 3 D W*65 B D R*65 F");
  const auto& loader_cdb = bridge().seen()[3];
  // WRITE BUFFER 0x3B, mode 6, buffer offset 0 in bytes 3..5 and length 0x010000 = 65536 in bytes
  // 6..8.
  EXPECT_THAT(std::span(loader_cdb).first(9), ElementsAre(0x3B, 0x06, 0, 0, 0, 0, 0x01, 0, 0))
      << "the whole loader at offset 0 in one command";
  // Two waits are recorded, 2000 and then 500.
  EXPECT_THAT(clock.sleeps, ElementsAre(2000u, 500u));
  const std::vector<std::uint8_t> image = SentImage(kFamilyKtb716);
  EXPECT_TRUE(
      std::ranges::equal(Flash(kNvmeProgramLength), std::span(image).first(kNvmeProgramLength)));
  EXPECT_EQ(sim::ConfigurationBlock(bridge().state()), own_block);
  EXPECT_EQ(progress.positions, BarOf(kProgress65));

  Replug();
  EXPECT_EQ(bridge().state().probe[6], 1);
  EXPECT_THAT(ProbeVersion(bridge().state()), ElementsAre(0, 2, 0x01, 0x02));
  EXPECT_EQ(sim::ConfigurationBlock(bridge().state()), own_block);
}

TEST_F(UpdateTest, Ktb704FromNormalMode) {
  Attach(sim::Ktb704WithImage(sim::BuildOlderSataImage()));
  const auto own_block = sim::ConfigurationBlock(bridge().state());

  ASSERT_TRUE(Update(kFamilyKtb704));
  // A KTB704 update has no B and no final F: its block is never written back or re-read.
  EXPECT_EQ(Sent(), "P F D W*49 D R*49") << "the KTB704's block is read, never written";
  const std::vector<std::uint8_t> image = SentImage(kFamilyKtb704);
  EXPECT_TRUE(
      std::ranges::equal(Flash(kSataProgramLength), std::span(image).first(kSataProgramLength)));
  EXPECT_EQ(sim::ConfigurationBlock(bridge().state()), own_block);
  EXPECT_EQ(progress.positions, BarOf(kProgress49));

  Replug();
  EXPECT_THAT(ProbeVersion(bridge().state()), ElementsAre(0, 2, 0x01, 0x04));
}

TEST_F(UpdateTest, Ktb704InLoaderModeFailsWithNothingSent) {
  Attach(sim::Ktb704InLoaderMode());
  const std::vector<std::uint8_t> flash_before = bridge().state().flash;

  EXPECT_FALSE(Update(kFamilyKtb704));
  // Each of the two attempts stops after its descriptor, which is why the bar shows one 0 per
  // attempt.
  EXPECT_EQ(Sent(), "P F D*2") << "no loader is carried: each attempt stops after the descriptor";
  EXPECT_EQ(progress.positions, (std::vector<unsigned>{0, 0}));
  // The flash is left exactly as before.
  EXPECT_EQ(bridge().state().flash, flash_before);
}

TEST_F(UpdateTest, AnInterruptedKtb716UpdateIsRecoveredByTheNext) {
  Attach(sim::Ktb716WithImage("KTB716_FW"));
  const auto own_block = sim::ConfigurationBlock(bridge().state());
  // Skip 30 lets 30 pieces through, and the bridge disappears on the 31st.
  bridge().InjectFault(
      Fault{.command = Command::kWriteBuffer, .kind = FaultKind::kDeviceGone, .skip = 30});
  EXPECT_FALSE(Update(kFamilyKtb716));
  // Nothing follows the 31st piece, not even the block write-back.
  EXPECT_EQ(Sent(), "P F D W*31");

  // After the fault the bridge has to be plugged in again before anything can reach it.
  bridge().PlugIn();
  EXPECT_EQ(bridge().state().probe[6], 0) << "half a firmware does not run: loader mode";
  // The next update finds loader mode and recovers the bridge through the loader path.
  ASSERT_TRUE(Update(kFamilyKtb716));
  Replug();
  EXPECT_THAT(ProbeVersion(bridge().state()), ElementsAre(0, 2, 0x01, 0x02));
  EXPECT_EQ(sim::ConfigurationBlock(bridge().state()), own_block);
}

TEST_F(UpdateTest, FamilyIsTheLowByteOfTheIdentification) {
  Attach(sim::Ktb716WithImage("KTB716_FW"));
  // 0x0100 in the high byte is ignored; only the low byte selects the family.
  EXPECT_TRUE(Update(0x0100 | kFamilyKtb716));
  EXPECT_EQ(Sent(), "P F D W*65 B D R*65 F");
}

// --- A fault at every step ----------------------------------------------------------------------

// Where an update stopped, as its result says: the step, whether firmware went out, the attempt
// reported, the piece (from 1), the offset of a difference, and how the failing request ended.
struct Stop {
  // The step the update stopped at, or kComplete.
  UpdateStep step;
  // Whether any firmware bytes went out to the bridge.
  bool written;
  // The attempt the result reports, counted from 1; 0 when the update stopped before any attempt.
  int attempt;
  // The failing piece, counted from 1; 0 when no piece failed.
  std::uint32_t piece;
  // The first differing byte found by a comparison, when one failed.
  std::optional<std::uint32_t> difference_offset;
  // How the failing request ended, when a request failed.
  std::optional<RequestEnd> request;
};

struct FaultCase {
  const char* name;
  // Builds a fresh bridge state for the case.
  std::function<BridgeState()> make;
  // Chip identification handed to the update.
  std::uint16_t family;
  // Faults injected in order before the update runs.
  std::vector<Fault> faults;
  // Whether the update must complete.
  bool result;
  Stop stop;
  // The expected trace of everything the bridge was sent.
  std::string sent;
  std::vector<unsigned> bar_tail;  // the last positions of the bar (empty: the bar never moved)
  bool block_kept = true;          // KTB716: the configuration block is the device's own after
};

BridgeState Normal716() { return sim::Ktb716WithImage("KTB716_FW"); }
BridgeState Loader716() { return sim::Ktb716InLoaderMode(); }
BridgeState Normal704() { return sim::Ktb704WithImage(sim::BuildOlderSataImage()); }
// Loader mode, but with a simulated ROM that accepts a loader however little of it arrived, so
// that the update's own check on the loader is what the case tests.
BridgeState LoaderRomChecksNothing() {
  BridgeState state = Loader716();
  state.rom_checks_loader = false;
  return state;
}

// A state changed by `change`.
std::function<BridgeState()> With(std::function<BridgeState()> make,
                                  std::function<void(BridgeState&)> change) {
  // Each call builds a fresh state from `make` and applies `change`, so every case starts from its
  // own state.
  return [make = std::move(make), change = std::move(change)] {
    BridgeState state = make();
    change(state);
    return state;
  };
}

// The capacity that the bridge's descriptor reports.
std::function<BridgeState()> Normal716WithCapacity(std::uint32_t capacity) {
  return With(Normal716, [capacity](BridgeState& state) { state.download_capacity = capacity; });
}

// `skip` commands of that kind pass first and `times` are then hit; the tables use −1 for every
// later one.
Fault Refuse(Command command, int skip = 0, int times = 1) {
  return Fault{.command = command, .kind = FaultKind::kRefuse, .skip = skip, .times = times};
}
Fault Gone(Command command, int skip = 0) {
  return Fault{.command = command, .kind = FaultKind::kDeviceGone, .skip = skip};
}
// Changes byte `byte_index` of the data the matching command carries.
Fault Corrupt(Command command, int skip, std::uint32_t byte_index, int times = 1) {
  return Fault{.command = command,
               .kind = FaultKind::kCorruptData,
               .skip = skip,
               .times = times,
               .byte_index = byte_index};
}
// The matching command moves only `bytes` bytes while still reporting good status.
Fault Cut(Command command, int skip, std::uint32_t bytes, int times = 1) {
  return Fault{.command = command,
               .kind = FaultKind::kShortTransfer,
               .skip = skip,
               .times = times,
               .bytes = bytes};
}

// READ BUFFER requests of a KTB716 attempt in normal mode: the descriptor before the download,
// the descriptor before the read-back, then the pieces. This skips to read-back piece n.
constexpr int ReadBackPiece(int n) { return 2 + n; }

constexpr Command kProbe = Command::kBridgeProbe;
constexpr Command kReadFlash = Command::kReadFlash;
constexpr Command kWriteFlash = Command::kWriteFlash;
constexpr Command kReadBuffer = Command::kReadBuffer;
constexpr Command kWriteBuffer = Command::kWriteBuffer;

// A whole successful KTB716 update.
const std::string kWholeKtb716 = "P F D W*65 B D R*65 F";
// One attempt, without the probe and the first block read; a retry repeats only this much.
const std::string kAttemptKtb716 = "D W*65 B D R*65 F";

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class UpdateFaultTest : public UpdateTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(UpdateFaultTest, EndsAsTheFaultRequires) {
  const FaultCase& c = GetParam();
  // Each case runs on a freshly built bridge.
  Attach(c.make());
  const auto own_block = sim::ConfigurationBlock(bridge().state());
  for (const Fault& fault : c.faults) bridge().InjectFault(fault);

  // The same expectations for success or failure apply to every case.
  EXPECT_EQ(Update(c.family), c.result);
  EXPECT_EQ(result.step, c.stop.step);
  EXPECT_EQ(result.written, c.stop.written);
  EXPECT_EQ(result.attempt, c.stop.attempt);
  // The failing piece, counted from 1; DeviceGoneMidDownload reports 31 because 30 pieces went
  // through.
  EXPECT_EQ(result.piece, c.stop.piece);
  // For example, piece 5 (counted from 0) at byte 100 is image offset 5 × 1024 + 100 = 5220.
  EXPECT_EQ(result.difference_offset, c.stop.difference_offset);
  // Only how the failing request ended is compared; the field is absent when no request failed.
  EXPECT_EQ(result.request ? std::optional(result.request->end) : std::nullopt, c.stop.request);
  EXPECT_EQ(Sent(), c.sent);
  // Asserted so that last() never asks for more positions than were recorded.
  ASSERT_GE(progress.positions.size(), c.bar_tail.size());
  EXPECT_THAT(std::span(progress.positions).last(c.bar_tail.size()), ElementsAreArray(c.bar_tail));
  // Only a KTB716 writes its block back, so only a KTB716 can lose it.
  if (c.family == kFamilyKtb716) {
    EXPECT_EQ(sim::ConfigurationBlock(bridge().state()) == own_block, c.block_kept);
  }

  // What the user is told, and the exit code a script sees.
  const UpdateExplanation words = ExplainUpdate(result, FrontEnd::kCommandLine);
  if (c.result) {
    // A success explains nothing and exits with code 0.
    EXPECT_EQ(words, UpdateExplanation{});
    EXPECT_EQ(cli::UpdateExitCode(result), 0);
    return;
  }
  EXPECT_NE(words.reason, "");
  EXPECT_NE(words.advice, "");
  // The "written" line uses one of the two nothing-written texts exactly when no firmware went
  // out.
  EXPECT_EQ(words.written == kNothingWrittenText || words.written == kOnlyBlockRewrittenText,
            !c.stop.written)
      << words.written;
  // Exit code 1 when firmware was written, 10 when it was not.
  EXPECT_EQ(cli::UpdateExitCode(result), c.stop.written ? 1 : 10);
}

// ReadBackPiece(5) = 7 skips both descriptors and pieces 0 to 4. ReadBackPiece(65) = 67 skips the
// whole first attempt and lands on the second attempt's first descriptor. LoaderReadBackCorrupted
// skips 3 + 7 reads because loader mode adds a descriptor, so its byte 100 of piece 7 is 7268. In
// DeviceGoneMidDownload, 45 is kProgress65[29], the position after 30 accepted pieces.
// ReadBackCorruptedLastByte hits 64 × 1024 + 1023 = 66559, the program's last byte.
INSTANTIATE_TEST_SUITE_P(
    Steps, UpdateFaultTest,
    ::testing::Values(
        // Before the attempts: nothing is written.
        FaultCase{"ProbeRefused",
                  Normal716,
                  kFamilyKtb716,
                  {Refuse(kProbe)},
                  false,
                  Stop{UpdateStep::kProbe, false, 0, 0, {}, RequestEnd::kStatus},
                  "P",
                  {}},
        FaultCase{"ProbeDeviceGone",
                  Normal716,
                  kFamilyKtb716,
                  {Gone(kProbe)},
                  false,
                  Stop{UpdateStep::kProbe, false, 0, 0, {}, RequestEnd::kPlatform},
                  "P",
                  {}},
        FaultCase{"FlashReadRefused",
                  Normal716,
                  kFamilyKtb716,
                  {Refuse(kReadFlash)},
                  false,
                  Stop{UpdateStep::kBlockRead, false, 0, 0, {}, RequestEnd::kStatus},
                  "P F",
                  {}},
        FaultCase{"FamilyWithoutImage",
                  Normal716,
                  23,
                  {},
                  false,
                  Stop{UpdateStep::kFamily, false, 0, 0, {}, {}},
                  "P F",
                  {}},
        FaultCase{"FamilyZero",
                  Normal716,
                  0,
                  {},
                  false,
                  Stop{UpdateStep::kFamily, false, 0, 0, {}, {}},
                  "P F",
                  {}},

        // The buffer descriptor.
        FaultCase{"DescriptorRefused",
                  Normal716,
                  kFamilyKtb716,
                  {Refuse(kReadBuffer, 0, -1)},
                  false,
                  Stop{UpdateStep::kDescriptor, false, 2, 0, {}, RequestEnd::kStatus},
                  "P F D S B D S B",
                  {0, 0}},
        FaultCase{"DescriptorRefusedOnce",
                  Normal716,
                  kFamilyKtb716,
                  {Refuse(kReadBuffer)},
                  true,
                  Stop{UpdateStep::kComplete, true, 2, 0, {}, {}},
                  "P F D S B " + kAttemptKtb716,
                  {97, 99, 100}},
        FaultCase{"NormalDescriptorShowsLoaderBoundary",
                  With(Normal716, [](auto& s) { s.download_offset_boundary = 0xFF; }),
                  kFamilyKtb716,
                  {},
                  false,
                  Stop{UpdateStep::kDescriptor, false, 2, 0, {}, {}},
                  "P F D B D B",
                  {0, 0}},
        FaultCase{"LoaderModeDescriptorShowsPieces",
                  With(Normal716, [](auto& s) { s.probe[6] = 0; }),
                  kFamilyKtb716,
                  {},
                  false,
                  Stop{UpdateStep::kDescriptor, false, 2, 0, {}, {}},
                  "P F D B D B",
                  {0, 0}},
        FaultCase{"LoaderModeWrongCapacity",
                  With(Loader716, [](auto& s) { s.download_capacity = kNvmeProgramLength; }),
                  kFamilyKtb716,
                  {},
                  false,
                  Stop{UpdateStep::kDescriptor, false, 2, 0, {}, {}},
                  "P F D B D B",
                  {0, 0}},
        FaultCase{"Ktb704DescriptorShowsLoaderBoundary",
                  With(Normal704, [](auto& s) { s.download_offset_boundary = 0xFF; }),
                  kFamilyKtb704,
                  {},
                  false,
                  Stop{UpdateStep::kDescriptor, false, 2, 0, {}, {}},
                  "P F D*2",
                  {0, 0}},
        // A descriptor cut short is refused: 0A 01 and two zeros would read as 64 pieces.
        FaultCase{"ShortDescriptor",
                  Normal716,
                  kFamilyKtb716,
                  {Cut(kReadBuffer, 0, 2)},
                  true,
                  Stop{UpdateStep::kComplete, true, 2, 0, {}, {}},
                  "P F D B " + kAttemptKtb716,
                  {97, 99, 100}},

        // The buffer capacity: a multiple of 1024 that both the download and the read-back can
        // hold and that covers the program, or nothing is sent.
        FaultCase{"CapacityNotMultipleOf1024",
                  Normal716WithCapacity(0x10200),
                  kFamilyKtb716,
                  {},
                  false,
                  Stop{UpdateStep::kDescriptor, false, 2, 0, {}, {}},
                  "P F D B D B",
                  {0, 0}},
        FaultCase{"CapacityBeyondReadBuffer",
                  Normal716WithCapacity(0x10800),
                  kFamilyKtb716,
                  {},
                  false,
                  Stop{UpdateStep::kDescriptor, false, 2, 0, {}, {}},
                  "P F D B D B",
                  {0, 0}},
        FaultCase{"CapacityBeyondImageBuffer",
                  Normal716WithCapacity(0x80400),
                  kFamilyKtb716,
                  {},
                  false,
                  Stop{UpdateStep::kDescriptor, false, 2, 0, {}, {}},
                  "P F D B D B",
                  {0, 0}},
        FaultCase{"CapacityZero",
                  Normal716WithCapacity(0),
                  kFamilyKtb716,
                  {},
                  false,
                  Stop{UpdateStep::kDescriptor, false, 2, 0, {}, {}},
                  "P F D B D B",
                  {0, 0}},
        FaultCase{"CapacityOnePiece",
                  Normal716WithCapacity(kPieceSize),
                  kFamilyKtb716,
                  {},
                  false,
                  Stop{UpdateStep::kDescriptor, false, 2, 0, {}, {}},
                  "P F D B D B",
                  {0, 0}},
        FaultCase{"CapacityOnePieceShortOfTheProgram",
                  Normal716WithCapacity(kNvmeProgramLength - kPieceSize),
                  kFamilyKtb716,
                  {},
                  false,
                  Stop{UpdateStep::kDescriptor, false, 2, 0, {}, {}},
                  "P F D B D B",
                  {0, 0}},
        FaultCase{
            "Ktb704CapacityOnePieceShortOfTheProgram",
            With(Normal704, [](auto& s) { s.download_capacity = kSataProgramLength - kPieceSize; }),
            kFamilyKtb704,
            {},
            false,
            Stop{UpdateStep::kDescriptor, false, 2, 0, {}, {}},
            "P F D*2",
            {0, 0}},
        // The first attempt wrote every piece but its read-back differed; the second attempt's
        // descriptor arrives cut, so that its zeros read as one piece short of the program.
        // Sending that much would leave the read-back to find the first attempt's last piece.
        FaultCase{
            "SecondAttemptDescriptorCut",
            Normal716,
            kFamilyKtb716,
            {Corrupt(kReadBuffer, ReadBackPiece(5), 100), Cut(kReadBuffer, ReadBackPiece(65), 2)},
            false,
            Stop{UpdateStep::kComparison, true, 1, 0, 5220, {}},
            kWholeKtb716 + " D B",
            {99, 100, 0}},
        FaultCase{"ReadBackDescriptorCut",
                  Normal716,
                  kFamilyKtb716,
                  {Cut(kReadBuffer, 1, 2)},
                  true,
                  Stop{UpdateStep::kComplete, true, 2, 0, {}, {}},
                  "P F D W*65 B D F " + kAttemptKtb716,
                  {99, 100}},

        // Firmware pieces, normal mode: no retry inside the attempt.
        FaultCase{"PieceRefusedOnce",
                  Normal716,
                  kFamilyKtb716,
                  {Refuse(kWriteBuffer, 10)},
                  true,
                  Stop{UpdateStep::kComplete, true, 2, 0, {}, {}},
                  "P F D W*11 S B " + kAttemptKtb716,
                  {99, 100}},
        FaultCase{"PieceRefusedAlways",
                  Normal716,
                  kFamilyKtb716,
                  {Refuse(kWriteBuffer, 10, -1)},
                  false,
                  Stop{UpdateStep::kPiece, true, 2, 1, {}, RequestEnd::kStatus},
                  "P F D W*11 S B D W S B",
                  {0, 100}},
        FaultCase{"Ktb704PieceRefusedAlways",
                  Normal704,
                  kFamilyKtb704,
                  {Refuse(kWriteBuffer, 0, -1)},
                  false,
                  Stop{UpdateStep::kPiece, true, 2, 1, {}, RequestEnd::kStatus},
                  "P F D W S D W S",
                  {0, 100}},
        // A piece that moved short counts as refused, though its status was good.
        FaultCase{"PieceArrivesCut",
                  Normal716,
                  kFamilyKtb716,
                  {Cut(kWriteBuffer, 3, 512)},
                  true,
                  Stop{UpdateStep::kComplete, true, 2, 0, {}, {}},
                  "P F D W*4 B " + kAttemptKtb716,
                  {99, 100}},
        FaultCase{"PieceArrivesCorrupted",
                  Normal716,
                  kFamilyKtb716,
                  {Corrupt(kWriteBuffer, 40, 3)},
                  true,
                  Stop{UpdateStep::kComplete, true, 2, 0, {}, {}},
                  kWholeKtb716 + " " + kAttemptKtb716,
                  {99, 100}},
        FaultCase{"DeviceGoneMidDownload",
                  Normal716,
                  kFamilyKtb716,
                  {Gone(kWriteBuffer, 30)},
                  false,
                  Stop{UpdateStep::kPiece, true, 1, 31, {}, RequestEnd::kPlatform},
                  "P F D W*31",
                  {45, 100, 0}},

        // Loader mode.
        FaultCase{"LoaderRefused",
                  Loader716,
                  kFamilyKtb716,
                  {Refuse(kWriteBuffer, 0, -1)},
                  false,
                  Stop{UpdateStep::kLoader, true, 2, 0, {}, RequestEnd::kStatus},
                  "P F D L S B D L S B",
                  {0, 100}},
        FaultCase{"Mode3Refused",
                  Loader716,
                  kFamilyKtb716,
                  {Refuse(kWriteFlash)},
                  false,
                  Stop{UpdateStep::kLoader, true, 2, 0, {}, RequestEnd::kStatus},
                  // The loader already runs, so the second attempt's loader is refused.
                  "P F D L 3 B D L S B",
                  {0, 100}},
        // The loader runs once it is in: one that moved short with good status is no loader.
        FaultCase{"LoaderMovedNothing",
                  LoaderRomChecksNothing,
                  kFamilyKtb716,
                  {Cut(kWriteBuffer, 0, 0)},
                  false,
                  Stop{UpdateStep::kLoader, true, 2, 0, {}, RequestEnd::kStatus},
                  // The second attempt's loader meets the one already started.
                  "P F D L B D L S B",
                  {0, 100}},
        FaultCase{"LoaderMovedAllButOneByte",
                  LoaderRomChecksNothing,
                  kFamilyKtb716,
                  {Cut(kWriteBuffer, 0, kNvmeLoaderSize - 1)},
                  false,
                  Stop{UpdateStep::kLoader, true, 2, 0, {}, RequestEnd::kStatus},
                  "P F D L B D L S B",
                  {0, 100}},
        FaultCase{
            "LoaderCapacityShortOfTheProgram",
            With(Loader716, [](auto& s) { s.download_capacity = kNvmeProgramLength - kPieceSize; }),
            kFamilyKtb716,
            {},
            false,
            Stop{UpdateStep::kDescriptor, true, 1, 0, {}, {}},
            // The second attempt still expects loader mode, which the first has left.
            "P F D L 3 D B D B",
            {0, 0}},
        FaultCase{"DescriptorAfterMode3Refused",
                  Loader716,
                  kFamilyKtb716,
                  {Refuse(kReadBuffer, 1)},
                  false,
                  Stop{UpdateStep::kDescriptor, true, 1, 0, {}, RequestEnd::kStatus},
                  "P F D L 3 D S B D B",
                  {0}},
        FaultCase{"LoaderPieceRefusedOnce",
                  Loader716,
                  kFamilyKtb716,
                  {Refuse(kWriteBuffer, 11)},
                  true,
                  Stop{UpdateStep::kComplete, true, 1, 0, {}, {}},
                  "P F D L 3 D W*11 S 3 D W*65 B D R*65 F",
                  {97, 99, 100}},
        FaultCase{"LoaderPieceRefusedThreeTimes",
                  Loader716,
                  kFamilyKtb716,
                  {Refuse(kWriteBuffer, 1, -1)},
                  false,
                  Stop{UpdateStep::kPiece, true, 1, 1, {}, RequestEnd::kStatus},
                  // The second attempt still expects loader mode, which the first has left.
                  "P F D L 3 D W S 3 D W S 3 D W S B D B",
                  {0, 100, 0}},
        FaultCase{"LoaderReadBackCorrupted",
                  Loader716,
                  kFamilyKtb716,
                  {Corrupt(kReadBuffer, 3 + 7, 100)},
                  false,
                  Stop{UpdateStep::kComparison, true, 1, 0, 7268, {}},
                  "P F D L 3 D W*65 B D R*65 F D B",
                  {100, 0}},

        // The block written back (KTB716).
        FaultCase{"WriteBackRefusedOnce",
                  Normal716,
                  kFamilyKtb716,
                  {Refuse(kWriteFlash)},
                  true,
                  Stop{UpdateStep::kComplete, true, 2, 0, {}, {}},
                  "P F D W*65 B " + kAttemptKtb716,
                  {99, 100}},
        FaultCase{"DeviceGoneOnWriteBack",
                  Normal716,
                  kFamilyKtb716,
                  {Gone(kWriteFlash)},
                  false,
                  Stop{UpdateStep::kBlockWriteBack, true, 1, 0, {}, RequestEnd::kPlatform},
                  "P F D W*65 B",
                  {100, 0},
                  false},

        // Read-back and comparison.
        FaultCase{"ReadBackRefusedOnce",
                  Normal716,
                  kFamilyKtb716,
                  {Refuse(kReadBuffer, ReadBackPiece(20))},
                  true,
                  Stop{UpdateStep::kComplete, true, 2, 0, {}, {}},
                  "P F D W*65 B D R*21 S F " + kAttemptKtb716,
                  {99, 100}},
        FaultCase{"ReadBackCut",
                  Normal716,
                  kFamilyKtb716,
                  {Cut(kReadBuffer, ReadBackPiece(4), 100)},
                  true,
                  Stop{UpdateStep::kComplete, true, 2, 0, {}, {}},
                  "P F D W*65 B D R*5 F " + kAttemptKtb716,
                  {99, 100}},
        FaultCase{"ReadBackCorruptedInCode",
                  Normal716,
                  kFamilyKtb716,
                  {Corrupt(kReadBuffer, ReadBackPiece(5), 100)},
                  true,
                  Stop{UpdateStep::kComplete, true, 2, 0, {}, {}},
                  kWholeKtb716 + " " + kAttemptKtb716,
                  {99, 100}},
        FaultCase{"ReadBackCorruptedAlways",
                  Normal716,
                  kFamilyKtb716,
                  {Corrupt(kReadBuffer, 0, 100, -1)},
                  false,
                  Stop{UpdateStep::kComparison, true, 2, 0, 100, {}},
                  kWholeKtb716 + " " + kAttemptKtb716,
                  {99, 100}},
        FaultCase{"ReadBackCorruptedAt511",
                  Normal716,
                  kFamilyKtb716,
                  {Corrupt(kReadBuffer, ReadBackPiece(0), 511)},
                  true,
                  Stop{UpdateStep::kComplete, true, 2, 0, {}, {}},
                  kWholeKtb716 + " " + kAttemptKtb716,
                  {99, 100}},
        FaultCase{"ReadBackCorruptedAt512",
                  Normal716,
                  kFamilyKtb716,
                  {Corrupt(kReadBuffer, ReadBackPiece(0), 512)},
                  true,
                  Stop{UpdateStep::kComplete, true, 1, 0, {}, {}},
                  kWholeKtb716,
                  {99, 100}},
        FaultCase{"ReadBackCorruptedAt1023",
                  Normal716,
                  kFamilyKtb716,
                  {Corrupt(kReadBuffer, ReadBackPiece(0), 1023)},
                  true,
                  Stop{UpdateStep::kComplete, true, 1, 0, {}, {}},
                  kWholeKtb716,
                  {99, 100}},
        FaultCase{"ReadBackCorruptedAt1024",
                  Normal716,
                  kFamilyKtb716,
                  {Corrupt(kReadBuffer, ReadBackPiece(1), 0)},
                  true,
                  Stop{UpdateStep::kComplete, true, 2, 0, {}, {}},
                  kWholeKtb716 + " " + kAttemptKtb716,
                  {99, 100}},
        FaultCase{"ReadBackCorruptedLastByte",
                  Normal716,
                  kFamilyKtb716,
                  {Corrupt(kReadBuffer, ReadBackPiece(64), 1023)},
                  true,
                  Stop{UpdateStep::kComplete, true, 2, 0, {}, {}},
                  kWholeKtb716 + " " + kAttemptKtb716,
                  {99, 100}},
        FaultCase{"Ktb704ReadBackCorruptedAlways",
                  Normal704,
                  kFamilyKtb704,
                  {Corrupt(kReadBuffer, 0, 9, -1)},
                  false,
                  Stop{UpdateStep::kComparison, true, 2, 0, 9, {}},
                  "P F D W*49 D R*49 D W*49 D R*49",
                  {98, 100}},

        // The block re-read after the comparison (KTB716).
        FaultCase{"BlockReReadDiffersOnce",
                  Normal716,
                  kFamilyKtb716,
                  {Corrupt(kReadFlash, 1, 7)},
                  true,
                  Stop{UpdateStep::kComplete, true, 2, 0, {}, {}},
                  kWholeKtb716 + " " + kAttemptKtb716,
                  {99, 100}},
        FaultCase{"BlockReReadDiffersAlways",
                  Normal716,
                  kFamilyKtb716,
                  {Corrupt(kReadFlash, 1, 511, -1)},
                  false,
                  Stop{UpdateStep::kBlockReRead, true, 2, 0, 511, {}},
                  kWholeKtb716 + " " + kAttemptKtb716,
                  {99, 100}},
        FaultCase{"BlockReReadRefused",
                  Normal716,
                  kFamilyKtb716,
                  {Refuse(kReadFlash, 1, -1)},
                  false,
                  Stop{UpdateStep::kBlockReRead, true, 2, 0, {}, RequestEnd::kStatus},
                  kWholeKtb716 + " " + kAttemptKtb716,
                  {99, 100}}),
    CaseName);

// --- Conversations that must not pass for an update ---------------------------------------------

// Each conversation is the recording of an update of the simulated bridge, changed into what a
// bridge answered that took less than the whole loader or reported a capacity short of the
// program, and then went on answering as if all were well. Replayed, the update must leave the
// conversation right after that answer and fail.
struct ReplayCase {
  // Names the case.
  const char* name;
  // The bridge state the update is recorded against.
  std::function<BridgeState()> make;
  std::vector<Fault> faults;  // while recording
  // Rewrites the recorded answers before they are replayed.
  std::function<void(std::vector<TraceRecord>&)> change;
  std::string answered;  // the requests the replay answered before the update left it
};

// The index of the `n`th record (from 0) whose request is `letter`.
std::size_t RecordOf(const std::vector<TraceRecord>& records, std::string_view letter, int n) {
  // Counts matches down with n-- == 0, so n = 0 finds the first one.
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (Letter(records[i].cdb) == letter && n-- == 0) return i;
  }
  // When no such record exists the test fails here. The returned records.size() then makes any
  // records.at() in the caller throw std::out_of_range.
  ADD_FAILURE() << "no record " << letter << " #" << n;
  return records.size();
}

// The loader's record, answered good with `moved` bytes moved.
std::function<void(std::vector<TraceRecord>&)> LoaderMoved(std::uint32_t moved) {
  return [moved](std::vector<TraceRecord>& records) {
    // The loader's record keeps its good status but reports only `moved` bytes moved.
    records.at(RecordOf(records, "L", 0)).moved = moved;
  };
}

// The `n`th descriptor reports one piece of capacity, and only the first piece after it is kept:
// the conversation of an update that sends what the descriptor reports.
std::function<void(std::vector<TraceRecord>&)> DescriptorOfOnePiece(int n) {
  return [n](std::vector<TraceRecord>& records) {
    const std::size_t descriptor = RecordOf(records, "D", n);
    // A SCSI READ BUFFER descriptor: byte 0 is the offset boundary and bytes 1..3 the capacity,
    // here 0x000400 = 1024, one piece.
    records.at(descriptor).data = {kOffsetBoundaryPieces, 0x00, 0x04, 0x00};
    auto first_piece = records.begin() + static_cast<std::ptrdiff_t>(descriptor) + 1;
    // An ASSERT in this void lambda returns from the lambda only.
    ASSERT_EQ(Letter(first_piece->cdb), "W");
    // The first record after the run of pieces that follows the descriptor.
    auto after = std::find_if(first_piece, records.end(),
                              [](const TraceRecord& r) { return Letter(r.cdb) != "W"; });
    // Keeps the first piece and drops the rest of the run.
    records.erase(first_piece + 1, after);
  };
}

void PrintTo(const ReplayCase& c, std::ostream* os) { *os << c.name; }

class ReplayedUpdateTest : public UpdateTest, public ::testing::WithParamInterface<ReplayCase> {};

TEST_P(ReplayedUpdateTest, FailsRightAfterTheAnswerThatFallsShort) {
  const ReplayCase& c = GetParam();
  Attach(c.make());
  for (const Fault& fault : c.faults) bridge().InjectFault(fault);
  std::ostringstream recording;
  // Records every request and answer of the real update into `recording`.
  TraceRecorder recorder(transport, recording);
  // The recording has to be of a complete, successful update before it is changed.
  ASSERT_TRUE(UpdateFirmware(progress, Device{recorder, kPath}, kFamilyKtb716, clock, images));

  std::istringstream in(recording.str());
  std::vector<TraceRecord> records;
  std::string error;
  // Parses the recording back into records that can be edited.
  ASSERT_TRUE(ReadTrace(in, records, error)) << error;
  c.change(records);
  TraceReplayer replayer(records);
  RecordingProgress replay_progress;
  // The same update against the changed answers must fail.
  EXPECT_FALSE(
      UpdateFirmware(replay_progress, Device{replayer, kPath}, kFamilyKtb716, clock, images));

  std::vector<std::vector<std::uint8_t>> answered;
  // Records the replay consumed: its total minus those still unanswered.
  for (std::size_t i = 0; i < replayer.size() - replayer.remaining(); ++i) {
    answered.push_back(records[i].cdb);
  }
  EXPECT_EQ(Trace(answered), c.answered);
  // The update must have asked for something other than what the recording holds next, rather than
  // following it.
  EXPECT_TRUE(replayer.diverged()) << "the update went on where the bridge's answers did";
}

// "P F D L" means the update stopped right after the loader's answer. DescriptorOfOnePiece(2)
// changes the third descriptor, which is the second attempt's first.
INSTANTIATE_TEST_SUITE_P(
    Conversations, ReplayedUpdateTest,
    ::testing::Values(
        ReplayCase{"LoaderMovedNothing", Loader716, {}, LoaderMoved(0), "P F D L"},
        ReplayCase{
            "LoaderMovedAllButOneByte", Loader716, {}, LoaderMoved(kNvmeLoaderSize - 1), "P F D L"},
        ReplayCase{"CapacityOfOnePiece", Normal716, {}, DescriptorOfOnePiece(0), "P F D"},
        // The first attempt writes every piece, but its read-back differs; the second attempt's
        // descriptor reports one piece, and the read-back after it finds the first attempt's
        // bytes.
        ReplayCase{"SecondAttemptCapacityOfOnePiece",
                   Normal716,
                   {Corrupt(kReadBuffer, ReadBackPiece(5), 100)},
                   DescriptorOfOnePiece(2),
                   kWholeKtb716 + " D"}),
    CaseName);

// --- Images that fail their layout check ---------------------------------------------------------

struct ImageCase {
  const char* name;
  std::function<BridgeState()> make;
  std::uint16_t family;
  // Changes the images before they are handed to the update.
  std::function<void(FirmwareImages&)> change;
  std::string sent;
  // For example, "NoNvmeFirmware" expects the NVMe size fault; an empty string expects the update
  // to go ahead.
  std::string fault;  // what the image check found; empty: the update goes ahead
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

class UpdateImageTest : public UpdateTest, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(UpdateImageTest, IsRefusedBeforeAnythingIsWritten) {
  const ImageCase& c = GetParam();
  Attach(c.make());
  const std::vector<std::uint8_t> flash_before = bridge().state().flash;
  c.change(images);

  // The update succeeds exactly when no fault is expected.
  EXPECT_EQ(Update(c.family), c.fault.empty());
  // Firmware faults are found before anything is sent; loader faults are found after the probe
  // reveals loader mode.
  EXPECT_EQ(Sent(), c.sent);
  EXPECT_THAT(progress.messages, IsEmpty());
  if (c.fault.empty()) return;
  // A refused image stops the update at the image step, with the check's own words.
  EXPECT_EQ(result.step, UpdateStep::kImages);
  EXPECT_EQ(result.image_fault, c.fault);
  EXPECT_FALSE(result.written);
  // Nothing reached the flash.
  EXPECT_EQ(bridge().state().flash, flash_before);
  // The bar never moved.
  EXPECT_THAT(progress.positions, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Images, UpdateImageTest,
    ::testing::Values(
        ImageCase{"NvmeFirmwareSwappedWithTheOlder", Normal716, kFamilyKtb716,
                  [](FirmwareImages& images) {
                    images.nvme_firmware = BuildSampleImage(kOlderNvmeFirmwareName);
                  },
                  "",
                  "KTB716_V234_01_00_01: version field (bytes 25 to 28) is 00 00 00 08, must be "
                  "00 00 01 02"},
        ImageCase{"ZeroFilledSataFirmware", Normal704, kFamilyKtb704,
                  [](FirmwareImages& images) {
                    std::fill(images.sata_firmware.begin(), images.sata_firmware.end(), 0);
                  },
                  "", "KTB704_FW: header (bytes 0 and 1) is 00 00, must be 01 00"},
        ImageCase{"NoNvmeFirmware", Normal716, kFamilyKtb716,
                  [](FirmwareImages& images) { images.nvme_firmware.clear(); }, "",
                  "KTB716_V234_01_00_01: size is 0 bytes, must be 67072 bytes"},
        ImageCase{"SampleWithAChangedCodeByte", Normal716, kFamilyKtb716,
                  [](FirmwareImages& images) { images.nvme_firmware[0x8000] ^= 0x01; }, "",
                  "KTB716_V234_01_00_01: code region (bytes 1024 to 66559) fails the sample "
                  "images' check of their end values"},
        // The loader is checked once the probe has found loader mode, before the first write.
        ImageCase{"LoaderOneByteShort", Loader716, kFamilyKtb716,
                  [](FirmwareImages& images) { images.nvme_loader.pop_back(); }, "P",
                  "KTB716_ROM_MFG: size is 65535 bytes, must be 65536 bytes"},
        ImageCase{"LoaderWithFirmwareBytes", Loader716, kFamilyKtb716,
                  [](FirmwareImages& images) {
                    // The first 65536 firmware bytes give the loader the right size, so only its
                    // kind bytes 6..9 can tell it apart.
                    images.nvme_loader.assign(images.nvme_firmware.begin(),
                                              images.nvme_firmware.begin() + kNvmeLoaderSize);
                  },
                  "P", "KTB716_ROM_MFG: kind (bytes 6 to 9) is 03 03 05 05, must be 04 04 06 06"},
        // A bridge that runs its firmware needs no loader.
        ImageCase{"NoLoaderOutsideLoaderMode", Normal716, kFamilyKtb716,
                  [](FirmwareImages& images) { images.nvme_loader.clear(); }, kWholeKtb716, ""}),
    CaseName);

// --- The interruption guard
// -----------------------------------------------------------------------

// A guard that writes down what the bridge had been sent when it was held and when it was let go.
class RecordingGuard final : public InterruptionGuard {
 public:
  // `sent` is called at each hold and release, so each log line shows what the bridge had received
  // at that moment.
  explicit RecordingGuard(std::function<std::string()> sent) : sent_(std::move(sent)) {}
  void Hold(std::string_view device_path) override {
    log.push_back("hold " + std::string(device_path) + " after: " + sent_());
  }
  void Release() override { log.push_back("release after: " + sent_()); }
  std::vector<std::string> log;

 private:
  std::function<std::string()> sent_;
};

class GuardedProgress final : public UpdateProgress {
 public:
  // Hands the update the guard and discards every other progress call.
  explicit GuardedProgress(InterruptionGuard& guard) : guard_(guard) {}
  void SetProgressPosition(unsigned) override {}
  void PumpMessages() override {}
  void Inform(std::string_view) override {}
  InterruptionGuard* interruption_guard() override { return &guard_; }

 private:
  InterruptionGuard& guard_;
};

struct GuardCase {
  const char* name;
  std::function<BridgeState()> make;
  std::uint16_t family;
  std::vector<Fault> faults;
  bool held_by_another_program;
  std::vector<std::string> log;  // empty: the guard is never held
};

void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

class UpdateGuardTest : public UpdateTest, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(UpdateGuardTest, HeldFromRightBeforeTheFirstWriteUntilTheResult) {
  const GuardCase& c = GetParam();
  Attach(c.make());
  for (const Fault& fault : c.faults) bridge().InjectFault(fault);
  // Marks the disk as held, or not, by another program before the update starts.
  transport.SetHeldByAnotherProgram(kPath, c.held_by_another_program);
  // The lambda captures the fixture, so it reads the trace at the moment the guard calls it.
  RecordingGuard guard([this] { return Sent(); });
  GuardedProgress guarded(guard);

  // Only the guard's log is checked here; the update's result is not.
  UpdateFirmware(guarded, device, c.family, clock, images);
  EXPECT_EQ(guard.log, c.log);
}

// The guard is held after probe and block read in every mode, and released after the last request.
// It is never held when the disk is busy or the block cannot be read.
INSTANTIATE_TEST_SUITE_P(
    Spans, UpdateGuardTest,
    ::testing::Values(
        GuardCase{"Ktb716",
                  [] { return sim::Ktb716WithImage("KTB716_FW"); },
                  kFamilyKtb716,
                  {},
                  false,
                  {"hold sim:bridge after: P F", "release after: P F D W*65 B D R*65 F"}},
        GuardCase{"Ktb716InLoaderMode",
                  [] { return sim::Ktb716InLoaderMode(); },
                  kFamilyKtb716,
                  {},
                  false,
                  {"hold sim:bridge after: P F", "release after: P F D L 3 D W*65 B D R*65 F"}},
        GuardCase{"Ktb704",
                  [] { return sim::Ktb704WithImage(sim::BuildOlderSataImage()); },
                  kFamilyKtb704,
                  {},
                  false,
                  {"hold sim:bridge after: P F", "release after: P F D W*49 D R*49"}},
        // Both attempts fail: held once, across both, let go after the last request.
        GuardCase{"FailedUpdate",
                  [] { return sim::Ktb716WithImage("KTB716_FW"); },
                  kFamilyKtb716,
                  {Fault{.command = Command::kWriteBuffer,
                         .kind = FaultKind::kRefuse,
                         .skip = 10,
                         .times = -1}},
                  false,
                  {"hold sim:bridge after: P F", "release after: P F D W*11 S B D W S B"}},
        GuardCase{"DiskHeldByAnotherProgram",
                  [] { return sim::Ktb716WithImage("KTB716_FW"); },
                  kFamilyKtb716,
                  {},
                  true,
                  {}},
        GuardCase{"BlockUnreadable",
                  [] { return sim::Ktb716WithImage("KTB716_FW"); },
                  kFamilyKtb716,
                  {Fault{.command = Command::kReadFlash, .kind = FaultKind::kRefuse}},
                  false,
                  {}}),
    CaseName);

TEST(InterruptionGuardsTest, HoldsInOrderAndReleasesInReverse) {
  std::vector<std::string> log;
  class Named final : public InterruptionGuard {
   public:
    Named(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    void Hold(std::string_view path) override {
      log_.push_back("hold " + name_ + " " + std::string(path));
    }
    void Release() override { log_.push_back("release " + name_); }

   private:
    std::string name_;
    std::vector<std::string>& log_;
  };
  Named sleep("sleep", log);
  Named signals("signals", log);
  InterruptionGuards guards;
  guards.Add(sleep);
  // Guards are held in the order they were added.
  guards.Add(signals);
  { const HeldInterruptions held(&guards, "sim:bridge"); }
  // They are released in reverse order, when `held` goes out of scope at the closing brace.
  EXPECT_THAT(log, ElementsAre("hold sleep sim:bridge", "hold signals sim:bridge",
                               "release signals", "release sleep"));
}

// --- The host's side of the disk ----------------------------------------------------------------

struct HostCase {
  const char* name;
  std::function<BridgeState()> make;
  std::uint16_t family;
  bool held_by_another_program;
  // A transfer limit for the disk's adapter, set on the transport.
  std::optional<std::uint32_t> adapter_limit;
  std::string sent;
  // Also decides whether the update must succeed.
  UpdateStep step;  // where it stops; kComplete: the update goes ahead and succeeds
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

class UpdateHostTest : public UpdateTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(UpdateHostTest, StartsOnlyWhenTheDiskAndItsAdapterCanTakeTheUpdate) {
  const HostCase& c = GetParam();
  Attach(c.make());
  transport.SetHeldByAnotherProgram(kPath, c.held_by_another_program);
  transport.SetAdapterLimit(kPath, c.adapter_limit);
  const std::vector<std::uint8_t> flash_before = bridge().state().flash;

  EXPECT_EQ(Update(c.family), c.step == UpdateStep::kComplete);
  EXPECT_EQ(result.step, c.step);
  EXPECT_EQ(Sent(), c.sent);
  EXPECT_THAT(progress.messages, IsEmpty());
  if (c.step == UpdateStep::kComplete) return;
  // A refusal of the host leaves nothing written, the flash unchanged and the bar unmoved.
  EXPECT_FALSE(result.written);
  EXPECT_EQ(bridge().state().flash, flash_before);
  EXPECT_THAT(progress.positions, IsEmpty());
  if (c.step == UpdateStep::kAdapterLimit) {
    // The result reports the limit the update met.
    EXPECT_EQ(result.adapter_limit, *c.adapter_limit);
  }
}

// 0xF000 = 61440 is below the 65536-byte loader, 0x10000 fits it exactly, and 0x1000 = 4096 bytes
// holds a 1024-byte piece.
INSTANTIATE_TEST_SUITE_P(
    Host, UpdateHostTest,
    ::testing::Values(
        // Every piece opens the disk exclusively: a program holding it would fail one mid-way.
        HostCase{"Ktb716DiskHeld", Normal716, kFamilyKtb716, true, std::nullopt, "P",
                 UpdateStep::kBusyDisk},
        HostCase{"Ktb704DiskHeld", Normal704, kFamilyKtb704, true, std::nullopt, "P",
                 UpdateStep::kBusyDisk},
        HostCase{"LoaderModeDiskHeld", Loader716, kFamilyKtb716, true, std::nullopt, "P",
                 UpdateStep::kBusyDisk},
        // The loader goes out in one 64 KiB request, which the adapter would refuse.
        HostCase{"LoaderBeyondTheAdapter", Loader716, kFamilyKtb716, false, 0xF000, "P",
                 UpdateStep::kAdapterLimit},
        HostCase{"LoaderWithinTheAdapter", Loader716, kFamilyKtb716, false, 0x10000,
                 "P F D L 3 D W*65 B D R*65 F", UpdateStep::kComplete},
        // Pieces of 1 KiB fit any adapter: only loader mode needs 64 KiB.
        HostCase{"PiecesWithinASmallAdapter", Normal716, kFamilyKtb716, false, 0x1000, kWholeKtb716,
                 UpdateStep::kComplete}),
    CaseName);

// --- The configuration block (KTB716) ------------------------------------------------------------

// Keeps copies in memory and notes how many requests the bridge had seen when each was kept.
class MemoryBackup final : public ConfigurationBackup {
 public:
  struct Copy {
    std::string device_path;
    std::uint16_t chip_identification;
    std::vector<std::uint8_t> probe;
    std::vector<std::uint8_t> inquiry;
    std::vector<std::uint8_t> block;
    // How many requests the bridge had seen when the copy was kept.
    std::size_t requests_before;
  };

  explicit MemoryBackup(const sim::SimulatedBridge& bridge) : bridge_(bridge) {}

  std::optional<std::string> Keep(const ConfigurationSnapshot& snapshot,
                                  std::string& error) override {
    // A non-empty `failure` makes Keep fail with that reason and keep nothing.
    if (!failure.empty()) {
      error = failure;
      return std::nullopt;
    }
    // The snapshot's bytes are copied into vectors the test owns, together with the request count
    // at this moment.
    copies.push_back({std::string(snapshot.device_path), snapshot.chip_identification,
                      std::vector<std::uint8_t>(snapshot.probe.begin(), snapshot.probe.end()),
                      std::vector<std::uint8_t>(snapshot.inquiry.begin(), snapshot.inquiry.end()),
                      std::vector<std::uint8_t>(snapshot.block.begin(), snapshot.block.end()),
                      bridge_.seen().size()});
    // Names copies "copy 1", "copy 2" and so on, in the order they are kept.
    return "copy " + std::to_string(copies.size());
  }
  // Notes the family and path it was asked for, then answers with the canned list.
  std::vector<KeptCopy> List(std::uint8_t family, std::string_view device_path) override {
    asked_for.push_back(family);
    asked_path = device_path;
    return listed;
  }
  std::vector<KeptBlock> ListBlocks(std::uint8_t family, std::string_view device_path) override {
    asked_for.push_back(family);
    asked_path = device_path;
    return listed_blocks;
  }

  // Every copy Keep stored, oldest first.
  std::vector<Copy> copies;
  std::string failure;                   // Keep fails with this reason when set
  std::vector<KeptCopy> listed;          // what List answers
  std::vector<KeptBlock> listed_blocks;  // what ListBlocks answers
  std::vector<std::uint8_t> asked_for;   // the families List was asked for
  std::string asked_path;                // and the device it was asked for last

 private:
  // The bridge whose request count each copy notes; it must outlive this backup.
  const sim::SimulatedBridge& bridge_;
};

// Choices for an update that keeps copies in `backup` and, when given, writes `replacement` in
// place of the device's own block.
ConfigurationBlockChoices KeepingIn(ConfigurationBackup& backup,
                                    std::optional<ConfigurationBlock> replacement = std::nullopt) {
  return {&backup, replacement};
}

ConfigurationBlock ImageBlock() {
  const std::vector<std::uint8_t>& image = Samples().nvme_firmware;
  ConfigurationBlock block{};
  // The last kConfigurationBlockSize bytes of the sample NVMe image are its configuration block.
  std::copy(image.end() - kConfigurationBlockSize, image.end(), block.begin());
  return block;
}

TEST_F(UpdateTest, TheDevicesOwnBlockIsKeptBeforeTheFirstWrite) {
  Attach(Normal716());
  const auto own_block = sim::ConfigurationBlock(bridge().state());
  const auto probe = bridge().state().probe;
  const auto inquiry = bridge().state().inquiry;
  MemoryBackup backup(bridge());

  // Passes the full identification 0x0116; the copy keeps it whole.
  ASSERT_TRUE(UpdateFirmware(progress, device, 0x0116, clock, images, KeepingIn(backup)));
  // With a backup the update also sends an INQUIRY (I) before the descriptor.
  EXPECT_EQ(Sent(), "P F I D W*65 B D R*65 F");
  ASSERT_EQ(backup.copies.size(), 1u);
  const MemoryBackup::Copy& copy = backup.copies[0];
  EXPECT_EQ(copy.requests_before, 3u) << "kept after the probe, the block and INQUIRY";
  EXPECT_EQ(copy.device_path, kPath);
  EXPECT_EQ(copy.chip_identification, 0x0116);
  EXPECT_THAT(copy.probe, ElementsAreArray(probe));
  // Only the first kInquiryLength bytes of the bridge's inquiry data are kept.
  EXPECT_THAT(copy.inquiry, ElementsAreArray(std::span(inquiry).first(kInquiryLength)));
  EXPECT_THAT(copy.block, ElementsAreArray(own_block));
  EXPECT_THAT(progress.messages, IsEmpty());
}

TEST_F(UpdateTest, ACopyThatCannotBeKeptIsToldAndTheUpdateGoesOn) {
  Attach(Normal716());
  MemoryBackup backup(bridge());
  // Keep fails with this reason, and the INQUIRY is refused too.
  backup.failure = "the disk is full";
  bridge().InjectFault(Refuse(Command::kInquiry));

  // Neither failure stops the update.
  EXPECT_TRUE(UpdateFirmware(progress, device, kFamilyKtb716, clock, images, KeepingIn(backup)));
  EXPECT_EQ(Sent(), "P F I D W*65 B D R*65 F");
  // The user is told once, with the backup's own reason.
  EXPECT_THAT(progress.messages, ElementsAre(BackupNotKeptMessage("the disk is full")));
}

TEST_F(UpdateTest, AKtb704KeepsNoCopy) {
  Attach(Normal704());
  MemoryBackup backup(bridge());
  EXPECT_TRUE(UpdateFirmware(progress, device, kFamilyKtb704, clock, images, KeepingIn(backup)));
  EXPECT_EQ(Sent(), "P F D W*49 D R*49");
  // A KTB704 sends no INQUIRY and keeps no copy.
  EXPECT_THAT(backup.copies, IsEmpty());
}

TEST_F(UpdateTest, AnErasedBlockIsReplacedByTheImagesOwnAndTheUserIsTold) {
  // An update cut off between the download and the write-back leaves the block erased.
  Attach(Normal716());
  MemoryBackup backup(bridge());
  // The bridge disappears on the write-back, which leaves the block erased.
  bridge().InjectFault(Gone(kWriteFlash));
  EXPECT_FALSE(UpdateFirmware(progress, device, kFamilyKtb716, clock, images, KeepingIn(backup)));
  bridge().PlugIn();
  ASSERT_TRUE(IsErasedBlock(sim::ConfigurationBlock(bridge().state())));
  // The first run still kept one copy, before its first write.
  ASSERT_EQ(backup.copies.size(), 1u);
  // Cleared so that only the second run's messages are compared.
  progress.messages.clear();
  backup.listed = {KeptCopy{"copy 1", "2024-05-01T12:34:56Z", "LUMA SSD", "CV716SIM00000001"}};

  ASSERT_TRUE(UpdateFirmware(progress, device, kFamilyKtb716, clock, images, KeepingIn(backup)));
  // The erased block is replaced by the image's own block.
  EXPECT_EQ(sim::ConfigurationBlock(bridge().state()), ImageBlock());
  EXPECT_EQ(backup.copies.size(), 1u) << "an erased block is no device's own: no copy of it";
  // The kept copies are listed for this family and this device path.
  EXPECT_THAT(backup.asked_for, ElementsAre(kFamilyKtb716));
  EXPECT_EQ(backup.asked_path, kPath);
  // The message is built from the listed copies.
  ASSERT_THAT(progress.messages, ElementsAre(ErasedConfigurationBlockMessage(backup.listed)));
  EXPECT_THAT(
      progress.messages[0],
      ::testing::HasSubstr("2024-05-01T12:34:56Z  LUMA SSD  serial CV716SIM00000001  copy 1"));
  EXPECT_THAT(progress.messages[0], ::testing::HasSubstr("corvane-fw restore-config FILE"));
  Replug();
  EXPECT_THAT(ProbeVersion(bridge().state()), ElementsAre(0, 2, 0x01, 0x02));
}

TEST_F(UpdateTest, AnErasedBlockWithNoCopyKeptNamesNone) {
  Attach(Normal716());
  // An all-0xFF block counts as erased. Without a backup, the message names no copy.
  std::fill_n(bridge().state().flash.begin() + kConfigurationBlockAddress, kConfigurationBlockSize,
              0xFF);
  ASSERT_TRUE(Update(kFamilyKtb716));
  EXPECT_EQ(Sent(), kWholeKtb716);
  EXPECT_EQ(sim::ConfigurationBlock(bridge().state()), ImageBlock());
  EXPECT_THAT(progress.messages, ElementsAre(kErasedConfigurationBlockText));
}

TEST_F(UpdateTest, ABlockWithOneByteOtherThanFFIsTheDevicesOwn) {
  Attach(Normal716());
  auto flash = bridge().state().flash.begin() + kConfigurationBlockAddress;
  std::fill_n(flash, kConfigurationBlockSize, 0xFF);
  // A single byte other than 0xFF makes the block the device's own.
  flash[300] = 0xFE;
  const auto own_block = sim::ConfigurationBlock(bridge().state());
  ASSERT_TRUE(Update(kFamilyKtb716));
  // That block is written back unchanged, and the user is told nothing.
  EXPECT_EQ(sim::ConfigurationBlock(bridge().state()), own_block);
  EXPECT_THAT(progress.messages, IsEmpty());
}

// The power goes while the block is written back: its first page is programmed, the second is
// still erased.
TEST_F(UpdateTest, ABlockCutShortInItsWriteBackIsCompletedFromTheCopyItIsPartOf) {
  Attach(Normal716());
  const ConfigurationBlock own_block = sim::ConfigurationBlock(bridge().state());
  MemoryBackup backup(bridge());
  // The power goes after kFlashPageSize bytes of the write-back: the first page is programmed, and
  // the second is left erased.
  bridge().InjectFault(
      Fault{.command = kWriteFlash, .kind = sim::FaultKind::kPowerCut, .bytes = kFlashPageSize});
  EXPECT_FALSE(UpdateFirmware(progress, device, kFamilyKtb716, clock, images, KeepingIn(backup)));
  bridge().PlugIn();
  const ConfigurationBlock cut = sim::ConfigurationBlock(bridge().state());
  // The block left behind is recognised as a cut-short write of the device's own block.
  ASSERT_TRUE(IsCutShortWriteOf(cut, own_block));
  ConfigurationBlock another = own_block;
  // This copy differs at byte 0x10, so only the copy holding own_block is the one the cut write
  // was part of.
  another[0x10] ^= 0x01;
  const KeptCopy copy{"copy 1", "2024-05-01T12:34:56Z", "LUMA SSD", "CV716SIM00000001"};
  backup.listed_blocks = {KeptBlock{KeptCopy{"copy 2", "later", "", ""}, another},
                          KeptBlock{copy, own_block}};
  progress.messages.clear();

  ASSERT_TRUE(UpdateFirmware(progress, device, kFamilyKtb716, clock, images, KeepingIn(backup)));
  // The block is completed from the matching copy.
  EXPECT_EQ(sim::ConfigurationBlock(bridge().state()), own_block);
  // The user is told which copy completed it.
  EXPECT_THAT(progress.messages, ElementsAre(CutShortConfigurationBlockMessage(copy)));
  EXPECT_EQ(backup.copies.size(), 1u) << "a block cut short is no copy worth keeping";
}

TEST_F(UpdateTest, ABlockWithAnErasedPageThatNoCopyExplainsIsTheDevicesOwn) {
  Attach(Normal716());
  // The second page is erased by hand before any update.
  std::fill_n(bridge().state().flash.begin() + kConfigurationBlockAddress + kFlashPageSize,
              kFlashPageSize, 0xFF);
  const ConfigurationBlock own_block = sim::ConfigurationBlock(bridge().state());
  MemoryBackup backup(bridge());
  ConfigurationBlock another = own_block;
  another[0x10] ^= 0x01;
  // The only listed copy differs at byte 0x10, so it cannot account for the erased page.
  backup.listed_blocks = {KeptBlock{KeptCopy{"copy 1", "earlier", "", ""}, another}};

  ASSERT_TRUE(UpdateFirmware(progress, device, kFamilyKtb716, clock, images, KeepingIn(backup)));
  // The block is left as it is, no message is shown, and that block is kept as the device's own.
  EXPECT_EQ(sim::ConfigurationBlock(bridge().state()), own_block);
  EXPECT_THAT(progress.messages, IsEmpty());
  ASSERT_EQ(backup.copies.size(), 1u);
  EXPECT_THAT(backup.copies[0].block, ElementsAreArray(own_block));
}

struct UnreadBlockCase {
  const char* name;
  std::function<BridgeState()> make;
  std::uint16_t family;
  Fault fault;
};

void PrintTo(const UnreadBlockCase& c, std::ostream* os) { *os << c.name; }

class UnreadBlockTest : public UpdateTest, public ::testing::WithParamInterface<UnreadBlockCase> {};

TEST_P(UnreadBlockTest, RefusesBeforeAnythingIsSentAndSaysWhy) {
  const UnreadBlockCase& c = GetParam();
  Attach(c.make());
  const std::vector<std::uint8_t> flash_before = bridge().state().flash;
  bridge().InjectFault(c.fault);
  MemoryBackup backup(bridge());

  result = UpdateFirmware(progress, device, c.family, clock, images, KeepingIn(backup));
  // The update stops at the first block read and writes nothing.
  EXPECT_EQ(result.step, UpdateStep::kBlockRead);
  EXPECT_FALSE(result.written);
  ASSERT_TRUE(result.request) << "the read that failed is named";
  // The failing request is reported by its operation code, the flash read's 0xDF.
  EXPECT_EQ(result.request->operation_code, 0xDF);
  // Nothing follows the failed read.
  EXPECT_EQ(Sent(), "P F");
  EXPECT_EQ(bridge().state().flash, flash_before);
  EXPECT_THAT(progress.messages, IsEmpty());
  EXPECT_THAT(backup.copies, IsEmpty());
}

// Two reads cut short with good status (511 bytes and 100 bytes) and one refused read are all
// treated alike.
INSTANTIATE_TEST_SUITE_P(Reads, UnreadBlockTest,
                         ::testing::Values(UnreadBlockCase{"Ktb716Short", Normal716, kFamilyKtb716,
                                                           Cut(kReadFlash, 0, 511)},
                                           UnreadBlockCase{"Ktb704Short", Normal704, kFamilyKtb704,
                                                           Cut(kReadFlash, 0, 100)},
                                           UnreadBlockCase{"Ktb716Refused", Normal716,
                                                           kFamilyKtb716, Refuse(kReadFlash)}),
                         CaseName);

TEST_F(UpdateTest, AReplacementBlockIsWrittenBackAndVerifiedInPlaceOfTheDevicesOwn) {
  Attach(Normal716());
  const auto own_block = sim::ConfigurationBlock(bridge().state());
  ConfigurationBlock replacement = own_block;
  // One character changed in the serial field.
  replacement[kConfigSerialOffset + 2] = '9';
  MemoryBackup backup(bridge());

  ASSERT_TRUE(UpdateFirmware(progress, device, kFamilyKtb716, clock, images,
                             KeepingIn(backup, replacement)));
  // The replacement is what gets written back.
  EXPECT_EQ(sim::ConfigurationBlock(bridge().state()), replacement);
  ASSERT_EQ(backup.copies.size(), 1u);
  EXPECT_THAT(backup.copies[0].block, ElementsAreArray(own_block)) << "what it replaced is kept";
  EXPECT_THAT(progress.messages, IsEmpty());
}

TEST_F(UpdateTest, AReplacementBlockIsRefusedForABridgeThatKeepsNone) {
  Attach(Normal704());
  // A replacement block given for a family that keeps no block is refused.
  EXPECT_FALSE(UpdateFirmware(progress, device, kFamilyKtb704, clock, images,
                              ConfigurationBlockChoices{nullptr, ConfigurationBlock{}}));
  // It is refused after the probe and the block read, before any write.
  EXPECT_EQ(Sent(), "P F");
}

// --- Single steps -------------------------------------------------------------------------------

// A piece that the bridge takes only in part, with good status, leaves the rest of it erased:
// the image does not run after the next power-on. The first KTB716 piece cut inside the second
// header sector is the cut that no comparison sees (bytes 512 to 1023 are never compared).
struct ShortPieceCase {
  const char* name;
  std::function<BridgeState()> make;
  std::uint16_t family;
  // The cut fault on WRITE BUFFER.
  Fault cut;
  bool result;
  // Expected trace of the update.
  std::string sent;
  // After a replug: the new firmware runs (true), or the bridge is in loader mode (false).
  bool runs_new_firmware;
};

void PrintTo(const ShortPieceCase& c, std::ostream* os) { *os << c.name; }

class ShortPieceTest : public UpdateTest, public ::testing::WithParamInterface<ShortPieceCase> {};

TEST_P(ShortPieceTest, CountsAsRefusedAndTheReplugShowsWhatTheBridgeRuns) {
  const ShortPieceCase& c = GetParam();
  Attach(c.make());
  const auto own_block = sim::ConfigurationBlock(bridge().state());
  // A single fault that cuts pieces short.
  bridge().InjectFault(c.cut);

  EXPECT_EQ(Update(c.family), c.result);
  EXPECT_EQ(Sent(), c.sent);
  // Cleared so that an "always" fault cannot hit the replug or the next update.
  bridge().ClearFaults();
  Replug();
  // After the power cycle, probe byte 6 is 1 if the new firmware runs and 0 in loader mode.
  EXPECT_EQ(bridge().state().probe[6], c.runs_new_firmware ? 1 : 0);
  EXPECT_EQ(sim::ConfigurationBlock(bridge().state()), own_block);
  if (c.runs_new_firmware) {
    EXPECT_THAT(ProbeVersion(bridge().state()), c.family == kFamilyKtb716
                                                    ? ElementsAre(0, 2, 0x01, 0x02)
                                                    : ElementsAre(0, 2, 0x01, 0x04));
    return;
  }
  // Loader mode: a KTB716 takes the manufacturing loader and the next update recovers it; no
  // loader is carried for a KTB704, which this tool cannot bring back.
  EXPECT_EQ(Update(c.family), c.family == kFamilyKtb716);
  Replug();
  // After that next update and a replug, a KTB716 runs again while a KTB704 stays in loader mode.
  EXPECT_EQ(bridge().state().probe[6], c.family == kFamilyKtb716 ? 1 : 0);
  EXPECT_EQ(sim::ConfigurationBlock(bridge().state()), own_block);
}

// Ktb716Once cuts the first piece to 600 bytes, inside bytes 512..1023. Ktb704Once lets three
// pieces through and cuts the fourth to 512. In both, a new attempt rewrites everything. The
// "Always" cases cut a piece in every attempt and leave loader mode behind.
INSTANTIATE_TEST_SUITE_P(Pieces, ShortPieceTest,
                         ::testing::Values(ShortPieceCase{"Ktb716Once", Normal716, kFamilyKtb716,
                                                          Cut(kWriteBuffer, 0, 600), true,
                                                          "P F D W B " + kAttemptKtb716, true},
                                           ShortPieceCase{"Ktb704Once", Normal704, kFamilyKtb704,
                                                          Cut(kWriteBuffer, 3, 512), true,
                                                          "P F D W*4 D W*49 D R*49", true},
                                           ShortPieceCase{"Ktb716Always", Normal716, kFamilyKtb716,
                                                          Cut(kWriteBuffer, 3, 512, -1), false,
                                                          "P F D W*4 B D W B", false},
                                           ShortPieceCase{"Ktb704Always", Normal704, kFamilyKtb704,
                                                          Cut(kWriteBuffer, 3, 512, -1), false,
                                                          "P F D W*4 D W", false}),
                         CaseName);

TEST_F(UpdateTest, RefusedPieceEndsWriteFirmwareWithoutRetry) {
  Attach(sim::Ktb716WithImage("KTB716_FW"));
  bridge().InjectFault(Refuse(kWriteBuffer, 10, -1));
  // Padded with zeros to kImageBufferSize, the buffer size WriteFirmware works on.
  const std::vector<std::uint8_t> image = [] {
    std::vector<std::uint8_t> buffer = SentImage(kFamilyKtb716);
    buffer.resize(kImageBufferSize, 0);
    return buffer;
  }();
  // The image, the program length, false (normal mode here) and the KTB716 parameters.
  EXPECT_FALSE(WriteFirmware(progress, device, clock, image, kNvmeProgramLength, false,
                             *FamilyParametersFor(kFamilyKtb716), images.nvme_loader));
  // WriteFirmware alone: descriptor, 11 pieces, REQUEST SENSE, and no retry.
  EXPECT_EQ(Sent(), "D W*11 S");
  std::vector<unsigned> bar = {0};
  // 0, then the positions after the 10 accepted pieces, then 100 even though it failed.
  bar.insert(bar.end(), kProgress65, kProgress65 + 10);
  bar.push_back(100);
  EXPECT_EQ(progress.positions, bar);
  // Pumped once per accepted piece.
  EXPECT_EQ(progress.pumps, 10);
}

TEST_F(UpdateTest, LoaderTryStartsOverFromOffsetZero) {
  Attach(sim::Ktb716InLoaderMode());
  // Skip 11 counts the loader's own WRITE BUFFER, so the 11th firmware piece is refused.
  bridge().InjectFault(Refuse(kWriteBuffer, 11));
  ASSERT_TRUE(Update(kFamilyKtb716));
  std::vector<std::uint32_t> offsets;
  for (const auto& cdb : bridge().seen()) {
    // Each piece's buffer offset is read from CDB bytes 3..5 as a big-endian 24-bit value.
    if (Letter(cdb) == "W")
      offsets.push_back(std::uint32_t{cdb[3]} << 16 | std::uint32_t{cdb[4]} << 8 | cdb[5]);
  }
  // 11 pieces from the first try and 65 from the second.
  ASSERT_EQ(offsets.size(), 11u + 65u);
  // The refused piece was at 10 × 1024 = 10240.
  EXPECT_EQ(offsets[10], 10u * 1024);
  // The retry starts over at offset 0.
  EXPECT_EQ(offsets[11], 0u);
  // The last piece is at 64 × 1024 = 65536.
  EXPECT_EQ(offsets.back(), 64u * 1024);
  // The retry adds another wait of 500.
  EXPECT_THAT(clock.sleeps, ElementsAre(2000u, 500u, 500u));
}

TEST_F(UpdateTest, TheBlockReadOnceIsWhatEveryAttemptWritesBack) {
  Attach(sim::Ktb716WithImage("KTB716_FW"));
  const auto own_block = sim::ConfigurationBlock(bridge().state());
  // The read before the attempts delivers one byte changed; nothing checks that read, so both
  // attempts write the changed block back and the re-reads agree with it.
  bridge().InjectFault(Corrupt(kReadFlash, 0, 200));
  // Refusing the sixth piece forces a second attempt, which writes the block back again.
  bridge().InjectFault(Refuse(kWriteBuffer, 5));
  ASSERT_TRUE(Update(kFamilyKtb716));
  EXPECT_EQ(Sent(), "P F D W*6 S B " + kAttemptKtb716);
  auto written = own_block;
  // The corrupted read delivered byte 200 with every bit inverted, as the expected block shows.
  written[200] = static_cast<std::uint8_t>(~written[200]);
  EXPECT_EQ(sim::ConfigurationBlock(bridge().state()), written);
}

TEST_F(UpdateTest, ReadBackDeliversZerosBeyondWhatWasRead) {
  Attach(sim::Ktb716WithImage("KTB716_V234_01_00_01"));
  // 0x10600 bytes of 0xAA, more than the program.
  std::vector<std::uint8_t> read_back(0x10600, 0xAA);
  ASSERT_TRUE(ReadBackFirmware(device, read_back, kNvmeProgramLength));
  // Only the descriptor and the 65 pieces are sent.
  EXPECT_EQ(Sent(), "D R*65");
  EXPECT_TRUE(std::ranges::equal(std::span(read_back).first(kNvmeProgramLength),
                                 Flash(kNvmeProgramLength)));
  // Everything from the program length to the end of the buffer is cleared to 0.
  EXPECT_TRUE(std::all_of(read_back.begin() + kNvmeProgramLength, read_back.end(),
                          [](std::uint8_t b) { return b == 0; }));
}

struct ReadBackCase {
  const char* name;
  std::optional<std::uint32_t> capacity;
  std::optional<std::uint8_t> boundary;
  bool result;
  std::string sent;
};

void PrintTo(const ReadBackCase& c, std::ostream* os) { *os << c.name; }

class ReadBackTest : public UpdateTest, public ::testing::WithParamInterface<ReadBackCase> {};

TEST_P(ReadBackTest, ReadsOnlyWhatFitsItsBufferAndCoversTheProgram) {
  BridgeState state = sim::Ktb716WithImage("KTB716_V234_01_00_01");
  // Changes the capacity and boundary the descriptor reports.
  state.download_capacity = GetParam().capacity;
  state.download_offset_boundary = GetParam().boundary;
  Attach(std::move(state));
  std::vector<std::uint8_t> read_back(0x10600, 0xAA);
  EXPECT_EQ(ReadBackFirmware(device, read_back, kNvmeProgramLength), GetParam().result);
  // A refused descriptor ends the read-back before any piece is requested.
  EXPECT_EQ(Sent(), GetParam().sent);
}

// 0x10000 is 1024 short of the 0x10400 program, and 0x10200 is not a multiple of 1024. 0x10800
// exceeds the read buffer, and boundary 0xFF is the one the loader-mode cases show.
INSTANTIATE_TEST_SUITE_P(
    Capacities, ReadBackTest,
    ::testing::Values(ReadBackCase{"Zero", 0, std::nullopt, false, "D"},
                      // Less than the program would compare zeros, or an earlier download.
                      ReadBackCase{"OnePiece", 1024, std::nullopt, false, "D"},
                      ReadBackCase{"OnePieceShortOfTheProgram", 0x10000, std::nullopt, false, "D"},
                      ReadBackCase{"NotMultipleOf1024", 0x10200, std::nullopt, false, "D"},
                      ReadBackCase{"BeyondReadBuffer", 0x10800, std::nullopt, false, "D"},
                      ReadBackCase{"LoaderBoundary", std::nullopt, 0xFF, false, "D"}),
    CaseName);

// --- Pure parts ---------------------------------------------------------------------------------

struct CompareCase {
  const char* name;
  std::uint32_t differing_byte;
  std::uint32_t rounded_image_size;
  bool matches;
};

void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.name; }

class FirmwareMatchesTest : public ::testing::TestWithParam<CompareCase> {};

TEST_P(FirmwareMatchesTest, SkipsTheSecondHeaderAndEverythingFromTheProgramLength) {
  // Each byte is i × 7 modulo 256, so the contents depend on the index.
  std::vector<std::uint8_t> expected(0x10600);
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<std::uint8_t>(i * 7);
  std::vector<std::uint8_t> read_back = expected;
  // Flips the lowest bit of a single byte.
  read_back[GetParam().differing_byte] ^= 0x01;
  EXPECT_EQ(FirmwareMatches(expected, read_back, GetParam().rounded_image_size, kNvmeProgramLength),
            GetParam().matches);
}

// Bytes 0..511 are compared, and then 1024 up to the smaller of the rounded size and the program
// length. With a rounded size of 0x10100, below 0x10400, byte 0x100FF is the last one compared.
INSTANTIATE_TEST_SUITE_P(
    Bytes, FirmwareMatchesTest,
    ::testing::Values(CompareCase{"First", 0, 0x10600, false},
                      CompareCase{"LastOfFirstHeader", 511, 0x10600, false},
                      CompareCase{"FirstOfSecondHeader", 512, 0x10600, true},
                      CompareCase{"LastOfSecondHeader", 1023, 0x10600, true},
                      CompareCase{"FirstOfCode", 1024, 0x10600, false},
                      CompareCase{"LastOfProgram", 0x103FF, 0x10600, false},
                      CompareCase{"FirstOfConfigurationBlock", 0x10400, 0x10600, true},
                      CompareCase{"LastOfImage", 0x105FF, 0x10600, true},
                      // A rounded size below the program length ends the comparison there.
                      CompareCase{"BeyondRoundedSize", 0x10100, 0x10100, true},
                      CompareCase{"BelowRoundedSize", 0x100FF, 0x10100, false}),
    CaseName);

TEST(FamilyParametersForTest, KnowsTwoFamilies) {
  // Family 19 gets the SATA parameters: 50176 bytes for both program and loader, and no
  // configuration block.
  const FamilyParameters* sata = FamilyParametersFor(19);
  ASSERT_NE(sata, nullptr);
  EXPECT_EQ(sata->program_length, 50176u);
  EXPECT_EQ(sata->loader_size, 50176u);
  EXPECT_FALSE(sata->keeps_configuration_block);
  // Family 22 gets a 0x10400-byte program, a 0x10000-byte loader and a block to keep.
  const FamilyParameters* nvme = FamilyParametersFor(22);
  ASSERT_NE(nvme, nullptr);
  EXPECT_EQ(nvme->program_length, 0x10400u);
  EXPECT_EQ(nvme->loader_size, 0x10000u);
  EXPECT_TRUE(nvme->keeps_configuration_block);
  // Neighbouring values and both extremes get no parameters.
  for (const int other : {0, 1, 18, 20, 21, 23, 255}) {
    EXPECT_EQ(FamilyParametersFor(static_cast<std::uint8_t>(other)), nullptr) << other;
  }
}

// --- The sample firmware guard ------------------------------------------------------------------

// Sample images never reach a real device, whatever the build carries; and a build that carries
// samples sends nothing to one, whatever images it is handed.
TEST(UpdateGuardTest, SampleFirmwareIsNeverSentToARealDevice) {
  for (const bool samples : {true, false}) {
    // The flag is set to false only when the build itself carries samples.
    if (!samples && !FirmwareIsSample()) continue;
    testing::FakeTransport transport;
    RecordingProgress progress;
    ImmediateClock clock;
    // A fake transport in place of the simulator, standing for a real disk.
    const Device device{transport, "/dev/sg2"};
    FirmwareImages images = Samples();
    // Overrides whether the images count as samples.
    images.samples = samples;
    const UpdateResult result = UpdateFirmware(progress, device, kFamilyKtb716, clock, images);
    // Refused as sample firmware in both cases.
    EXPECT_EQ(result.step, UpdateStep::kSampleFirmware);
    EXPECT_FALSE(result.written);
    // Not even opened: the refusal comes before any contact with the device.
    EXPECT_EQ(transport.opens, 0);
    EXPECT_THAT(transport.requests, IsEmpty());
    EXPECT_THAT(progress.positions, IsEmpty());
    EXPECT_THAT(progress.messages, IsEmpty());
  }
}

}  // namespace
}  // namespace corvane::flash_programming_test
