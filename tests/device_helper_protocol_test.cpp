/*
 * Tests the device helper's wire protocol: requests and replies held as variants, encoded to bytes
 * and decoded back, and carried in length-prefixed frames. Hand-built payloads pin the byte
 * layout, and each malformed form must decode to nothing rather than to part of a message.
 * HelperCommandRefusal lets through each command of the bridge update, built by the same CDB
 * functions the update uses, and names why it refuses any other. HelperReplyFits matches a reply
 * to its request, and HelperReplyTimeout sets how long the window waits for a reply.
 */
#include "device/device_helper_protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/bridge_commands.h"
#include "device/pass_through.h"

namespace corvane::device_helper_protocol_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Narrows each int to a byte so payloads can be written as brace lists mixing hex values and
// characters.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> bytes;
  for (int value : values) bytes.push_back(static_cast<std::uint8_t>(value));
  return bytes;
}

// Copies a Cdb's view into an owned vector, the form a request's cdb field holds.
std::vector<std::uint8_t> CdbBytes(const Cdb& cdb) {
  const auto view = cdb.view();
  return {view.begin(), view.end()};
}

// Trace: kind 0x04, then 0x01020304 as 04 03 02 01, the CDB behind a one-byte length of 3,
// direction 1 for out, 32-bit time-out and transfer length, and the data behind its own 32-bit
// length.
TEST(DeviceHelperProtocolTest, SendRequestIsEncodedFieldByFieldLittleEndian) {
  HelperSendRequest send;
  send.handle = 0x01020304;
  send.cdb = Bytes({0x3B, 0x0E, 0x00});
  send.direction = DataDirection::kOut;
  send.timeout_seconds = 50;
  send.length = 2;
  send.data = Bytes({0xAA, 0xBB});
  EXPECT_THAT(EncodeHelperRequest(send),
              ElementsAre(0x04,                    // kind
                          0x04, 0x03, 0x02, 0x01,  // handle
                          0x03, 0x3B, 0x0E, 0x00,  // CDB behind its length
                          0x01,                    // out
                          50, 0, 0, 0,             // time-out
                          2, 0, 0, 0,              // transfer length
                          2, 0, 0, 0, 0xAA, 0xBB   // data behind its length
                          ));
}

// Comparing re-encoded bytes shows any field lost or changed; the field checks below cover the
// open's path and mode and the send's numbers.
TEST(DeviceHelperProtocolTest, RequestsSurviveTheirEncoding) {
  HelperSendRequest send{7, CdbBytes(ReadBufferCdb(1, 0, 0x400, 16)), DataDirection::kIn, 10, 16,
                         {}};
  const std::vector<HelperRequest> requests = {
      HelperListRequest{}, HelperCheckRequest{"usbstor:/dev/sg2"},
      HelperOpenRequest{"uas-scsi:/dev/sg3", OpenMode::kExclusive}, send, HelperCloseRequest{9}};
  for (const HelperRequest& request : requests) {
    const auto decoded = DecodeHelperRequest(EncodeHelperRequest(request));
    // index() is the variant's alternative, which tells which kind failed.
    ASSERT_TRUE(decoded) << "kind " << request.index();
    EXPECT_EQ(decoded->index(), request.index());
    EXPECT_EQ(EncodeHelperRequest(*decoded), EncodeHelperRequest(request));
  }
  const auto open = DecodeHelperRequest(EncodeHelperRequest(requests[2]));
  EXPECT_EQ(std::get<HelperOpenRequest>(*open).path, "uas-scsi:/dev/sg3");
  EXPECT_EQ(std::get<HelperOpenRequest>(*open).mode, OpenMode::kExclusive);
  const auto sent = std::get<HelperSendRequest>(*DecodeHelperRequest(EncodeHelperRequest(send)));
  EXPECT_EQ(sent.handle, 7u);
  EXPECT_EQ(sent.cdb, send.cdb);
  EXPECT_EQ(sent.length, 16u);
  EXPECT_EQ(sent.timeout_seconds, 10u);
}

TEST(DeviceHelperProtocolTest, RepliesSurviveTheirEncoding) {
  // A busy problem with elevation_helps false, so the flag and the remedy text are checked after
  // decoding.
  AccessProblem busy{"usbstor:/dev/sg2",       "/dev/sg2", "", "close it",
                     AccessProblemKind::kBusy, false};
  HelperOutcome outcome;
  outcome.outcome = ScsiOutcome{true, 0, 2, 3, Bytes({0x70, 0, 5})};
  outcome.data = Bytes({1, 2, 3, 0});
  const std::vector<HelperReply> replies = {
      HelperHello{},         HelperPaths{{"usbstor:/dev/sg2", "sbp2:/dev/sdc"}},
      HelperAccess{},        HelperAccess{busy},
      HelperOpened{true, 3}, outcome,
      HelperClosed{},        HelperRefused{"refused"}};
  for (const HelperReply& reply : replies) {
    const auto decoded = DecodeHelperReply(EncodeHelperReply(reply));
    ASSERT_TRUE(decoded) << "kind " << reply.index();
    EXPECT_EQ(EncodeHelperReply(*decoded), EncodeHelperReply(reply));
  }
  const auto access = std::get<HelperAccess>(*DecodeHelperReply(EncodeHelperReply(replies[3])));
  ASSERT_TRUE(access.problem);
  EXPECT_EQ(access.problem->kind, AccessProblemKind::kBusy);
  EXPECT_FALSE(access.problem->elevation_helps);
  EXPECT_EQ(access.problem->remedy, "close it");
  const auto answered = std::get<HelperOutcome>(*DecodeHelperReply(EncodeHelperReply(outcome)));
  EXPECT_EQ(answered.outcome.scsi_status, 2);
  EXPECT_EQ(answered.outcome.bytes_moved, 3u);
  EXPECT_THAT(answered.outcome.sense, ElementsAre(0x70, 0, 5));
  EXPECT_THAT(answered.data, ElementsAre(1, 2, 3, 0));
}

// Over-long texts are cut, not refused: a 300-character path decodes as its first 255, and a
// 5000-character reason comes back at kDeviceHelperMaxText characters.
TEST(DeviceHelperProtocolTest, TextsLongerThanTheirBoundAreCutAndStillDecode) {
  const std::string long_path(300, 'p');
  const auto check = DecodeHelperRequest(EncodeHelperRequest(HelperCheckRequest{long_path}));
  ASSERT_TRUE(check);
  EXPECT_EQ(std::get<HelperCheckRequest>(*check).path, long_path.substr(0, 255));
  const auto refused = DecodeHelperReply(EncodeHelperReply(HelperRefused{std::string(5000, 'r')}));
  ASSERT_TRUE(refused);
  EXPECT_EQ(std::get<HelperRefused>(*refused).reason.size(), kDeviceHelperMaxText);
}

// Payloads that are no message: each is refused whole.
TEST(DeviceHelperProtocolTest, MalformedRequestsAreNoMessage) {
  // Kind 2, then a 16-bit length of 00 01 little-endian, which is 256, followed by 256 'a's: the
  // length and the bytes agree, but the path is longer than a path slot.
  const std::vector<std::uint8_t> path256 = [] {
    std::vector<std::uint8_t> bytes = Bytes({0x02, 0x00, 0x01});
    bytes.resize(bytes.size() + 256, 'a');
    return bytes;
  }();
  // Traces: 0x81 is a reply's kind; in the sends, direction 0 is in and 1 is out; the last send's
  // length fields 01 00 01 00 read as 65537.
  const struct {
    const char* what;
    std::vector<std::uint8_t> payload;
  } cases[] = {
      {"empty", {}},
      {"unknown kind", Bytes({0x09})},
      {"a reply's kind", Bytes({0x81, 1, 0, 0, 0})},
      {"list with a byte left over", Bytes({0x01, 0x00})},
      {"check whose path runs past the end", Bytes({0x02, 0x05, 0x00, 'a', 'b'})},
      {"check with a path longer than a path slot", path256},
      {"open with an unknown mode", Bytes({0x03, 0x01, 0x00, 'a', 0x02})},
      {"send with a CDB of 17 bytes",
       Bytes({0x04, 1, 0, 0, 0, 17, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
              0,    0, 0, 0, 0, 0,  10,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"send with an unknown direction",
       Bytes({0x04, 1, 0, 0, 0, 1, 0x12, 2, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"data-in carrying data",
       Bytes({0x04, 1, 0, 0, 0, 1, 0x12, 0, 10, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0xAA})},
      {"data-out shorter than its transfer length",
       Bytes({0x04, 1, 0, 0, 0, 1, 0x3B, 1, 50, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0xAA})},
      {"data longer than one request may carry",
       Bytes({0x04, 1, 0, 0, 0, 1, 0x3B, 1, 50, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0})},
      {"close cut short", Bytes({0x05, 1, 0})},
  };
  // Each payload must give an empty result; none may decode to part of a request.
  for (const auto& c : cases) {
    EXPECT_FALSE(DecodeHelperRequest(c.payload)) << c.what;
  }
}

TEST(DeviceHelperProtocolTest, MalformedRepliesAreNoMessage) {
  // A listing's count byte of 129 is refused, as is a sense length of 253, and any byte left after
  // a complete message.
  const struct {
    const char* what;
    std::vector<std::uint8_t> payload;
  } cases[] = {
      {"a request's kind", Bytes({0x01})},
      {"hello cut short", Bytes({0x81, 1, 0})},
      {"more paths than a listing holds", Bytes({0x82, 129})},
      {"a listing whose second path is missing", Bytes({0x82, 2, 1, 0, 'a'})},
      {"a problem flag of 2", Bytes({0x83, 2})},
      {"opened flag of 2", Bytes({0x84, 2, 1, 0, 0, 0})},
      {"sense longer than a device returns", Bytes({0x85, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 253})},
      {"closed with a byte left over", Bytes({0x86, 0})},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(DecodeHelperReply(c.payload)) << c.what;
  }
}

// FrameOf puts a 32-bit little-endian length in front; header 00 04 01 00 is 0x10400, which must
// equal kDeviceHelperMaxPayload, while one more, zero or all ones give no length.
TEST(DeviceHelperProtocolTest, FrameHeaderAnnouncesOnlyPayloadsWithinTheBound) {
  EXPECT_THAT(FrameOf(Bytes({0x01})), ElementsAre(1, 0, 0, 0, 0x01));
  const struct {
    std::array<std::uint8_t, 4> header;
    std::optional<std::uint32_t> length;
  } cases[] = {
      {{0, 0, 0, 0}, std::nullopt},  // an empty payload is no message
      {{1, 0, 0, 0}, 1},
      {{0x00, 0x04, 0x01, 0x00}, kDeviceHelperMaxPayload},
      {{0x01, 0x04, 0x01, 0x00}, std::nullopt},
      {{0xFF, 0xFF, 0xFF, 0xFF}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FramePayloadLength(c.header), c.length)
        << int{c.header[0]} << " " << int{c.header[1]};
  }
}

// Every command the update's conversation sends, built by the same functions, in its direction and
// with the time-out that PassThroughIn and PassThroughOut give it.
TEST(DeviceHelperProtocolTest, EveryCommandOfTheBridgeConversationPasses) {
  const struct {
    Cdb cdb;
    DataDirection direction;
    std::uint32_t length;
  } cases[] = {
      {InquiryCdb(40), DataDirection::kIn, 40},
      {RequestSenseCdb(), DataDirection::kIn, 18},
      {BridgeProbeCdb(), DataDirection::kIn, 16},
      {BridgeProbeAltCdb(), DataDirection::kIn, 16},
      {ReadBridgeWordCdb(), DataDirection::kIn, 2},
      {ReadFlashCdb(0x11000, 512), DataDirection::kIn, 512},
      {ReadBridgeMemoryCdb(0xFDB1, 1), DataDirection::kIn, 2},
      {ReadBusyStatusCdb(), DataDirection::kIn, 1},
      {ReadFlashIdCdb(), DataDirection::kIn, 4},
      {ReadFlashTypeCdb(), DataDirection::kIn, 4},
      {ReadChipCodeCdb(), DataDirection::kIn, 8},
      {ProbeB5Cdb(1, 2), DataDirection::kIn, 16},
      {ReadBufferCdb(kReadBufferModeDescriptor, 0, 0, 4), DataDirection::kIn, 4},
      {ReadBufferCdb(kReadBufferModeData, 0, 0, 65536), DataDirection::kIn, 65536},
      {WriteBufferCdb(kWriteBufferModeDownloadDeferred, 0, 0x400, 1024), DataDirection::kOut, 1024},
      {WriteBufferCdb(kWriteBufferModeDownloadAndActivate, 0, 0, 65536), DataDirection::kOut,
       65536},
      {WriteBufferCdb(0x0F, 0, 0, 0), DataDirection::kOut, 0},
      {WriteFlashCdb(0x11000, 512, 0x03), DataDirection::kOut, 512},
      {WriteFlashCdb(0x11000, 512, 0x01), DataDirection::kOut, 512},
  };
  for (const auto& c : cases) {
    // A read gets kReadTimeoutSeconds, a write the time-out that WriteTimeoutSeconds gives its
    // CDB; a refusal of any case fails and prints its opcode in hex.
    const std::uint32_t timeout =
        c.direction == DataDirection::kIn ? kReadTimeoutSeconds : WriteTimeoutSeconds(c.cdb.view());
    EXPECT_EQ(HelperCommandRefusal(c.cdb.view(), c.direction, c.length, timeout), std::nullopt)
        << std::hex << int{c.cdb.bytes[0]};
  }
}

TEST(DeviceHelperProtocolTest, CommandsOutsideTheConversationAreRefusedWithTheReason) {
  // Pads the given leading bytes to a 12-byte CDB and sets its last byte, which the 0xDF cases use
  // for what they call the read code.
  auto twelve = [](std::initializer_list<int> leading, int byte11 = 0) {
    std::vector<std::uint8_t> cdb = Bytes(leading);
    cdb.resize(12, 0);
    cdb[11] = static_cast<std::uint8_t>(byte11);
    return cdb;
  };
  using enum DataDirection;
  // The reasons quote a refused CDB's leading bytes in hex, or name a command sent the wrong way,
  // a CDB's size, the bytes moved, or both time-outs, such as 60 s against the 10 s a read gets,
  // and 50 s against the 100 s a 0xDF 0x03 flash write gets.
  const struct {
    const char* what;
    std::vector<std::uint8_t> cdb;
    DataDirection direction;
    std::uint32_t length;
    std::uint32_t timeout;
    const char* reason;
  } cases[] = {
      {"READ(10)", Bytes({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}), kIn, 512, 10, "28 00 00"},
      {"WRITE(10)", Bytes({0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}), kOut, 512, 50, "2A 00"},
      {"a format", twelve({0x04}), kOut, 0, 50, "not one the update sends"},
      {"a probe without its signature", twelve({0xE0, 0xF4, 0x00}), kIn, 16, 10, "E0 F4 00"},
      {"a query of another family", twelve({0xFF, 0x05, 0x30}), kIn, 8, 10, "FF 05 30"},
      {"an unknown query", twelve({0xFF, 0x04, 0x99}), kIn, 8, 10, "FF 04 99"},
      {"a 0xDF read of an unknown target", twelve({0xDF, 0x10}, 0x00), kIn, 2, 10, "DF 10"},
      {"a 0xDF read without its read code", twelve({0xDF, 0x11}, 0xFA), kIn, 2, 10, "DF 11"},
      {"a 0xDF of ten bytes", Bytes({0xDF, 0x10, 0, 0, 0, 0, 0, 0, 0, 0}), kIn, 2, 10, "DF 10"},
      {"INQUIRY writing", twelve({0x12}), kOut, 40, 50, "INQUIRY writing data"},
      {"WRITE BUFFER reading", Bytes({0x3B, 0x0E, 0, 0, 0, 0, 0, 4, 0, 0}), kIn, 1024, 10,
       "WRITE BUFFER reading"},
      {"a flash write reading", twelve({0xDF, 0x03}, 0xFB), kIn, 512, 10, "flash write reading"},
      {"a CDB of six bytes", Bytes({0x12, 0, 0, 0, 40, 0}), kIn, 40, 10, "a CDB of 6 bytes"},
      {"a CDB of sixteen bytes", Bytes({0x12, 0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), kIn,
       40, 10, "a CDB of 16 bytes"},
      {"one byte more than a request carries", Bytes({0x3C, 1, 0, 0, 0, 0, 1, 0, 1, 0}), kIn, 65537,
       10, "moving 65537 bytes"},
      {"a read waiting longer", twelve({0x12}), kIn, 40, 60, "time-out of 60 s instead of 10 s"},
      {"a long flash operation cut short", twelve({0xDF, 0x03}, 0xFB), kOut, 512, 50,
       "instead of 100 s"},
  };
  for (const auto& c : cases) {
    // HasSubstr checks only the named part, leaving the rest of the text free to change.
    const auto refusal = HelperCommandRefusal(c.cdb, c.direction, c.length, c.timeout);
    ASSERT_TRUE(refusal) << c.what;
    EXPECT_THAT(*refusal, HasSubstr(c.reason)) << c.what;
  }
}

// A refusal fits any request; otherwise the reply must be the request's own kind and agree with
// it: a successful open needs a handle other than 0, a data-in outcome must carry exactly the
// transfer length and not have moved more, and a data-out outcome carries no data.
TEST(DeviceHelperProtocolTest, RepliesFitOnlyTheirRequest) {
  HelperSendRequest read{1, CdbBytes(InquiryCdb(40)), DataDirection::kIn, 10, 40, {}};
  HelperSendRequest write{
      1, CdbBytes(WriteBufferCdb(0x0E, 0, 0, 4)), DataDirection::kOut, 50, 4, Bytes({1, 2, 3, 4})};
  // Only the bytes moved and the number of zeroed data bytes vary between cases.
  auto outcome = [](std::uint32_t moved, std::size_t data) {
    HelperOutcome reply;
    reply.outcome = ScsiOutcome{true, 0, 0, moved};
    reply.data.resize(data);
    return reply;
  };
  const struct {
    const char* what;
    HelperRequest request;
    HelperReply reply;
    bool fits;
  } cases[] = {
      {"a refusal answers anything", read, HelperRefused{"no"}, true},
      {"a listing answers a listing", HelperListRequest{}, HelperPaths{{"usbstor:/dev/sg2"}}, true},
      {"an empty path in a listing", HelperListRequest{}, HelperPaths{{""}}, false},
      {"a listing for a check", HelperCheckRequest{"a"}, HelperPaths{}, false},
      {"an open handle 0", HelperOpenRequest{"a"}, HelperOpened{true, 0}, false},
      {"a failed open", HelperOpenRequest{"a"}, HelperOpened{false, 0}, true},
      {"data-in whole", read, outcome(40, 40), true},
      {"data-in short of the transfer", read, outcome(40, 39), false},
      {"moved more than asked", read, outcome(41, 40), false},
      {"data-out answered with data", write, outcome(4, 4), false},
      {"data-out answered", write, outcome(4, 0), true},
      {"closed for a close", HelperCloseRequest{1}, HelperClosed{}, true},
      {"hello for a close", HelperCloseRequest{1}, HelperHello{}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HelperReplyFits(c.request, c.reply), c.fits) << c.what;
  }
}

// A flash write given 100 s must be waited for longer than 100 s, while a listing's wait stays
// under 100 s.
TEST(DeviceHelperProtocolTest, TheWindowWaitsForACommandLongerThanTheCommandItself) {
  HelperSendRequest flash{1, CdbBytes(WriteFlashCdb(0, 512, 3)), DataDirection::kOut, 100, 0, {}};
  EXPECT_GT(HelperReplyTimeout(flash), std::chrono::seconds(100));
  EXPECT_LT(HelperReplyTimeout(HelperListRequest{}), std::chrono::seconds(100));
}

}  // namespace
}  // namespace corvane::device_helper_protocol_test
