/*
 * Drives the simulated bridge and its transport, mostly through the device command helpers and
 * sometimes by handing a CDB straight to Handle. ClassifyCdb turns each CDB into a Command. The
 * bridge answers from its BridgeState: inquiry and probe bytes, flash that is erased and
 * programmed again by sector, bridge memory, a busy sequence and two buffers. A refused command
 * ends in CHECK CONDITION and keeps its sense until a REQUEST SENSE reads and clears it. Injected
 * faults strike one command after a skip count for a number of times. The transport maps paths to
 * bridges, refuses exclusive opens of held disks and enforces adapter limits.
 */
#include "sim/simulated_bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "case_name.h"
#include "device/bridge_commands.h"
#include "device/pass_through.h"
#include "sim/simulated_transport.h"

namespace corvane::sim::simulated_bridge_test {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

using Sense = std::array<std::uint8_t, 18>;

// Members are built in declaration order: the transport runs on the clock, the bridge is attached
// to it at "sim:ktb716", and the device sends to that same path, so helper calls through device
// reach this bridge.
class SimulatedBridgeTest : public ::testing::Test {
 protected:
  // Sends one CDB straight to the bridge, as a platform would hand it over.
  ScsiOutcome Send(const corvane::Cdb& cdb, std::span<std::uint8_t> data,
                   DataDirection direction = DataDirection::kIn) {
    // Hands the request to Handle with a timeout of 10 and the fixture's clock, without opening a
    // transport handle; slow faults sleep on that clock.
    return bridge.Handle(ScsiRequest{cdb.view(), direction, data, 10}, clock);
  }

  // 18 bytes hold the fixed-format sense in full; reading it also clears the bridge's pending
  // sense, as RefusalTest shows.
  Sense RequestSenseData() {
    Sense sense{};
    EXPECT_TRUE(PassThroughIn(transport, device.path, RequestSenseCdb().view(), sense));
    return sense;
  }

  ImmediateClock clock;
  SimulatedTransport transport{clock};
  SimulatedBridge& bridge = transport.Attach("sim:ktb716", Ktb716State());
  Device device{transport, "sim:ktb716"};
};

// Lets GoogleTest print a case by its name instead of its bytes.
template <class Case>
requires requires(const Case& c) { c.name; }
// The constraint admits any case struct with a name member, so this one template serves every
// parameterised suite below.
void PrintTo(const Case& test_case, std::ostream* os) { *os << test_case.name; }

// Copies the bytes into the front of a default Cdb; the list must not be longer than cdb.bytes,
// since i is not checked against it.
corvane::Cdb RawCdb(std::initializer_list<std::uint8_t> bytes) {
  corvane::Cdb cdb;
  std::size_t i = 0;
  for (std::uint8_t b : bytes) cdb.bytes[i++] = b;
  return cdb;
}

// --- Recognising commands -------------------------------------------------------------------

struct ClassifyCase {
  const char* name;
  corvane::Cdb cdb;
  Command expected;
};

class ClassifyCdbTest : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyCdbTest, RecognisesTheCommand) {
  EXPECT_EQ(ClassifyCdb(GetParam().cdb.view()), GetParam().expected);
}

// The Unknown cases each break one byte of a known pattern: the wrong-signature probe ends in 0xE8
// where the recognised probe ends in 0xE7, and the family query carries 0x05 instead of 0x04.
INSTANTIATE_TEST_SUITE_P(
    Commands, ClassifyCdbTest,
    ::testing::Values(
        ClassifyCase{"Inquiry", InquiryCdb(40), Command::kInquiry},
        ClassifyCase{"Probe", BridgeProbeCdb(), Command::kBridgeProbe},
        ClassifyCase{"ProbeAlt", BridgeProbeAltCdb(), Command::kBridgeProbeAlt},
        ClassifyCase{"BridgeWord", ReadBridgeWordCdb(), Command::kReadBridgeWord},
        ClassifyCase{"ReadFlash", ReadFlashCdb(0x11000, 512), Command::kReadFlash},
        ClassifyCase{"WriteFlash1", WriteFlashCdb(0x11000, 512, 1), Command::kWriteFlash},
        ClassifyCase{"WriteFlash3", WriteFlashCdb(0, 0, 3), Command::kWriteFlash},
        ClassifyCase{"Memory", ReadBridgeMemoryCdb(0xFDB0, 4), Command::kReadBridgeMemory},
        ClassifyCase{"Busy", ReadBusyStatusCdb(), Command::kReadBusyStatus},
        ClassifyCase{"FlashId", ReadFlashIdCdb(), Command::kReadFlashId},
        ClassifyCase{"FlashType", ReadFlashTypeCdb(), Command::kReadFlashType},
        ClassifyCase{"ChipCode", ReadChipCodeCdb(), Command::kReadChipCode},
        ClassifyCase{"B5", ProbeB5Cdb(0x64, 0x01), Command::kProbeB5},
        ClassifyCase{"Sense", RequestSenseCdb(), Command::kRequestSense},
        ClassifyCase{"ReadBuffer", ReadBufferCdb(3, 0, 0, 4), Command::kReadBuffer},
        ClassifyCase{"WriteBuffer", WriteBufferCdb(0x0E, 0, 0x400, 1024), Command::kWriteBuffer},
        ClassifyCase{"Activate", WriteBufferCdb(0x0F, 0, 0, 0), Command::kWriteBuffer},
        ClassifyCase{"ProbeWrongSignature", RawCdb({0xE0, 0xF4, 0xE8}), Command::kUnknown},
        ClassifyCase{"AltWithoutSignature", RawCdb({0xFE}), Command::kUnknown},
        ClassifyCase{"ReadWithoutReadByte", RawCdb({0xDF, 0x00, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0xFA}),
                     Command::kUnknown},
        ClassifyCase{"UnknownTarget", RawCdb({0xDF, 0x10, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0xFC}),
                     Command::kUnknown},
        ClassifyCase{"UnknownQuery", RawCdb({0xFF, 0x04, 0x99}), Command::kUnknown},
        ClassifyCase{"QueryWrongFamily", RawCdb({0xFF, 0x05, 0x12}), Command::kUnknown},
        ClassifyCase{"Read10", RawCdb({0x28}), Command::kUnknown}),
    CaseName);

// A short span is read as if zeros followed it: three bytes are enough for the probe, while {0xFF,
// 0x04} gets query byte 0 and stays unknown.
TEST(ClassifyCdbTest, ShortCdbReadsZerosBehindItsEnd) {
  EXPECT_EQ(ClassifyCdb({}), Command::kUnknown);
  const std::array<std::uint8_t, 3> probe = {0xE0, 0xF4, 0xE7};
  EXPECT_EQ(ClassifyCdb(probe), Command::kBridgeProbe);
  const std::array<std::uint8_t, 2> query = {0xFF, 0x04};  // query byte missing: 0, unknown
  EXPECT_EQ(ClassifyCdb(query), Command::kUnknown);
}

// --- Identification answers ---------------------------------------------------------------------

struct PresetCase {
  const char* name;
  BridgeState state;
  std::string product;
  // The 16 bytes both probes must return for this preset.
  std::array<std::uint8_t, 16> probe;
};

class PresetTest : public ::testing::TestWithParam<PresetCase> {};

// Each case builds its own transport so that it can attach its own preset state.
TEST_P(PresetTest, AnswersIdentificationAsTheEnclosure) {
  ImmediateClock clock;
  SimulatedTransport transport(clock);
  transport.Attach("sim:d", GetParam().state);
  const Device device{transport, "sim:d"};

  std::array<std::uint8_t, 40> inquiry{};
  ASSERT_TRUE(Inquiry(device, inquiry));
  // Bytes 8 to 35 of a standard INQUIRY answer are vendor (8), product (16) and revision (4):
  // "CORVANE " plus the 16-character product plus "0100" fills exactly those 28 bytes.
  EXPECT_EQ(std::string(inquiry.begin() + 8, inquiry.begin() + 36),
            "CORVANE " + GetParam().product + "0100");
  EXPECT_NE(inquiry[36], 0x6B) << "identification must go on to the probe";

  std::array<std::uint8_t, 16> probe{};
  std::uint32_t moved = 0;
  ASSERT_TRUE(BridgeProbe(device, probe, &moved));
  EXPECT_EQ(moved, 16u);
  // Both probe commands must answer with the same 16 bytes, and the first must move all 16.
  EXPECT_EQ(probe, GetParam().probe);
  std::array<std::uint8_t, 16> alt{};
  ASSERT_TRUE(BridgeProbeAlt(device, alt));
  EXPECT_EQ(alt, GetParam().probe);

  std::array<std::uint8_t, 2> word{};
  EXPECT_TRUE(ReadBridgeWord(device, word));
}

INSTANTIATE_TEST_SUITE_P(Presets, PresetTest,
                         ::testing::Values(PresetCase{"Ktb716",
                                                      Ktb716State({0, 2, 0, 8}),
                                                      "LUMA NVMe SSD   ",
                                                      {0xF4, 0xE7, 0x15, 0x2D, 0x07, 0x16, 0x01,
                                                       0x00, '7', '1', '6', '1', 0, 2, 0, 8}},
                                           PresetCase{"Ktb704",
                                                      Ktb704State({0, 2, 1, 4}),
                                                      "LUMA SATA SSD   ",
                                                      {0xF4, 0xE7, 0x15, 0x2D, 0x07, 0x05, 0x01,
                                                       0x00, '7', '0', '5', '1', 0, 2, 1, 4}}),
                         CaseName);

// Each field is cut or padded with spaces to its width: vendor "ABCDEFGHIJ" becomes "ABCDEFGH",
// product "P" becomes "P" plus 15 spaces, revision "12345" becomes "1234", and byte 36 stays zero.
TEST(SetInquiryIdentificationTest, PadsAndCutsEachField) {
  BridgeState state;
  SetInquiryIdentification(state, "ABCDEFGHIJ", "P", "12345");
  EXPECT_EQ(std::string(state.inquiry.begin() + 8, state.inquiry.begin() + 36),
            "ABCDEFGHP               1234");
  EXPECT_EQ(state.inquiry[36], 0);
}

struct InquiryLengthCase {
  const char* name;
  std::uint32_t allocation;
  std::size_t buffer;
  std::uint32_t moved;
};

class InquiryLengthTest : public SimulatedBridgeTest,
                          public ::testing::WithParamInterface<InquiryLengthCase> {};

// bytes_moved is the least of allocation, buffer size and the 96 bytes the bridge holds: 120 and
// 120 give 96, 8 and 40 give 8, 255 and 20 give 20; bytes past it keep their 0xAA.
TEST_P(InquiryLengthTest, AnswersAtMostAllocationAnd96Bytes) {
  std::vector<std::uint8_t> buffer(GetParam().buffer, 0xAA);
  const ScsiOutcome outcome = Send(InquiryCdb(GetParam().allocation), buffer);
  EXPECT_TRUE(outcome.call_ok);
  EXPECT_EQ(outcome.scsi_status, 0);
  EXPECT_EQ(outcome.bytes_moved, GetParam().moved);
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i], i < GetParam().moved ? bridge.state().inquiry[i] : 0xAA) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, InquiryLengthTest,
                         ::testing::Values(InquiryLengthCase{"AsAsked", 40, 40, 40},
                                           InquiryLengthCase{"AllThereIs", 120, 120, 96},
                                           InquiryLengthCase{"AllocationShorter", 8, 40, 8},
                                           InquiryLengthCase{"BufferShorter", 255, 20, 20},
                                           InquiryLengthCase{"NothingAsked", 0, 40, 0}),
                         CaseName);

// A busy sequence of one byte answers one byte, so the second byte of the buffer keeps its 0xAA.
TEST_F(SimulatedBridgeTest, ShortAnswerLeavesTheRestOfTheBufferAlone) {
  bridge.state().busy_sequence = {0x01};
  std::array<std::uint8_t, 2> buffer = {0xAA, 0xAA};
  const ScsiOutcome outcome = Send(ReadBusyStatusCdb(), buffer);
  EXPECT_EQ(outcome.bytes_moved, 1u);
  EXPECT_THAT(buffer, ElementsAre(0x01, 0xAA));
}

TEST_F(SimulatedBridgeTest, AnswersTheFlashQueries) {
  bridge.state().flash_id = {0xC8, 0x40, 0x13, 0x00};
  bridge.state().flash_type = {0x03, 0, 0, 0};
  std::array<std::uint8_t, 4> type{};
  ASSERT_TRUE(ReadFlashType(device, type));
  EXPECT_EQ(type[0], 0x03);
  FlashProfile profile{};
  // IdentifyFlash derives its profile from the answers to the id and type set above; the expected
  // five bytes pin that result for this pair.
  EXPECT_TRUE(IdentifyFlash(device, profile));
  EXPECT_THAT(profile, ElementsAre(0xC7, 0x52, 0x02, 0x0B, 0x20));
}

TEST_F(SimulatedBridgeTest, ChipCodeIsFollowedByZeros) {
  bridge.state().chip_code = {'k', '4', '1', '2', 'C', '5', 'x', 'y'};
  std::array<std::uint8_t, 40> buffer;
  buffer.fill(0xAA);
  const ScsiOutcome outcome = Send(ReadChipCodeCdb(), buffer);
  // The answer fills the whole 40-byte buffer: the 8 chip-code bytes, then zeros, not just the 8.
  EXPECT_EQ(outcome.bytes_moved, 40u);
  EXPECT_THAT(std::span(buffer).first(8), ElementsAre('k', '4', '1', '2', 'C', '5', 'x', 'y'));
  EXPECT_THAT(std::span(buffer).subspan(8), Each(0));
  std::array<std::uint8_t, 40> read{};
  EXPECT_TRUE(ReadChipCode(device, read));
  EXPECT_EQ(read, buffer);
}

TEST_F(SimulatedBridgeTest, ProbeB5AnswersOnlyWhenTheBridgeHasIt) {
  std::array<std::uint8_t, 512> buffer{};
  // The preset has no probe_b5 answer, so the command is refused until one is set; once set, its 3
  // bytes land at the front and byte 3 stays zero.
  EXPECT_FALSE(ProbeB5(device, 0x64, 0x01, buffer));
  bridge.state().probe_b5 = std::vector<std::uint8_t>{1, 2, 3};
  EXPECT_TRUE(ProbeB5(device, 0x64, 0x01, buffer));
  EXPECT_THAT(std::span(buffer).first(4), ElementsAre(1, 2, 3, 0));
}

// --- Flash and memory ---------------------------------------------------------------------------

TEST_F(SimulatedBridgeTest, WrittenFlashReadsBackAndTheRestIsErased) {
  std::vector<std::uint8_t> block(512);
  // i * 7 wraps modulo 256 in the cast, so the block holds a pattern with no run of equal bytes to
  // hide an offset error.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_TRUE(WriteFlash(device, 0x11000, block, 1));

  std::vector<std::uint8_t> read(512);
  ASSERT_TRUE(ReadFlash(device, 0x11000, read));
  EXPECT_EQ(read, block);
  std::array<std::uint8_t, 4> around{};
  ASSERT_TRUE(ReadFlash(device, 0x10FFE, around));
  // Unwritten flash reads as 0xFF; reading 2 bytes before the block and 2 past its end shows the
  // write touched exactly 512 bytes.
  EXPECT_THAT(around, ElementsAre(0xFF, 0xFF, block[0], block[1]));
  ASSERT_TRUE(ReadFlash(device, 0x11000 + 510, around));
  EXPECT_THAT(around, ElementsAre(block[510], block[511], 0xFF, 0xFF));
}

TEST_F(SimulatedBridgeTest, WriteFlashErasesItsSectorAndProgramsItAgainWithTheNewBytes) {
  const std::array<std::uint8_t, 2> first = {0xF0, 0x00};
  const std::array<std::uint8_t, 2> second = {0x0F, 0xFF};
  const std::array<std::uint8_t, 1> neighbour = {0x42};
  ASSERT_TRUE(WriteFlash(device, 0x2000, first, 1));
  ASSERT_TRUE(WriteFlash(device, 0x2FFF, neighbour, 1));
  ASSERT_TRUE(WriteFlash(device, 0x2000, second, 1));
  // Had the second write been programmed over the first, bits could only clear and 0x2000 would
  // read 0x00; erasing first gives 0x0F, and 0x2002, never written, stays 0xFF.
  EXPECT_THAT(std::span(bridge.state().flash).subspan(0x2000, 3), ElementsAre(0x0F, 0xFF, 0xFF))
      << "replaced, not programmed over the first write";
  // 0x2FFF shares the sector of 0x2000, so its 0x42 must come back after the sector is erased;
  // 0x3000 lies past that sector and was never written.
  EXPECT_EQ(bridge.state().flash[0x2FFF], 0x42) << "the rest of the sector as it was";
  EXPECT_EQ(bridge.state().flash[0x3000], 0xFF);
}

TEST_F(SimulatedBridgeTest, APowerCutDuringAWriteLeavesItsSectorErasedPastThePagesProgrammed) {
  const std::vector<std::uint8_t> old_block(512, 0x11);
  const std::array<std::uint8_t, 1> neighbour = {0x22};
  ASSERT_TRUE(WriteFlash(device, 0x11000, old_block, 1));
  ASSERT_TRUE(WriteFlash(device, 0x11800, neighbour, 1));
  // The power cut strikes after 256 of the 512 bytes reach the flash.
  bridge.InjectFault(
      Fault{.command = Command::kWriteFlash, .kind = FaultKind::kPowerCut, .bytes = 256});

  const std::vector<std::uint8_t> new_block(512, 0x33);
  EXPECT_FALSE(WriteFlash(device, 0x11000, new_block, 1));
  EXPECT_FALSE(bridge.present()) << "the power is gone";
  const std::span<const std::uint8_t> flash(bridge.state().flash);
  // The sector was erased, then programmed only up to the cut: 0x11000 to 0x110FF hold the new
  // 0x33, 0x11100 onward is erased, and the 0x22 at 0x11800 was lost with the erase.
  EXPECT_THAT(flash.subspan(0x11000, 256), Each(0x33)) << "the first page was programmed";
  EXPECT_THAT(flash.subspan(0x11100, 256), Each(0xFF));
  EXPECT_EQ(flash[0x11800], 0xFF) << "erased with its sector, not yet programmed back";
  EXPECT_EQ(flash[0x10FFF], 0xFF);
}

TEST_F(SimulatedBridgeTest, APowerCutDuringAReadChangesNothingAndTheBridgeIsGone) {
  // A copy of the whole flash, to prove the cut read changed nothing.
  const std::vector<std::uint8_t> flash_before = bridge.state().flash;
  bridge.InjectFault(Fault{.command = Command::kReadFlash, .kind = FaultKind::kPowerCut});
  std::array<std::uint8_t, 16> read{};
  EXPECT_FALSE(ReadFlash(device, 0, read));
  EXPECT_FALSE(bridge.present());
  EXPECT_EQ(bridge.state().flash, flash_before);
  std::array<std::uint8_t, 16> probe{};
  EXPECT_FALSE(BridgeProbe(device, probe)) << "nothing answers until it is plugged in again";
}

TEST_F(SimulatedBridgeTest, ReadsBridgeMemoryAtItsAddress) {
  bridge.state().memory[0xFDB0] = 0x11;
  bridge.state().memory[0xFDB1] = 0xB4;
  bridge.state().memory[0xFDB3] = 0x33;
  std::array<std::uint8_t, 4> memory{};
  ASSERT_TRUE(ReadBridgeMemory(device, memory, 0xFDB0));
  EXPECT_THAT(memory, ElementsAre(0x11, 0xB4, 0x00, 0x33));
  // TestFdb1Threshold looks at the byte at 0xFDB1 and flips between 0xB4 and 0xB3.
  EXPECT_TRUE(TestFdb1Threshold(device));
  bridge.state().memory[0xFDB1] = 0xB3;
  EXPECT_FALSE(TestFdb1Threshold(device));
}

TEST_F(SimulatedBridgeTest, BusyAnswersPopTheSequenceThenZero) {
  bridge.state().busy_sequence = {0x01, 0x81, 0x00, 0x01};
  std::vector<std::uint8_t> answers;
  for (int i = 0; i < 6; ++i) {
    std::array<std::uint8_t, 1> status{};
    ASSERT_TRUE(ReadBusyStatus(device, status));
    answers.push_back(status[0]);
  }
  // The sequence is popped front first, and once it is empty every answer is 0x00.
  EXPECT_THAT(answers, ElementsAre(0x01, 0x81, 0x00, 0x01, 0x00, 0x00));
}

TEST_F(SimulatedBridgeTest, WaitNotBusyPollsUntilTheFlagClears) {
  bridge.state().busy_sequence = {0x01, 0x01, 0x00};
  EXPECT_TRUE(WaitNotBusy(device, clock));
  // Three reads were needed, 0x01, 0x01, 0x00, with one sleep of 10 recorded before each repeat,
  // so two in all.
  EXPECT_THAT(clock.sleeps, ElementsAre(10u, 10u));
  EXPECT_TRUE(bridge.state().busy_sequence.empty());
}

// --- Buffers ------------------------------------------------------------------------------------

TEST_F(SimulatedBridgeTest, BufferOneDescriptorAndData) {
  bridge.state().buffer1_offset_boundary = 4;
  bridge.state().buffer1 = {0x00, 0x00, 0x00, 0x11, 0x07, 0x05};
  std::array<std::uint8_t, 4> descriptor{};
  ASSERT_TRUE(ReadBuffer(device, 3, 1, 0, descriptor));
  // The descriptor is the offset boundary byte, then the buffer's size in three bytes: 4 and 0, 0,
  // 6 for six bytes.
  EXPECT_THAT(descriptor, ElementsAre(4, 0, 0, 6));

  std::array<std::uint8_t, 16> data;
  data.fill(0xAA);
  const ScsiOutcome outcome = Send(ReadBufferCdb(1, 1, 0, 16), data);
  // Only the six bytes the buffer holds are copied; the seventh keeps its 0xAA.
  EXPECT_EQ(outcome.bytes_moved, 6u) << "more than the buffer holds returns what it holds";
  EXPECT_THAT(std::span(data).first(7), ElementsAre(0, 0, 0, 0x11, 0x07, 0x05, 0xAA));

  std::array<std::uint8_t, 2> middle{};
  // Mode 1 with offset 4 starts at byte 4 of buffer 1, giving 0x07 and 0x05.
  ASSERT_TRUE(ReadBuffer(device, 1, 1, 4, middle));
  EXPECT_THAT(middle, ElementsAre(0x07, 0x05));
}

TEST_F(SimulatedBridgeTest, BufferOneCapacityIsBigEndian) {
  bridge.state().buffer1_offset_boundary = 0xFF;
  bridge.state().buffer1.assign(0x012345, 0);
  std::array<std::uint8_t, 4> descriptor{};
  ASSERT_TRUE(ReadBuffer(device, 3, 1, 0, descriptor));
  // 0x012345 bytes of capacity become 0x01, 0x23, 0x45, most significant first.
  EXPECT_THAT(descriptor, ElementsAre(0xFF, 0x01, 0x23, 0x45));
}

// --- Refusals -----------------------------------------------------------------------------------

struct RefusalCase {
  const char* name;
  corvane::Cdb cdb;
  DataDirection direction;
  std::size_t length;
  // The additional sense code the refusal must leave in byte 12 of the sense.
  std::uint8_t additional_sense_code;
};

class RefusalTest : public SimulatedBridgeTest,
                    public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, ChecksConditionWithIllegalRequestUntilSenseIsRead) {
  const std::vector<std::uint8_t> flash_before = bridge.state().flash;
  std::vector<std::uint8_t> data(GetParam().length, 0);
  const ScsiOutcome outcome = Send(GetParam().cdb, data, GetParam().direction);
  EXPECT_TRUE(outcome.call_ok);
  EXPECT_EQ(outcome.last_error, 0u);
  // Status 2 (CHECK CONDITION) with the call itself succeeding and nothing moved; the flash copy
  // proves no write went through.
  EXPECT_EQ(outcome.scsi_status, 2);
  EXPECT_EQ(outcome.bytes_moved, 0u);
  EXPECT_EQ(bridge.state().flash, flash_before);

  // Fixed format: response code 0x70 in byte 0, key in byte 2, additional length 10 in byte 7 (18
  // bytes in all), code in byte 12.
  Sense expected{};
  expected[0] = 0x70;
  expected[2] = kSenseKeyIllegalRequest;
  expected[7] = 10;
  expected[12] = GetParam().additional_sense_code;
  EXPECT_EQ(RequestSenseData(), expected);
  // The second REQUEST SENSE finds nothing pending and returns the format and length bytes with no
  // key or code.
  Sense cleared{};
  cleared[0] = 0x70;
  cleared[7] = 10;
  EXPECT_EQ(RequestSenseData(), cleared);
}

constexpr DataDirection kIn = DataDirection::kIn;
constexpr DataDirection kOut = DataDirection::kOut;

// A range that reaches 0x100000 in flash or 0x10000 in memory is refused whether it starts below
// the end or at it, and a command sent with the wrong data direction is refused like a bad field.
INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusalTest,
    ::testing::Values(
        RefusalCase{"ReadFlashPastEnd", ReadFlashCdb(0xFFFFF, 2), kIn, 2, kAscAddressOutOfRange},
        RefusalCase{"ReadFlashBeyond", ReadFlashCdb(0x100000, 1), kIn, 2, 0x21},
        RefusalCase{"WriteFlashPastEnd", WriteFlashCdb(0xFFFFF, 2, 1), kOut, 2, 0x21},
        RefusalCase{"WriteFlashUnknownMode", WriteFlashCdb(0x1000, 2, 2), kOut, 2,
                    kAscInvalidFieldInCdb},
        RefusalCase{"MemoryPastEnd", ReadBridgeMemoryCdb(0xFFFF, 2), kIn, 2, 0x21},
        RefusalCase{"BufferIdTwo", ReadBufferCdb(1, 2, 0, 4), kIn, 4, 0x24},
        RefusalCase{"BufferOneUnknownMode", ReadBufferCdb(2, 1, 0, 4), kIn, 4, 0x24},
        RefusalCase{"BufferOneOffsetBeyond", ReadBufferCdb(1, 1, 1, 4), kIn, 4, 0x24},
        // The firmware download itself is tested in simulated_firmware_test.cpp.
        RefusalCase{"FirmwareBufferPastCapacity", ReadBufferCdb(1, 0, 0x10400, 1024), kIn, 1024,
                    0x24},
        RefusalCase{"FirmwareBufferUnknownMode", ReadBufferCdb(2, 0, 0, 4), kIn, 4, 0x24},
        RefusalCase{"ActivateNotServed", WriteBufferCdb(0x0F, 0, 0, 0), kOut, 0, 0x24},
        RefusalCase{"WriteBufferIdOne", WriteBufferCdb(0x0E, 1, 0, 4), kOut, 4, 0x24},
        RefusalCase{"InquiryVpd", RawCdb({0x12, 0x01, 0x80, 0, 40}), kIn, 40, 0x24},
        RefusalCase{"ReadSentAsWrite", ReadFlashCdb(0, 4), kOut, 4, 0x24},
        RefusalCase{"WriteSentAsRead", WriteFlashCdb(0, 4, 1), kIn, 4, 0x24},
        RefusalCase{"ProbeB5NotServed", ProbeB5Cdb(0x64, 1), kIn, 512, kAscInvalidOperationCode},
        RefusalCase{"UnknownCommand", RawCdb({0x28}), kIn, 512, 0x20}),
    CaseName);

TEST_F(SimulatedBridgeTest, RefusedBufferReadIsFollowedBySenseThatClearsIt) {
  std::array<std::uint8_t, 4> buffer{};
  // ReadBuffer follows the refusal with a REQUEST SENSE itself, so the bridge sees two CDBs and
  // its pending sense is left all zero.
  EXPECT_FALSE(ReadBuffer(device, 1, 2, 0, buffer));
  ASSERT_EQ(bridge.seen().size(), 2u);
  EXPECT_EQ(ClassifyCdb(bridge.seen()[1]), Command::kRequestSense);
  EXPECT_EQ(bridge.state().sense, Sense{});
}

// --- Faults -------------------------------------------------------------------------------------

struct CountCase {
  const char* name;
  // Calls of the faulted command that pass before the fault first strikes.
  int skip;
  // How many calls it then strikes: -1 strikes without end and 0 never.
  int times;
  std::vector<bool> results;
};

class FaultCountTest : public SimulatedBridgeTest,
                       public ::testing::WithParamInterface<CountCase> {};

// Each ReadFlash is followed by a ReadFlashId, which the fault never strikes and which does not
// advance its count; SkipOneTwice thus gives pass, fail, fail, pass.
TEST_P(FaultCountTest, StrikesAfterSkipForTimes) {
  bridge.InjectFault(Fault{.command = Command::kReadFlash,
                           .kind = FaultKind::kRefuse,
                           .skip = GetParam().skip,
                           .times = GetParam().times});
  std::vector<bool> results;
  for (std::size_t i = 0; i < GetParam().results.size(); ++i) {
    std::array<std::uint8_t, 4> buffer{};
    results.push_back(ReadFlash(device, 0, buffer));
    std::array<std::uint8_t, 4> id{};
    EXPECT_TRUE(ReadFlashId(device, id)) << "another command is never struck";
  }
  EXPECT_EQ(results, GetParam().results);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, FaultCountTest,
    ::testing::Values(CountCase{"Once", 0, 1, {false, true, true}},
                      CountCase{"SkipOneTwice", 1, 2, {true, false, false, true}},
                      CountCase{"SkipTwoForever", 2, -1, {true, true, false, false, false}},
                      CountCase{"Spent", 0, 0, {true, true}}),
    CaseName);

// The fault's own key and code replace Illegal Request in the sense, and the refused INQUIRY
// leaves every byte of the buffer at 0xAA.
TEST_F(SimulatedBridgeTest, RefusalCarriesTheFaultsSense) {
  bridge.InjectFault(Fault{.command = Command::kInquiry,
                           .kind = FaultKind::kRefuse,
                           .sense_key = 0x02,
                           .additional_sense_code = 0x04});
  std::array<std::uint8_t, 40> inquiry;
  inquiry.fill(0xAA);
  const ScsiOutcome outcome = Send(InquiryCdb(40), inquiry);
  EXPECT_EQ(outcome.scsi_status, 2);
  EXPECT_EQ(outcome.bytes_moved, 0u);
  EXPECT_THAT(inquiry, Each(0xAA));
  const Sense sense = RequestSenseData();
  EXPECT_EQ(sense[2], 0x02);
  EXPECT_EQ(sense[12], 0x04);
}

TEST_F(SimulatedBridgeTest, DeviceGoneFailsAtThePlatformAndUnplugs) {
  bridge.InjectFault(Fault{.command = Command::kReadFlash, .kind = FaultKind::kDeviceGone});
  auto handle = transport.Open(device.path, OpenMode::kShared);
  ASSERT_NE(handle, nullptr);
  std::array<std::uint8_t, 4> buffer{};
  const auto cdb = ReadFlashCdb(0, 4);
  // The handle is opened before the fault strikes, so the test can also check a handle that was
  // already open when the device went away.
  const ScsiOutcome outcome = handle->Send(ScsiRequest{cdb.view(), kIn, buffer, 10});
  EXPECT_FALSE(outcome.call_ok);
  EXPECT_EQ(outcome.last_error, kDeviceGoneError);
  EXPECT_EQ(outcome.bytes_moved, 0u);
  EXPECT_FALSE(bridge.present());

  // The handle still open fails like the device, and nothing new opens.
  EXPECT_FALSE(handle->Send(ScsiRequest{cdb.view(), kIn, buffer, 10}).call_ok);
  // The bridge is unplugged, so no new handle opens and the INQUIRY helper fails too.
  EXPECT_EQ(transport.Open(device.path, OpenMode::kShared), nullptr);
  std::array<std::uint8_t, 40> inquiry{};
  EXPECT_FALSE(Inquiry(device, inquiry));

  bridge.PlugIn();
  // Without a times value the fault struck once, so after PlugIn the same read succeeds.
  EXPECT_TRUE(ReadFlash(device, 0, buffer)) << "the fault struck once";
}

TEST_F(SimulatedBridgeTest, UnplugAndPlugIn) {
  bridge.Unplug();
  std::array<std::uint8_t, 16> probe{};
  EXPECT_FALSE(BridgeProbe(device, probe));
  // While unplugged, no CDB reaches the bridge at all.
  EXPECT_TRUE(bridge.seen().empty());
  bridge.PlugIn();
  EXPECT_TRUE(BridgeProbe(device, probe));
}

TEST_F(SimulatedBridgeTest, ShortTransferCutsADataInAnswer) {
  bridge.InjectFault(
      Fault{.command = Command::kBridgeProbe, .kind = FaultKind::kShortTransfer, .bytes = 4});
  std::array<std::uint8_t, 16> probe{};
  std::uint32_t moved = 0;
  EXPECT_TRUE(BridgeProbe(device, probe, &moved));
  EXPECT_EQ(moved, 4u);
  // The call succeeds with 4 bytes moved; the other 12 keep the zeros they were made with.
  EXPECT_THAT(probe, ElementsAre(0xF4, 0xE7, 0x15, 0x2D, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
}

TEST_F(SimulatedBridgeTest, ShortTransferCutsADataOutCommand) {
  bridge.InjectFault(
      Fault{.command = Command::kWriteFlash, .kind = FaultKind::kShortTransfer, .bytes = 3});
  const std::array<std::uint8_t, 6> zeros{};
  std::uint32_t moved = 0;
  // Sent through the transport with the raw pass-through, so the data-out length of 6 comes from
  // the CDB.
  EXPECT_TRUE(
      PassThroughOut(transport, device.path, WriteFlashCdb(0x100, 6, 1).view(), zeros, &moved));
  EXPECT_EQ(moved, 3u);
  // Only the first 3 of the 6 zeros reach the flash; the rest stays erased.
  EXPECT_THAT(std::span(bridge.state().flash).subspan(0x100, 6),
              ElementsAre(0, 0, 0, 0xFF, 0xFF, 0xFF));
}

TEST_F(SimulatedBridgeTest, SlowAnswerWaitsOnTheClockThenAnswers) {
  bridge.InjectFault(
      Fault{.command = Command::kReadFlashId, .kind = FaultKind::kSlow, .delay_ms = 2500});
  // A second fault on the same command keeps its own count: skip 1 lets the slow first call
  // through and strikes the second.
  bridge.InjectFault(
      Fault{.command = Command::kReadFlashId, .kind = FaultKind::kRefuse, .skip = 1});
  std::array<std::uint8_t, 4> id{};
  EXPECT_TRUE(ReadFlashId(device, id));
  // The slow fault only delays the call: it sleeps 2500 on the clock, then answers with the
  // preset's flash id.
  EXPECT_THAT(id, ElementsAre(0xEF, 0x40, 0x14, 0x00));
  EXPECT_THAT(clock.sleeps, ElementsAre(2500u));
  EXPECT_FALSE(ReadFlashId(device, id)) << "a later refusal still strikes on its own count";
}

TEST_F(SimulatedBridgeTest, CorruptDataInvertsOneByteOfADataInAnswer) {
  bridge.InjectFault(
      Fault{.command = Command::kReadFlash, .kind = FaultKind::kCorruptData, .byte_index = 2});
  bridge.InjectFault(Fault{
      .command = Command::kReadFlash, .kind = FaultKind::kCorruptData, .skip = 1, .byte_index = 4});
  std::array<std::uint8_t, 4> read{};
  EXPECT_TRUE(ReadFlash(device, 0, read));
  // Erased flash reads 0xFF, and the fault inverts byte 2 to 0x00.
  EXPECT_THAT(read, ElementsAre(0xFF, 0xFF, 0x00, 0xFF));
  EXPECT_TRUE(ReadFlash(device, 0, read));
  // The second fault, skipping one call, strikes this read with index 4, past the 4-byte answer.
  EXPECT_THAT(read, Each(0xFF)) << "an index outside the answer changes nothing";
}

TEST_F(SimulatedBridgeTest, CorruptDataReachesTheBridgeOnADataOutCommand) {
  bridge.InjectFault(
      Fault{.command = Command::kWriteFlash, .kind = FaultKind::kCorruptData, .byte_index = 1});
  const std::array<std::uint8_t, 4> zeros{};
  EXPECT_TRUE(WriteFlash(device, 0x40, zeros, 1));
  // On a data-out command the byte is inverted before the write, so the zero at index 1 lands in
  // flash as 0xFF.
  EXPECT_THAT(std::span(bridge.state().flash).subspan(0x40, 4), ElementsAre(0, 0xFF, 0, 0));
}

TEST_F(SimulatedBridgeTest, ClearFaultsRemovesPendingOnes) {
  // With times -1 this fault would strike every INQUIRY; ClearFaults must drop it before it
  // strikes.
  bridge.InjectFault(Fault{.command = Command::kInquiry, .times = -1});
  bridge.ClearFaults();
  std::array<std::uint8_t, 40> inquiry{};
  EXPECT_TRUE(Inquiry(device, inquiry));
}

// --- Transport ----------------------------------------------------------------------------------

TEST(SimulatedTransportTest, FindsAttachedBridgesByPath) {
  ImmediateClock clock;
  SimulatedTransport transport(clock);
  SimulatedBridge& first = transport.Attach("sim:b", Ktb704State());
  SimulatedBridge& second = transport.Attach("sim:a", Ktb716State());
  // paths() lists bridges in the order they were attached, not sorted.
  EXPECT_THAT(transport.paths(), ElementsAre("sim:b", "sim:a"));
  EXPECT_EQ(transport.Find("sim:b"), &first);
  EXPECT_EQ(transport.Find("sim:a"), &second);
  EXPECT_EQ(transport.Find("sim:c"), nullptr);
  EXPECT_EQ(transport.Open("sim:c", OpenMode::kShared), nullptr);
  EXPECT_NE(transport.Open("sim:a", OpenMode::kExclusive), nullptr);

  std::array<std::uint8_t, 16> probe{};
  ASSERT_TRUE(BridgeProbe(Device{transport, "sim:b"}, probe));
  // Byte 5 of the Ktb704 preset's probe is 0x05, so the answer came from the bridge at "sim:b",
  // the only one to see a CDB.
  EXPECT_EQ(probe[5], 0x05);
  EXPECT_EQ(first.seen().size(), 1u);
  EXPECT_TRUE(second.seen().empty());
}

TEST(SimulatedTransportTest, ADiskHeldByAnotherProgramRefusesOnlyExclusiveOpens) {
  ImmediateClock clock;
  SimulatedTransport transport(clock);
  transport.Attach("sim:a", Ktb716State());
  transport.Attach("sim:b", Ktb716State());

  // Being held by another program blocks only exclusive opens, only of that path, and only while
  // the flag is set.
  transport.SetHeldByAnotherProgram("sim:a", true);
  EXPECT_EQ(transport.Open("sim:a", OpenMode::kExclusive), nullptr);
  EXPECT_NE(transport.Open("sim:a", OpenMode::kShared), nullptr);
  EXPECT_NE(transport.Open("sim:b", OpenMode::kExclusive), nullptr);

  transport.SetHeldByAnotherProgram("sim:a", false);
  EXPECT_NE(transport.Open("sim:a", OpenMode::kExclusive), nullptr);
}

TEST(SimulatedTransportTest, AnAdapterLimitRefusesLargerRequestsBeforeTheBridge) {
  ImmediateClock clock;
  SimulatedTransport transport(clock);
  SimulatedBridge& bridge = transport.Attach("sim:a", Ktb716State());
  // With no limit set, MaxTransferLength reports none, and an unknown path reports none as well.
  EXPECT_EQ(transport.MaxTransferLength("sim:a"), std::nullopt);

  transport.SetAdapterLimit("sim:a", 16);
  EXPECT_EQ(transport.MaxTransferLength("sim:a"), 16u);
  EXPECT_EQ(transport.MaxTransferLength("sim:none"), std::nullopt);
  const Device device{transport, "sim:a"};
  std::array<std::uint8_t, 16> fits{};
  std::array<std::uint8_t, 17> too_large{};
  EXPECT_TRUE(BridgeProbe(device, fits));
  // The 17-byte probe exceeds the limit of 16 and is refused before the bridge, which saw only the
  // 16-byte one.
  EXPECT_FALSE(BridgeProbe(device, too_large));
  EXPECT_EQ(bridge.seen().size(), 1u);  // the larger request never reached the bridge

  // Refused by the platform, as a port driver refuses it, not by the device.
  auto handle = transport.Open("sim:a", OpenMode::kShared);
  const Cdb cdb = BridgeProbeCdb();
  const ScsiOutcome outcome =
      handle->Send(ScsiRequest{cdb.view(), DataDirection::kIn, too_large, kReadTimeoutSeconds});
  EXPECT_FALSE(outcome.call_ok);
  // A refusal by the platform: the call fails, with status 0 and nothing moved, unlike a device
  // refusal's status 2.
  EXPECT_EQ(outcome.scsi_status, 0);
  EXPECT_EQ(outcome.bytes_moved, 0u);
}

TEST(SimulatedTransportTest, SimulatedPathsBeginWithThePrefix) {
  // The prefix must start the path in lower case; "sim:" alone is enough.
  EXPECT_TRUE(IsSimulatedPath("sim:ktb716"));
  EXPECT_TRUE(IsSimulatedPath("sim:"));
  EXPECT_FALSE(IsSimulatedPath("SIM:ktb716"));
  EXPECT_FALSE(IsSimulatedPath("\\\\?\\usbstor#disk&ven_sim:"));
  EXPECT_FALSE(IsSimulatedPath(""));
}

TEST_F(SimulatedBridgeTest, SeenKeepsEveryCdbInOrder) {
  std::array<std::uint8_t, 2> word{};
  ASSERT_TRUE(ReadBridgeWord(device, word));
  std::array<std::uint8_t, 8> raw{};
  // An unknown command is refused, yet seen keeps its CDB after the one before it.
  Send(RawCdb({0x28}), raw);
  ASSERT_EQ(bridge.seen().size(), 2u);
  EXPECT_THAT(bridge.seen()[0], ElementsAreArray(ReadBridgeWordCdb().view()));
  EXPECT_THAT(bridge.seen()[1], ElementsAreArray(RawCdb({0x28}).view()));
}

}  // namespace
}  // namespace corvane::sim::simulated_bridge_test
