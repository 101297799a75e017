// The Linux window over its device helper: a helper that does not run, or that is lost, is shown
// in the window, which stays open and says which right is missing.

#include "app/qt/device_helper_notice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/device_helper_text.h"
#include "app/qt/demo_enclosures.h"
#include "app/qt/window_session.h"
#include "app/window_texts.h"
#include "device/device_helper_server.h"
#include "fake_helper_channel.h"
#include "fake_pass_through_access.h"
#include "linux/program_run.h"
#include "update/flash_programming.h"

namespace corvane::device_helper_notice_test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Closes every message box as it opens, and writes down its caption and text.
class BoxCloser {
 public:
  // Polls every 10 ms for a modal message box. The timer fires only while the event loop runs, so
  // boxes are recorded only during QTest::qWait or WaitFor, never during plain synchronous test
  // code.
  BoxCloser() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        // Each box is recorded as "caption: text", the same form that the expectations build from
        // kDeviceHelperCaption.
        boxes.push_back(box->windowTitle().toStdString() + ": " + box->text().toStdString());
        // Accepting the box ends its modal loop, so the code that opened it can carry on.
        box->accept();
      }
    });
    timer_.start(10);
  }
  std::vector<std::string> boxes;

 private:
  QTimer timer_;
};

// Runs the event loop in 10 ms steps until done() holds; returns false once timeout_ms (default
// 3000) has passed, so an ASSERT fails instead of the test hanging.
bool WaitFor(const std::function<bool()>& done, int timeout_ms = 3000) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (!done()) {
    if (elapsed.elapsed() > timeout_ms) return false;
    QTest::qWait(10);
  }
  return true;
}

// The window as corvane-update builds it: the helper's transport, discovery and rights check over
// the connection, the window's own ones beside them (an enclosure node this user may not open).
class DeviceHelperNoticeTest : public testing::ProgramTest {
 protected:
  // The connection must be stored first, because the transport, discovery, access and notice all
  // take *connection_. The window's own demo discovery and refused access sit beside the helper's
  // ones.
  void Open(std::unique_ptr<DeviceHelperConnection> connection) {
    connection_ = std::move(connection);
    transport_.emplace(*connection_, refusing_);
    os_.emplace(*connection_, own_enclosures_->os());
    access_.emplace(*connection_, own_access_);
    // The session keeps its state under dir_ / "state", with dir_ coming from
    // testing::ProgramTest.
    session_.emplace(WindowDevices{*transport_, *os_, clock_, &*access_, nullptr, dir_ / "state",
                                   UpdateFirmwareWithCarriedImages});
    notice_.emplace(*connection_, session_->window());
    session_->Start();
    notice_->Start();
  }

  // Reads the window's status label, which the tests use to see what the window reports.
  std::string Status() { return session_->window().status_label()->text().toStdString(); }

  // notice_ was built over session_->window(), so it is destroyed before session_, and both go
  // before the base class tears down.
  void TearDown() override {
    notice_.reset();
    session_.reset();
    ProgramTest::TearDown();
  }

  ImmediateClock clock_;
  RefusingTransport refusing_;
  // One outdated NVMe scenario, shared by the window's own demo enclosures and, in the lost-helper
  // test, by the helper's.
  std::vector<std::string> scenarios_ = {"nvme-outdated"};
  std::optional<DemoEnclosures> own_enclosures_{std::in_place, clock_, scenarios_, 0};
  DemoRefusedAccess own_access_;
  std::unique_ptr<DeviceHelperConnection> connection_;
  std::optional<HelperTransport> transport_;
  std::optional<HelperDiscoveryOs> os_;
  std::optional<HelperPassThroughAccess> access_;
  std::optional<WindowSession> session_;
  std::optional<DeviceHelperNotice> notice_;
  // Declared last, so it is destroyed first and stops polling before the window and notice go
  // away.
  BoxCloser closer_;
};

// A declined helper must not close the window. The status names the device and the missing read
// and write access, and exactly one box carries DeviceHelperFailureText for that failure.
TEST_F(DeviceHelperNoticeTest, ADeclinedRequestIsShownAndTheWindowNamesTheMissingRight) {
  DeviceHelperFailure declined;
  declined.kind = DeviceHelperFailure::Kind::kDeclined;
  Open(std::make_unique<DeviceHelperConnection>(declined));
  EXPECT_TRUE(session_->window().isVisible());
  EXPECT_THAT(Status(), HasSubstr("Cannot send commands to the device sim:usbstor#1: this "
                                  "program lacks read and write access"));
  // The box appears only once the event loop runs, hence the wait rather than an immediate check.
  ASSERT_TRUE(WaitFor([&] { return !closer_.boxes.empty(); }));
  EXPECT_THAT(closer_.boxes, ElementsAre(std::string(kDeviceHelperCaption) + ": " +
                                         DeviceHelperFailureText(declined)));
  EXPECT_TRUE(session_->window().isVisible());
}

TEST_F(DeviceHelperNoticeTest, AWindowThatNeedsNoHelperTellsNothing) {
  // A default DeviceHelperFailure stands for a window that needs no helper. The 100 ms wait gives
  // the closer about ten polls to catch any box.
  Open(std::make_unique<DeviceHelperConnection>(DeviceHelperFailure{}));
  QTest::qWait(100);
  EXPECT_THAT(closer_.boxes, IsEmpty());
}

// The helper runs in-process: a DeviceHelperServer over its own demo enclosures, reached through a
// scripted channel.
TEST_F(DeviceHelperNoticeTest, AHelperLostDuringAnUpdateIsShownAfterUpdateFail) {
  ImmediateClock helper_clock;
  DemoEnclosures helper_enclosures(helper_clock, scenarios_, 0);
  testing::FakePassThroughAccess helper_access;
  DeviceHelperServer server(helper_enclosures.transport(), helper_enclosures.os(), helper_access,
                            [](std::string_view) {});
  // The script is shared with the channel, so fields set later in the test change how the channel
  // behaves from then on.
  auto script = std::make_shared<testing::HelperScript>();
  script->server = &server;
  Open(std::make_unique<DeviceHelperConnection>(
      std::make_unique<testing::ScriptedHelperChannel>(script)));
  // Before the click, the helper works normally: the window offers the update and no box opens.
  ASSERT_EQ(Status(), kNvmeUpdateOfferText);
  QTest::qWait(50);
  EXPECT_THAT(closer_.boxes, IsEmpty());

  // These settings take effect for the update started next. The 9 reappears as "(signal 9)" in the
  // expected box text.
  script->answers = 60;
  script->end = {true, false, 9};
  // Clicking the status label starts the offered update.
  QTest::mouseClick(session_->window().status_label(), Qt::LeftButton);
  // Both the failed-update status and the box are awaited, since the box may open after the status
  // changes.
  ASSERT_TRUE(WaitFor([&] { return Status() == kUpdateFailText && !closer_.boxes.empty(); }));
  EXPECT_THAT(closer_.boxes, Contains(std::string(kDeviceHelperCaption) + ": " +
                                      std::string(kDeviceHelperEndedIntro) + " (signal 9)." +
                                      std::string(kDeviceHelperOwnRightsText)));
  EXPECT_TRUE(session_->window().isVisible());
}

}  // namespace
}  // namespace corvane::device_helper_notice_test
