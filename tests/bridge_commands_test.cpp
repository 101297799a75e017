/*
 * Pins the bridge command routines to the exact requests they hand a FakeTransport, which records
 * each request and answers through a responder function. A table of cases checks each routine's
 * first request byte for byte, along with its direction, transfer length, time-out, open mode and
 * path. The later tests check what the routines do with the answers: the REQUEST SENSE after a
 * failed buffer command, the byte count passed back, the busy poll against an ImmediateClock, the
 * flash identity table, a threshold test, and a length check that aborts.
 */
#include "device/bridge_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "case_name.h"
#include "fake_transport.h"

namespace corvane::bridge_commands_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeTransport;

// Each routine's request, byte for byte: CDB, direction, transfer length and time-out.
struct CommandCase {
  // Also the name a failing case prints, through PrintTo and CaseName.
  std::string name;
  // Calls one routine on the given Device; the test checks only the first request it records.
  std::function<void(const Device&)> send;
  std::vector<std::uint8_t> cdb;
  DataDirection direction;
  std::uint32_t transfer_length;
  // Compared with the request's timeout_seconds.
  std::uint32_t timeout;
};

// In the WRITE BUFFER rows, a 1024-byte piece at offset 0x10400 carries 0x01 0x04 0x00 in bytes 3
// to 5 and 0x00 0x04 0x00 in bytes 6 to 8. The 65536-byte loader puts 0x01 0x00 0x00 in the
// length. Buffer ID 0x13 goes to byte 2 with a time-out of 100. Mode 0x0F is sent bare, without
// its ID, offset or length.
std::vector<CommandCase> CommandCases() {
  // Static, so the spans that buf hands out stay valid after this function returns and the lambdas
  // run later; 70000 bytes covers the largest case, 65536.
  static std::vector<std::uint8_t> scratch(70000);
  // buf(n) is the first n bytes of scratch, so n is the data length each routine is given.
  auto buf = [](std::size_t n) { return std::span(scratch).first(n); };
  const auto in = DataDirection::kIn;
  const auto out = DataDirection::kOut;
  // ReadFlash at 0x11000 for 512 bytes puts the length 0x0200 in bytes 3 and 4 and the address
  // 0x01 0x10 0x00 in bytes 8 to 10; at 0x1ABCDEF only the low 24 bits, 0xAB 0xCD 0xEF, are kept.
  // WriteFlash mode 0x0B goes out as 0x03 with mode 3's time-out of 100, while 0x83 keeps its top
  // bit and 50. ReadBusyStatus asks for 2 bytes into a 1-byte buffer, and ReadChipCode announces 8
  // in byte 3 while moving all 40.
  return {
      {"Inquiry",
       [=](const Device& d) { Inquiry(d, buf(40)); },
       {0x12, 0, 0, 0, 0x28, 0, 0, 0, 0, 0, 0, 0},
       in,
       40,
       10},
      {"BridgeProbe",
       [=](const Device& d) { BridgeProbe(d, buf(16)); },
       {0xE0, 0xF4, 0xE7, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       in,
       16,
       10},
      {"BridgeProbe12",
       [=](const Device& d) { BridgeProbe(d, buf(12)); },
       {0xE0, 0xF4, 0xE7, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       in,
       12,
       10},
      {"BridgeProbeAlt",
       [=](const Device& d) { BridgeProbeAlt(d, buf(16)); },
       {0xFE, 0xF4, 0xE7, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       in,
       16,
       10},
      {"ReadBridgeWord",
       [=](const Device& d) { ReadBridgeWord(d, buf(2).first<2>()); },
       {0xDF, 0x10, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0xFF},
       in,
       2,
       10},
      {"ReadFlashConfigBlock",
       [=](const Device& d) { ReadFlash(d, 0x11000, buf(512)); },
       {0xDF, 0x10, 0x00, 0x02, 0x00, 0, 0, 0, 0x01, 0x10, 0x00, 0xFA},
       in,
       512,
       10},
      {"ReadFlashAddressOver24Bits",
       [=](const Device& d) { ReadFlash(d, 0x1ABCDEF, buf(3)); },
       {0xDF, 0x10, 0x00, 0x00, 0x03, 0, 0, 0, 0xAB, 0xCD, 0xEF, 0xFA},
       in,
       3,
       10},
      {"WriteFlashMode1",
       [=](const Device& d) { WriteFlash(d, 0x11000, buf(512), 1); },
       {0xDF, 0x01, 0x00, 0x02, 0x00, 0, 0, 0, 0x01, 0x10, 0x00, 0xFB},
       out,
       512,
       50},
      {"WriteFlashMode3NoData",
       [=](const Device& d) { WriteFlash(d, 0, {}, 3); },
       {0xDF, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFB},
       out,
       0,
       100},
      {"WriteFlashMode83",
       [=](const Device& d) { WriteFlash(d, 0, {}, 0x83); },
       {0xDF, 0x83, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFB},
       out,
       0,
       50},
      {"WriteFlashMode0BMasksTo03",
       [=](const Device& d) { WriteFlash(d, 0, {}, 0x0B); },
       {0xDF, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFB},
       out,
       0,
       100},
      {"ReadBridgeMemory",
       [=](const Device& d) { ReadBridgeMemory(d, buf(4), 0xFDB0); },
       {0xDF, 0x10, 0x00, 0x00, 0x04, 0x00, 0xFD, 0xB0, 0, 0, 0, 0xFD},
       in,
       4,
       10},
      {"ReadBusyStatusAsksTwo",
       [=](const Device& d) { ReadBusyStatus(d, buf(1)); },
       {0xFF, 0x04, 0x12, 0x00, 0, 0, 0, 0, 0, 0, 0, 0},
       in,
       2,
       10},
      {"ReadFlashId",
       [=](const Device& d) { ReadFlashId(d, buf(4).first<4>()); },
       {0xFF, 0x04, 0x15, 0x04, 0, 0, 0, 0, 0, 0, 0, 0},
       in,
       4,
       10},
      {"ReadFlashType",
       [=](const Device& d) { ReadFlashType(d, buf(4).first<4>()); },
       {0xFF, 0x04, 0x23, 0x04, 0, 0, 0, 0, 0, 0, 0, 0},
       in,
       4,
       10},
      {"ReadChipCodeAnnouncesEight",
       [=](const Device& d) { ReadChipCode(d, buf(40)); },
       {0xFF, 0x04, 0x30, 0x08, 0, 0, 0, 0, 0, 0, 0, 0},
       in,
       40,
       10},
      {"ProbeB5",
       [=](const Device& d) { ProbeB5(d, 0x64, 0x01, buf(512)); },
       {0xB5, 0, 0, 0, 0, 0x64, 0, 0, 0x01, 0, 0, 0},
       in,
       512,
       10},
      {"RequestSense",
       [=](const Device& d) { RequestSense(d); },
       {0x03, 0, 0, 0, 0x12, 0, 0, 0, 0, 0, 0, 0},
       in,
       18,
       10},
      {"ReadBufferDescriptor",
       [=](const Device& d) { ReadBuffer(d, 3, 0, 0, buf(4)); },
       {0x3C, 0x03, 0x00, 0, 0, 0, 0x00, 0x00, 0x04, 0x00},
       in,
       4,
       10},
      {"ReadBufferData",
       [=](const Device& d) { ReadBuffer(d, 1, 1, 0x10400, buf(1024)); },
       {0x3C, 0x01, 0x01, 0x01, 0x04, 0x00, 0x00, 0x04, 0x00, 0x00},
       in,
       1024,
       10},
      {"WriteBufferPiece",
       [=](const Device& d) { WriteBuffer(d, 0, 0x0E, buf(1024), 0x10400); },
       {0x3B, 0x0E, 0x00, 0x01, 0x04, 0x00, 0x00, 0x04, 0x00, 0x00},
       out,
       1024,
       50},
      {"WriteBufferLoader",
       [=](const Device& d) { WriteBuffer(d, 0, 0x06, buf(65536), 0); },
       {0x3B, 0x06, 0x00, 0, 0, 0, 0x01, 0x00, 0x00, 0x00},
       out,
       65536,
       50},
      {"WriteBufferId13",
       [=](const Device& d) { WriteBuffer(d, 0x13, 0x0E, buf(8), 0); },
       {0x3B, 0x0E, 0x13, 0, 0, 0, 0, 0, 0x08, 0},
       out,
       8,
       100},
      {"WriteBufferActivateIsBare",
       [=](const Device& d) { WriteBuffer(d, 5, 0x0F, {}, 0x400); },
       {0x3B, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0},
       out,
       0,
       50},
  };
}

// Lets gtest print a failing parameter by its name instead of the struct's raw bytes, which
// include a std::function.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class CommandTableTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandTableTest, SendsExactRequest) {
  const CommandCase& c = GetParam();
  FakeTransport transport;
  c.send(Device{transport, "dev"});
  // ASSERT rather than EXPECT, so indexing the first request never runs on an empty list.
  ASSERT_GE(transport.requests.size(), 1u);
  const auto& request = transport.requests[0];
  EXPECT_THAT(request.cdb, ElementsAreArray(c.cdb));
  EXPECT_EQ(request.direction, c.direction);
  EXPECT_EQ(request.transfer_length, c.transfer_length);
  EXPECT_EQ(request.timeout_seconds, c.timeout);
  // Commands that read data open the path shared; those that write open it exclusively.
  EXPECT_EQ(request.mode,
            c.direction == DataDirection::kIn ? OpenMode::kShared : OpenMode::kExclusive);
  EXPECT_EQ(request.path, "dev");
}

INSTANTIATE_TEST_SUITE_P(AllCommands, CommandTableTest, ::testing::ValuesIn(CommandCases()),
                         CaseName);

// The third field is the SCSI status, 0 for GOOD and 2 for CHECK CONDITION; the last is the byte
// count reported moved, as the transfer length test shows.
ScsiOutcome Good(const ScsiRequest&) { return {true, 0, 0, 0}; }
ScsiOutcome CheckCondition(const ScsiRequest&) { return {true, 0, 2, 0}; }

// Each failed buffer command is followed by one REQUEST SENSE (opcode 0x03), so the four requests
// are read, sense, write, sense.
TEST(BufferCommandTest, FailureIsFollowedByExactlyOneRequestSense) {
  FakeTransport transport(CheckCondition);
  Device device{transport, "dev"};
  std::array<std::uint8_t, 4> buffer{};
  EXPECT_FALSE(ReadBuffer(device, 3, 0, 0, buffer));
  EXPECT_FALSE(WriteBuffer(device, 0, 0x0E, buffer, 0));
  ASSERT_EQ(transport.requests.size(), 4u);
  EXPECT_EQ(transport.requests[1].cdb[0], 0x03);
  EXPECT_EQ(transport.requests[3].cdb[0], 0x03);
}

// With GOOD status only the two commands themselves go out.
TEST(BufferCommandTest, SuccessSendsNoRequestSense) {
  FakeTransport transport(Good);
  Device device{transport, "dev"};
  std::array<std::uint8_t, 4> buffer{};
  EXPECT_TRUE(ReadBuffer(device, 3, 0, 0, buffer));
  EXPECT_TRUE(WriteBuffer(device, 0, 0x0E, buffer, 0));
  EXPECT_EQ(transport.requests.size(), 2u);
}

// Each routine asks for 512 or 1024 bytes, but the count handed back is the 300 the transport
// reports, not the length asked.
TEST(TransferLengthTest, FlashAndBufferCommandsHandBackWhatThePlatformMoved) {
  // A device that moves 300 bytes of whatever was asked, with good status.
  FakeTransport transport([](const ScsiRequest&) { return ScsiOutcome{true, 0, 0, 300}; });
  Device device{transport, "dev"};
  std::array<std::uint8_t, 1024> buffer{};
  const std::vector<std::function<bool(std::uint32_t*)>> routines = {
      [&](std::uint32_t* moved) {
        return ReadFlash(device, 0x11000, std::span(buffer).first(512), moved);
      },
      [&](std::uint32_t* moved) {
        return WriteFlash(device, 0x11000, std::span(buffer).first(512), 1, moved);
      },
      [&](std::uint32_t* moved) { return ReadBuffer(device, 1, 0, 0x400, buffer, moved); },
      [&](std::uint32_t* moved) { return WriteBuffer(device, 0, 0x0E, buffer, 0x400, moved); },
  };
  for (std::size_t i = 0; i < routines.size(); ++i) {
    std::uint32_t moved = 0;
    EXPECT_TRUE(routines[i](&moved)) << i;
    EXPECT_EQ(moved, 300u) << i;
    // A null out-pointer is allowed: the routine still succeeds and has nowhere to write the
    // count.
    EXPECT_TRUE(routines[i](nullptr)) << i;
  }
}

// Flash commands fail without a REQUEST SENSE after them: two requests for two commands.
TEST(BufferCommandTest, OtherCommandsSendNoRequestSenseOnFailure) {
  FakeTransport transport(CheckCondition);
  Device device{transport, "dev"};
  std::array<std::uint8_t, 512> buffer{};
  EXPECT_FALSE(ReadFlash(device, 0x11000, buffer));
  EXPECT_FALSE(WriteFlash(device, 0x11000, buffer, 1));
  EXPECT_EQ(transport.requests.size(), 2u);
}

// Answers the busy query from a list of status bytes; the last one repeats.
FakeTransport::Responder BusyAnswers(std::vector<std::uint8_t> answers, int* reads) {
  // Answers must not be empty. The index stops at the last answer, so with {1, 1, 0} the reads see
  // 1, 1, 0 and then 0 again.
  return [answers, reads](const ScsiRequest& request) {
    const auto index = std::min<std::size_t>(static_cast<std::size_t>(*reads), answers.size() - 1);
    request.data[0] = answers[index];
    ++*reads;
    // Reports 2 bytes moved, the length the busy query asks for.
    return ScsiOutcome{true, 0, 0, 2};
  };
}

// Busy, sleep 10, busy, sleep 10, clear: three reads and two sleeps.
TEST(WaitNotBusyTest, ClearsOnThirdReadingAfterTwoSleeps) {
  int reads = 0;
  FakeTransport transport(BusyAnswers({1, 1, 0}, &reads));
  ImmediateClock clock;
  EXPECT_TRUE(WaitNotBusy(Device{transport, "dev"}, clock));
  EXPECT_EQ(reads, 3);
  EXPECT_THAT(clock.sleeps, ElementsAre(10u, 10u));
}

// 0xFE has bit 0 clear, so the first read already counts as not busy and nothing sleeps.
TEST(WaitNotBusyTest, OnlyBitZeroMeansBusy) {
  int reads = 0;
  FakeTransport transport(BusyAnswers({0xFE}, &reads));
  ImmediateClock clock;
  EXPECT_TRUE(WaitNotBusy(Device{transport, "dev"}, clock));
  EXPECT_EQ(reads, 1);
  EXPECT_TRUE(clock.sleeps.empty());
}

// The first read plus 500 rereads, each after one sleep, then WaitNotBusy returns false.
TEST(WaitNotBusyTest, NeverClearingGivesUpAfterFiveHundredRereads) {
  int reads = 0;
  FakeTransport transport(BusyAnswers({1}, &reads));
  ImmediateClock clock;
  EXPECT_FALSE(WaitNotBusy(Device{transport, "dev"}, clock));
  EXPECT_EQ(reads, 501);
  EXPECT_EQ(clock.sleeps.size(), 500u);
}

// A CHECK CONDITION answer and a path that cannot be opened both count as not busy, returning true
// with no sleep.
TEST(WaitNotBusyTest, FailedReadCountsAsNotBusy) {
  ImmediateClock clock;
  FakeTransport refusing(CheckCondition);
  EXPECT_TRUE(WaitNotBusy(Device{refusing, "dev"}, clock));
  FakeTransport unopenable;
  unopenable.refuse_open("dev");
  EXPECT_TRUE(WaitNotBusy(Device{unopenable, "dev"}, clock));
  EXPECT_TRUE(clock.sleeps.empty());
}

// Three flash ID bytes, the result IdentifyFlash should return and the profile it should leave.
struct FlashIdCase {
  std::array<std::uint8_t, 3> id;
  bool result;
  FlashProfile profile;
};

// Rows match in the order given: 0xC8 matches whatever its other bytes are, 0x85 only with 0x60
// second, and an ID with no row gives false and kDefaultFlashProfile.
TEST(IdentifyFlashTest, RowsInOrder) {
  const std::vector<FlashIdCase> cases = {
      {{0xC8, 0x40, 0x13}, true, {0xC7, 0x52, 0x02, 11, 0x20}},
      {{0xC8, 0x00, 0x00}, true, {0xC7, 0x52, 0x02, 11, 0x20}},
      {{0x7F, 0x9D, 0x00}, true, {0xC7, 0xD8, 0x02, 13, 0x20}},
      {{0x9D, 0x60, 0x14}, true, {0xC7, 0xD8, 0x02, 13, 0x20}},
      {{0x9D, 0x40, 0x14}, true, {0xC7, 0xD8, 0x02, 13, 0x20}},
      {{0x0E, 0x40, 0x11}, true, {0xC7, 0xD8, 0x02, 16, 0x20}},
      {{0x0E, 0x40, 0x14}, false, kDefaultFlashProfile},  // only 0x68 has the catch-all row
      {{0x68, 0x40, 0x13}, true, {0xC7, 0xD8, 0x02, 16, 0x20}},
      {{0x68, 0x40, 0x15}, true, {0xC7, 0xD8, 0x02, 16, 0x20}},
      {{0xE0, 0x40, 0x10}, true, {0xC7, 0xD8, 0x02, 15, 0x20}},
      {{0xE0, 0x40, 0x11}, true, {0xC7, 0xD8, 0x02, 14, 0x20}},
      {{0x0B, 0x40, 0x12}, true, {0xC7, 0xD8, 0x02, 17, 0x20}},
      {{0x0B, 0x40, 0x14}, false, kDefaultFlashProfile},
      {{0x85, 0x60, 0x00}, true, {0xC7, 0xD8, 0x02, 18, 0x20}},
      {{0x85, 0x40, 0x00}, false, kDefaultFlashProfile},
      {{0xEF, 0x40, 0x14}, false, kDefaultFlashProfile},
  };
  for (const auto& c : cases) {
    // Puts the three ID bytes at the start of the buffer and reports 4 bytes moved.
    FakeTransport transport([&c](const ScsiRequest& request) {
      std::copy(c.id.begin(), c.id.end(), request.data.begin());
      return ScsiOutcome{true, 0, 0, 4};
    });
    // Seeded with values no row holds, so each expected profile shows every field was written.
    FlashProfile profile{1, 2, 3, 4, 5};
    EXPECT_EQ(IdentifyFlash(Device{transport, "dev"}, profile), c.result)
        << std::hex << int{c.id[0]} << " " << int{c.id[1]} << " " << int{c.id[2]};
    EXPECT_EQ(profile, c.profile) << std::hex << int{c.id[0]};
  }
}

// Unlike an unknown ID, a failed read gives true, with the defaults filled in.
TEST(IdentifyFlashTest, FailedReadIsTrueWithDefaults) {
  FakeTransport transport(CheckCondition);
  FlashProfile profile{1, 2, 3, 4, 5};
  EXPECT_TRUE(IdentifyFlash(Device{transport, "dev"}, profile));
  EXPECT_EQ(profile, kDefaultFlashProfile);
}

// The second byte is compared unsigned: 0xB3 stays below the threshold, 0xB4 and 0xFF reach it;
// compared as signed, 0xFF would be -1 and fail.
TEST(TestFdb1ThresholdTest, ComparesSecondByteUnsigned) {
  for (auto [value, expected] : {std::pair{0xB3, false}, {0xB4, true}, {0xFF, true}, {0, false}}) {
    // Init-capture, because a structured binding cannot be captured directly before C++20.
    FakeTransport transport([value = value](const ScsiRequest& request) {
      request.data[1] = static_cast<std::uint8_t>(value);
      return ScsiOutcome{true, 0, 0, 4};
    });
    EXPECT_EQ(TestFdb1Threshold(Device{transport, "dev"}), expected) << value;
  }
  // A CHECK CONDITION status makes the test false even with 0xFF in the data.
  FakeTransport failing([](const ScsiRequest& request) {
    request.data[1] = 0xFF;
    return ScsiOutcome{true, 0, 2, 4};
  });
  EXPECT_FALSE(TestFdb1Threshold(Device{failing, "dev"}));
}

// ReadChipCode announces 8 bytes, so a 7-byte buffer breaks its precondition and the process dies
// with a message naming length >= 0x08.
TEST(ReadChipCodeDeathTest, ShortBufferIsAProgrammingError) {
  FakeTransport transport;
  std::array<std::uint8_t, 7> buffer{};
  EXPECT_DEATH(ReadChipCode(Device{transport, "dev"}, buffer), "length >= 0x08");
}

}  // namespace
}  // namespace corvane::bridge_commands_test
