/*
 * Exercises DeviceHelperServer through its wire format. Each request is encoded, passed to Answer,
 * and the reply is decoded again. Behind the server sit a fake discovery walk, a fake SCSI
 * transport and a fake access checker, and the fixture scripts four interfaces, of which only the
 * USB and UAS enclosures survive discovery. The tests show that the helper serves only paths from
 * its latest listing, and that it admits only a fixed set of commands, lengths and time-outs. They
 * also show that it caps how many handles it keeps open. Every refusal is reported as one line
 * through the callback, which the fixture gathers in said_.
 */
#include "device/device_helper_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/bridge_commands.h"
#include "fake_discovery_os.h"
#include "fake_pass_through_access.h"
#include "fake_transport.h"

namespace corvane::device_helper_server_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// HelperSendRequest carries the command as raw bytes, so the Cdb's view is copied into a vector.
std::vector<std::uint8_t> CdbBytes(const Cdb& cdb) {
  const auto view = cdb.view();
  return {view.begin(), view.end()};
}

// The helper over a machine with an enclosure on USB, one on UAS, and two internal disks.
class DeviceHelperServerTest : public ::testing::Test {
 protected:
  // The two "disk:" entries stand for the internal disks; the listing test expects them filtered
  // out, leaving sg2 and sg3 in walk order.
  DeviceHelperServerTest() {
    os_.interfaces = {{WalkStep::kInterface, "disk:/dev/sda"},
                      {WalkStep::kInterface, "usbstor:/dev/sg2"},
                      {WalkStep::kInterface, "uas-scsi:/dev/sg3"},
                      {WalkStep::kInterface, "disk:/dev/nvme0n1"}};
  }

  // Goes through EncodeHelperRequest and DecodeHelperReply on every call, so each test also covers
  // the encoding. An undecodable answer fails the expectation but still yields a HelperRefused, so
  // later holds_alternative checks fail instead of dereferencing an empty optional.
  HelperReply Ask(const HelperRequest& request) {
    const auto reply = DecodeHelperReply(server_.Answer(EncodeHelperRequest(request)));
    EXPECT_TRUE(reply) << "the helper's answer is no message";
    return reply.value_or(HelperRefused{"<no message>"});
  }

  // Lists first because the helper refuses any path absent from its most recent listing; on
  // failure the expectation records the path and 0 is returned as the handle.
  std::uint32_t OpenListed(const std::string& path, OpenMode mode = OpenMode::kShared) {
    Ask(HelperListRequest{});
    const auto reply = Ask(HelperOpenRequest{path, mode});
    const auto* opened = std::get_if<HelperOpened>(&reply);
    EXPECT_TRUE(opened != nullptr && opened->ok) << path;
    return opened != nullptr ? opened->handle : 0;
  }

  static bool Refused(const HelperReply& reply) {
    return std::holds_alternative<HelperRefused>(reply);
  }

  testing::FakeDiscoveryOs os_;
  testing::FakeTransport transport_;
  testing::FakePassThroughAccess access_;
  // Every line the server reports; tests count entries to check that each refusal says exactly one
  // thing.
  std::vector<std::string> said_;
  // Declared after the fakes and said_, so they are constructed before the server and destroyed
  // after it, keeping the references and the captured this valid for its whole life.
  DeviceHelperServer server_{transport_, os_, access_,
                             [this](std::string_view line) { said_.emplace_back(line); }};
};

TEST_F(DeviceHelperServerTest, ListsOnlyTheDisksThatDiscoveryWouldProbe) {
  const auto reply = Ask(HelperListRequest{});
  ASSERT_TRUE(std::holds_alternative<HelperPaths>(reply));
  EXPECT_THAT(std::get<HelperPaths>(reply).paths,
              ElementsAre("usbstor:/dev/sg2", "uas-scsi:/dev/sg3"));
}

// The non-enclosure paths and "/dev/sg2" are all refused: matching is on the exact listed string,
// so the bare device node of a listed enclosure does not pass.
TEST_F(DeviceHelperServerTest, RefusesPathsItsDiscoveryDidNotFindAndSaysSo) {
  Ask(HelperListRequest{});
  const struct {
    const char* what;
    HelperRequest request;
  } cases[] = {
      {"an internal disk", HelperOpenRequest{"disk:/dev/sda", OpenMode::kExclusive}},
      {"a node of the enclosure under another name", HelperOpenRequest{"/dev/sg2"}},
      {"a path of no disk", HelperOpenRequest{"usbstor:/dev/sg9"}},
      {"the check of an internal disk", HelperCheckRequest{"disk:/dev/nvme0n1"}},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(Refused(Ask(c.request))) << c.what;
  }
  // Refusals happen before any device is touched: no transport open and no access query.
  EXPECT_EQ(transport_.opens, 0);
  EXPECT_THAT(access_.asked, IsEmpty());
  // One line per refused case, four in all; the first names the refused path.
  ASSERT_EQ(said_.size(), 4u);
  EXPECT_THAT(said_[0], HasSubstr("refused opening disk:/dev/sda, which it did not find"));
}

// Nothing is served before the first listing, and each new listing replaces the old set rather
// than adding to it.
TEST_F(DeviceHelperServerTest, ServesNothingBeforeItsFirstListingAndNothingThatLeftIt) {
  EXPECT_TRUE(Refused(Ask(HelperOpenRequest{"usbstor:/dev/sg2"})));
  Ask(HelperListRequest{});
  // Index 1 is "usbstor:/dev/sg2", so the second listing no longer contains it.
  os_.interfaces.erase(os_.interfaces.begin() + 1);  // the enclosure was pulled
  Ask(HelperListRequest{});
  EXPECT_TRUE(Refused(Ask(HelperOpenRequest{"usbstor:/dev/sg2"})));
  EXPECT_FALSE(Refused(Ask(HelperOpenRequest{"uas-scsi:/dev/sg3"})));
  // Only the open of sg3 reached the transport; both refused opens stopped before it.
  EXPECT_EQ(transport_.opens, 1);
}

TEST_F(DeviceHelperServerTest, ChecksTheRightsOfAListedPath) {
  // The fake access checker denies the paths in this list; for them the check reply carries a
  // problem naming what is missing.
  access_.refused = {"usbstor:/dev/sg2"};
  Ask(HelperListRequest{});
  const auto reply = Ask(HelperCheckRequest{"usbstor:/dev/sg2"});
  ASSERT_TRUE(std::holds_alternative<HelperAccess>(reply));
  ASSERT_TRUE(std::get<HelperAccess>(reply).problem);
  EXPECT_EQ(std::get<HelperAccess>(reply).problem->missing, "read and write access");
  EXPECT_FALSE(std::get<HelperAccess>(Ask(HelperCheckRequest{"uas-scsi:/dev/sg3"})).problem);
}

TEST_F(DeviceHelperServerTest, SendsACommandOfTheConversationAndReturnsWhatTheDeviceAnswered) {
  // The device writes two bytes into the data buffer and reports 12 bytes moved with a three-byte
  // sense.
  transport_.set_responder([](const ScsiRequest& request) {
    request.data[0] = 0xF4;
    request.data[1] = 0xE7;
    return ScsiOutcome{true, 0, 0, 12, {0x70, 0, 0}};
  });
  const std::uint32_t handle = OpenListed("usbstor:/dev/sg2");
  // The fourth field is the time-out in seconds and the fifth the transfer length, here 10 s and
  // 16 bytes.
  const auto reply =
      Ask(HelperSendRequest{handle, CdbBytes(BridgeProbeCdb()), DataDirection::kIn, 10, 16, {}});
  ASSERT_TRUE(std::holds_alternative<HelperOutcome>(reply));
  const auto& outcome = std::get<HelperOutcome>(reply);
  EXPECT_EQ(outcome.outcome.bytes_moved, 12u);
  EXPECT_THAT(outcome.outcome.sense, ElementsAre(0x70, 0, 0));
  // The reply returns the whole 16-byte buffer, not just the 12 bytes the device reported moving.
  ASSERT_EQ(outcome.data.size(), 16u);
  EXPECT_EQ(outcome.data[0], 0xF4);
  ASSERT_EQ(transport_.requests.size(), 1u);
  EXPECT_EQ(transport_.requests[0].path, "usbstor:/dev/sg2");
  EXPECT_EQ(transport_.requests[0].transfer_length, 16u);
}

// The mode chosen at open travels with every command sent on that handle.
TEST_F(DeviceHelperServerTest, PassesDataOutWithItsOpenMode) {
  const std::uint32_t handle = OpenListed("usbstor:/dev/sg2", OpenMode::kExclusive);
  // 1024 bytes, matching both the length inside the WRITE BUFFER command and the transfer length.
  const std::vector<std::uint8_t> piece(1024, 0x5A);
  const auto reply = Ask(HelperSendRequest{handle, CdbBytes(WriteBufferCdb(0x0E, 0, 0, 1024)),
                                           DataDirection::kOut, 50, 1024, piece});
  ASSERT_TRUE(std::holds_alternative<HelperOutcome>(reply));
  // An outbound transfer brings no data back.
  EXPECT_THAT(std::get<HelperOutcome>(reply).data, IsEmpty());
  ASSERT_EQ(transport_.requests.size(), 1u);
  EXPECT_EQ(transport_.requests[0].mode, OpenMode::kExclusive);
  EXPECT_EQ(transport_.requests[0].data, piece);
}

TEST_F(DeviceHelperServerTest, RefusesCommandsOutsideTheConversationAndOversizedLengths) {
  const std::uint32_t handle = OpenListed("usbstor:/dev/sg2");
  // WRITE(10) is a 0x2A command; it is not among the admitted commands, so the helper logs its
  // first three bytes in hex.
  const std::vector<std::uint8_t> write10 = {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  const struct {
    const char* what;
    HelperSendRequest request;
    const char* said;
  } cases[] = {
      {"WRITE(10) to the disk's blocks",
       {handle, write10, DataDirection::kOut, 50, 4, {1, 2, 3, 4}},
       "2A 00 00"},
      {"READ BUFFER of one byte more than a request carries",
       {handle, CdbBytes(ReadBufferCdb(1, 0, 0, 65537)), DataDirection::kIn, 10, 65537, {}},
       "65537 bytes"},
      {"INQUIRY with a time-out of its own",
       {handle, CdbBytes(InquiryCdb(40)), DataDirection::kIn, 3600, 40, {}},
       "3600 s"},
      {"a command on a handle that was never opened",
       {handle + 1, CdbBytes(InquiryCdb(40)), DataDirection::kIn, 10, 40, {}},
       "not open"},
  };
  for (const auto& c : cases) {
    // Cleared so each case is judged only by the line its own refusal produced.
    said_.clear();
    EXPECT_TRUE(Refused(Ask(c.request))) << c.what;
    ASSERT_EQ(said_.size(), 1u) << c.what;
    EXPECT_THAT(said_[0], HasSubstr(c.said)) << c.what;
  }
  // None of the refused commands reached the transport.
  EXPECT_THAT(transport_.requests, IsEmpty());
}

// Up to kDeviceHelperMaxOpenHandles handles may be held, even on the same path. The next open is
// refused, and closing one frees a place. A handle already closed is refused on a second close.
TEST_F(DeviceHelperServerTest, KeepsFewHandlesOpenAndClosesOnlyItsOwn) {
  Ask(HelperListRequest{});
  std::vector<std::uint32_t> handles;
  for (std::size_t i = 0; i < kDeviceHelperMaxOpenHandles; ++i) {
    handles.push_back(std::get<HelperOpened>(Ask(HelperOpenRequest{"usbstor:/dev/sg2"})).handle);
  }
  EXPECT_TRUE(Refused(Ask(HelperOpenRequest{"usbstor:/dev/sg2"})));
  EXPECT_TRUE(std::holds_alternative<HelperClosed>(Ask(HelperCloseRequest{handles[0]})));
  EXPECT_EQ(transport_.closes, 1);
  EXPECT_TRUE(Refused(Ask(HelperCloseRequest{handles[0]})));
  EXPECT_FALSE(Refused(Ask(HelperOpenRequest{"usbstor:/dev/sg2"})));
}

// A transport that cannot open the device is answered with HelperOpened and ok false, not with a
// refusal, so nothing is logged.
TEST_F(DeviceHelperServerTest, AnOpenThatFailsIsNoRefusal) {
  transport_.refuse_open("usbstor:/dev/sg2");
  Ask(HelperListRequest{});
  const auto reply = Ask(HelperOpenRequest{"usbstor:/dev/sg2", OpenMode::kExclusive});
  ASSERT_TRUE(std::holds_alternative<HelperOpened>(reply));
  EXPECT_FALSE(std::get<HelperOpened>(reply).ok);
  EXPECT_THAT(said_, IsEmpty());
}

TEST_F(DeviceHelperServerTest, RefusesAPayloadThatIsNoRequest) {
  // Two bytes that decode to no request; the helper still answers with a decodable refusal and
  // logs one line.
  const std::vector<std::uint8_t> garbage = {0x04, 0x01};
  const auto reply = DecodeHelperReply(server_.Answer(garbage));
  ASSERT_TRUE(reply);
  EXPECT_TRUE(Refused(*reply));
  ASSERT_EQ(said_.size(), 1u);
  EXPECT_THAT(said_[0], HasSubstr("not one of this helper's"));
}

}  // namespace
}  // namespace corvane::device_helper_server_test
