/*
 * Runs the main window's flow through a device helper: a DeviceHelperConnection over a scripted
 * channel whose script holds a real DeviceHelperServer, which in turn works on a simulated
 * enclosure. HelperTransport, HelperDiscoveryOs and HelperPassThroughAccess each wrap the
 * connection together with the window's own fake, which they fall back to once no helper runs. The
 * tests show that a scan and an update pass wholly through the helper. A helper that never greets,
 * greets with another protocol version, or is lost mid-update leaves the connection not running
 * with a matching failure kind, and the window goes on with its own fakes. The last test turns
 * each failure kind into the text the window shows.
 */
#include "device/device_helper_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/device_helper_text.h"
#include "app/main_window_flow.h"
#include "app/window_texts.h"
#include "case_name.h"
#include "device/bridge_commands.h"
#include "device/clock.h"
#include "device/device.h"
#include "fake_discovery_os.h"
#include "fake_helper_channel.h"
#include "fake_pass_through_access.h"
#include "fake_transport.h"
#include "fake_window_controls.h"
#include "sim/scenarios.h"
#include "sim/simulated_transport.h"
#include "update/flash_programming.h"

namespace corvane::device_helper_client_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Kind = DeviceHelperFailure::Kind;
using testing::HelperScript;

// The window's flow over the helper, whose own side runs over a simulated enclosure: what the
// window reaches through the helper, and what it falls back to (its own transport, discovery and
// rights check, all fakes that write down being asked).
class DeviceHelperClientTest : public ::testing::Test {
 protected:
  // The "nvme-outdated" scenario makes the scan offer an NVMe update; the helper's discovery lists
  // only the enclosure, while the window's own discovery lists a different path, so a test can
  // tell which side answered.
  DeviceHelperClientTest() {
    enclosure_ = &sim::FindScenario("nvme-outdated")->attach(simulated_, kEnclosure);
    helper_os_.interfaces = {{WalkStep::kInterface, kEnclosure}};
    script_->server = &server_;
    own_os_.interfaces = {{WalkStep::kInterface, "usbstor:/dev/sg7"}};
  }

  // Built on each call, not in the constructor, so a test can first change script_ (greeting, end)
  // and have the connection start from it; the loop test calls it again with a fresh script. Each
  // wrapper pairs the connection with the matching own fake.
  DeviceHelperConnection& Connect() {
    connection_ = std::make_unique<DeviceHelperConnection>(
        std::make_unique<testing::ScriptedHelperChannel>(script_));
    transport_ = std::make_unique<HelperTransport>(*connection_, own_transport_);
    os_ = std::make_unique<HelperDiscoveryOs>(*connection_, own_os_);
    access_ = std::make_unique<HelperPassThroughAccess>(*connection_, own_access_);
    flow_ = std::make_unique<MainWindowFlow>(controls_, *transport_, *os_, clock_,
                                             UpdateFirmwareWithCarriedImages);
    flow_->set_pass_through_access(access_.get());
    // losses_ counts each time the connection reports its loss; the loss tests require exactly
    // one.
    connection_->set_loss_observer([this] { ++losses_; });
    return *connection_;
  }

  static constexpr const char* kEnclosure = "sim:usbstor#1";

  ImmediateClock clock_;
  sim::SimulatedTransport simulated_{clock_};
  sim::SimulatedBridge* enclosure_ = nullptr;
  testing::FakeDiscoveryOs helper_os_;
  testing::FakePassThroughAccess helper_access_;
  std::vector<std::string> helper_said_;
  // Every line the server hands to the callback lands in helper_said_, so a test can require the
  // helper to have said nothing.
  DeviceHelperServer server_{simulated_, helper_os_, helper_access_,
                             [this](std::string_view line) { helper_said_.emplace_back(line); }};
  // Shared with the scripted channel, so fields set after Connect, such as answers and then, still
  // reach the running conversation.
  std::shared_ptr<HelperScript> script_ = std::make_shared<HelperScript>();

  testing::FakeTransport own_transport_;
  testing::FakeDiscoveryOs own_os_;
  testing::FakePassThroughAccess own_access_;
  testing::FakeWindowControls controls_;
  std::unique_ptr<DeviceHelperConnection> connection_;
  std::unique_ptr<HelperTransport> transport_;
  std::unique_ptr<HelperDiscoveryOs> os_;
  std::unique_ptr<HelperPassThroughAccess> access_;
  std::unique_ptr<MainWindowFlow> flow_;
  int losses_ = 0;
};

// The whole conversation of a scan, a check and an update passes the helper's rules: nothing of it
// is refused, and nothing goes past the helper.
TEST_F(DeviceHelperClientTest, TheWindowUpdatesAnEnclosureThroughTheHelper) {
  ASSERT_TRUE(Connect().running());
  flow_->Scan();
  ASSERT_EQ(flow_->status_text(), kNvmeUpdateOfferText);
  flow_->StatusTextClicked();
  EXPECT_EQ(flow_->status_text(), kUpdateCompleteText);
  EXPECT_EQ(flow_->update_outcome(), UpdateOutcome::kComplete);
  EXPECT_THAT(helper_said_, IsEmpty());
  // No open on the window's own transport and no step of its own discovery: nothing fell back.
  EXPECT_EQ(own_transport_.opens, 0);
  EXPECT_EQ(own_os_.steps_asked, 0);
  EXPECT_TRUE(connection_->running());
  EXPECT_EQ(losses_, 0);
}

TEST_F(DeviceHelperClientTest, ABusyDeviceIsNamedThroughTheHelper) {
  // The refusal comes from the helper's rights check; own_access_.asked staying empty shows the
  // window's own check was not used.
  helper_access_.refused = {"sim:usbstor#1"};
  // The enclosure does not answer, so the scan lists nothing and asks the rights check.
  enclosure_->Unplug();
  Connect();
  flow_->Scan();
  EXPECT_EQ(flow_->status_text(),
            "Cannot send commands to the device sim:usbstor#1: this program lacks read and write "
            "access.");
  EXPECT_THAT(own_access_.asked, IsEmpty());
}

// Before its greeting the helper is pkexec: its exit code says whether the user declined.
TEST_F(DeviceHelperClientTest, AHelperThatNeverGreetsIsNotRunningAndSaysWhy) {
  // Only an end with both flags set tells 126 and 127 apart; code 1, code 11 with the second flag
  // clear, and an end with both flags clear all count as ending before the greeting.
  const struct {
    HelperProcessEnd end;
    Kind kind;
  } cases[] = {
      {{true, true, 126}, Kind::kDeclined},
      {{true, true, 127}, Kind::kNotAuthorised},
      {{true, true, 1}, Kind::kEndedBeforeGreeting},
      {{true, false, 11}, Kind::kEndedBeforeGreeting},
      {{false, false, 0}, Kind::kEndedBeforeGreeting},
  };
  for (const auto& c : cases) {
    script_ = std::make_shared<HelperScript>();
    // With no greeting the connection can only learn how the helper's process ended.
    script_->greeting.reset();
    script_->end = c.end;
    DeviceHelperConnection& connection = Connect();
    EXPECT_FALSE(connection.running());
    EXPECT_EQ(connection.failure().kind, c.kind) << c.end.code;
    EXPECT_EQ(connection.failure().end.code, c.end.code);
    // The channel is closed after the failed start.
    EXPECT_TRUE(script_->closed);
    // The window waited for the user to answer pkexec without a limit.
    EXPECT_THAT(script_->waits, ElementsAre(std::chrono::milliseconds(-1)));
  }
}

TEST_F(DeviceHelperClientTest, AHelperOfAnotherVersionIsNotUsed) {
  // A hello one protocol version ahead; requests staying zero shows nothing is sent to a helper
  // that does not match.
  script_->greeting = EncodeHelperReply(HelperHello{kDeviceHelperProtocolVersion + 1});
  DeviceHelperConnection& connection = Connect();
  EXPECT_FALSE(connection.running());
  EXPECT_EQ(connection.failure().kind, Kind::kOtherVersion);
  EXPECT_EQ(script_->requests, 0);
}

// Declined: the window goes on with its own rights and names the missing right, as without a
// helper.
TEST_F(DeviceHelperClientTest, WithoutTheHelperTheWindowUsesItsOwnRights) {
  script_->greeting.reset();
  script_->end = {true, true, 126};
  // Both own fakes refuse the path, so the message comes from the window's own rights check, which
  // is asked about exactly that path.
  own_transport_.refuse_open("usbstor:/dev/sg7");
  own_access_.refused = {"usbstor:/dev/sg7"};
  Connect();
  flow_->Scan();
  EXPECT_EQ(flow_->status_text(),
            "Cannot send commands to the device usbstor:/dev/sg7: this program lacks read and "
            "write access.");
  EXPECT_THAT(own_access_.asked, ElementsAre("usbstor:/dev/sg7"));
  EXPECT_EQ(script_->requests, 0);
}

// A helper lost in the middle of an update: the update fails honestly, the loss is told once, and
// from then on the window's own rights are used.
struct LossCase {
  const char* name;
  HelperScript::Then then;
  Kind kind;
};

void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

class DeviceHelperLossTest : public DeviceHelperClientTest,
                             public ::testing::WithParamInterface<LossCase> {};

TEST_P(DeviceHelperLossTest, AHelperLostDuringAnUpdateFailsItAndIsToldOnce) {
  // The own transport refuses both paths, so the update cannot finish by falling back once the
  // helper is gone.
  own_transport_.refuse_open("sim:usbstor#1");
  own_transport_.refuse_open("usbstor:/dev/sg7");
  own_access_.refused = {"usbstor:/dev/sg7"};
  Connect();
  flow_->Scan();
  ASSERT_EQ(flow_->status_text(), kNvmeUpdateOfferText);
  // When the script's answers run out, then decides how the helper is lost: it ends, hangs or
  // garbles.
  script_->answers = 60;  // into the update
  script_->then = GetParam().then;
  flow_->StatusTextClicked();
  EXPECT_EQ(flow_->status_text(), kUpdateFailText);
  EXPECT_EQ(flow_->update_outcome(), UpdateOutcome::kFailed);
  EXPECT_FALSE(connection_->running());
  EXPECT_EQ(connection_->failure().kind, GetParam().kind);
  EXPECT_EQ(losses_, 1);

  // The second scan sends no request to the lost helper, and losses_ still at 1 shows the loss is
  // reported only once.
  const int requests = script_->requests;
  flow_->Scan();
  EXPECT_EQ(script_->requests, requests);
  EXPECT_EQ(flow_->status_text(),
            "Cannot send commands to the device usbstor:/dev/sg7: this program lacks read and "
            "write access.");
  EXPECT_EQ(losses_, 1);
}

INSTANTIATE_TEST_SUITE_P(
    EveryWayOfLosingIt, DeviceHelperLossTest,
    ::testing::Values(LossCase{"Ends", HelperScript::Then::kEnds, Kind::kEnded},
                      LossCase{"Hangs", HelperScript::Then::kHangs, Kind::kStoppedAnswering},
                      LossCase{"Garbles", HelperScript::Then::kGarbles, Kind::kBrokenAnswer}),
    CaseName);

TEST_F(DeviceHelperClientTest, AHelperThatEndedIsNotTakenForOneThatHangs) {
  Connect();
  // No answers and an end by signal 11: the first request meets a process that has ended, classed
  // kEnded rather than kStoppedAnswering, and the text names the signal.
  script_->answers = 0;
  script_->then = HelperScript::Then::kEnds;
  script_->end = {true, false, 11};
  EXPECT_FALSE(connection_->Exchange(HelperListRequest{}));
  EXPECT_EQ(connection_->failure().kind, Kind::kEnded);
  EXPECT_EQ(DeviceHelperFailureText(connection_->failure()),
            std::string(kDeviceHelperEndedIntro) + " (signal 11)." +
                std::string(kDeviceHelperOwnRightsText));
}

TEST_F(DeviceHelperClientTest, ACommandWaitsForItsOwnTimeOutAndTheHelpersMargin) {
  Connect();
  flow_->Scan();
  // Cleared after the scan, so only the probe's own waits remain to be counted.
  script_->waits.clear();
  Device device{*transport_, "sim:usbstor#1"};
  std::array<std::uint8_t, 16> probe{};
  ASSERT_TRUE(BridgeProbe(device, probe));
  // Open, send, close.
  ASSERT_EQ(script_->waits.size(), 3u);
  // The send's wait must be longer than 10 s yet under 60 s.
  EXPECT_GT(script_->waits[1], std::chrono::seconds(10));
  EXPECT_LT(script_->waits[1], std::chrono::seconds(60));
}

// Builds a failure with only the fields a text case needs: detail empty and end defaulted unless
// given.
DeviceHelperFailure Failure(Kind kind, std::string detail = {}, HelperProcessEnd end = {}) {
  DeviceHelperFailure failure;
  failure.kind = kind;
  failure.detail = std::move(detail);
  failure.end = end;
  return failure;
}

// The detail follows a colon for kNoHelperProgram and kNotStarted; the end's code appears as an
// exit code for kEndedBeforeGreeting and as a protocol number for kOtherVersion, and is left out
// when no end is given.
TEST(DeviceHelperFailureTextTest, SaysWhyNoHelperRunsAndThatTheWindowGoesOn) {
  const std::vector<std::pair<DeviceHelperFailure, std::string>> cases = {
      {Failure(Kind::kDeclined), std::string(kDeviceHelperDeclinedText)},
      {Failure(Kind::kNotAuthorised), std::string(kDeviceHelperNotAuthorisedText)},
      {Failure(Kind::kNoPkexec), std::string(kDeviceHelperNoPkexecText)},
      {Failure(Kind::kNoHelperProgram, "/usr/libexec/corvane/corvane-device-helper"),
       "The device helper is missing: /usr/libexec/corvane/corvane-device-helper."},
      {Failure(Kind::kNotStarted, "Too many open files"),
       "The device helper could not be started: Too many open files."},
      {Failure(Kind::kEndedBeforeGreeting, "", {true, true, 1}),
       "The device helper ended before it had started (exit code 1)."},
      {Failure(Kind::kEndedBeforeGreeting), "The device helper ended before it had started."},
      {Failure(Kind::kOtherVersion, "", {false, false, 2}),
       "The device helper belongs to another version of this tool (protocol 2): install the tool "
       "again."},
      {Failure(Kind::kStoppedAnswering), std::string(kDeviceHelperStoppedAnsweringText)},
      {Failure(Kind::kBrokenAnswer), std::string(kDeviceHelperBrokenAnswerText)},
  };
  for (const auto& [failure, why] : cases) {
    EXPECT_EQ(DeviceHelperFailureText(failure), why + std::string(kDeviceHelperOwnRightsText));
  }
  // A default failure gives no text at all, not even the own-rights sentence.
  EXPECT_EQ(DeviceHelperFailureText(DeviceHelperFailure{}), "");
}

}  // namespace
}  // namespace corvane::device_helper_client_test
