/*
 * Runs the Qt window end to end over simulated enclosures on the offscreen platform, and checks
 * its layout and pictures on bare windows. The fixture's Open builds a WindowSession over
 * DemoEnclosures and records a snapshot of the status text and progress bar on every pump of the
 * flow. A polling timer reads and accepts each modal warning box. Tests then drive the window by
 * mouse, keyboard, accessibility actions, plug events and process signals, and check the status,
 * pictures, focus, history file and report. Open must run before any helper that reads window(),
 * and TearDown destroys the session before the enclosures it was built from.
 */
#include "app/qt/qt_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/qt/demo_enclosures.h"
#include "app/qt/window_session.h"
#include "app/stop_signals.h"
#include "app/update_failure_texts.h"
#include "app/update_history.h"
#include "app/window_texts.h"
#include "case_name.h"
#include "fake_pass_through_access.h"
#include "linux/program_run.h"
#include "update/flash_programming.h"

namespace corvane::qt_window_test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

// Converts to UTF-8 std::string so the label compares directly with the string and string_view
// text constants.
std::string TextOf(const QLabel* label) { return label->text().toStdString(); }

// Runs the event loop until `done` holds or `timeout_ms` has passed; true when it holds.
bool WaitFor(const std::function<bool()>& done, int timeout_ms = 3000) {
  // The condition is checked before any waiting, so a condition that already holds returns true
  // without running the loop.
  QElapsedTimer elapsed;
  elapsed.start();
  while (!done()) {
    if (elapsed.elapsed() > timeout_ms) return false;
    // qWait processes events, so timers, queued notices and animation steps run while polling; the
    // deadline is checked before each 10 ms wait, so the real wait can overrun by up to one step.
    QTest::qWait(10);
  }
  return true;
}

// What a screen reader reads for a widget.
std::string AccessibleName(QWidget* widget) {
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
  return accessible != nullptr ? accessible->text(QAccessible::Name).toStdString() : "<none>";
}

// The Qt window over simulated enclosures that answer at once, as the demo builds it, with a state
// folder of its own. Every pump of the flow writes down the status text and the progress bar.
class QtWindowTest : public testing::ProgramTest {
 protected:
  // One snapshot per pump: the status text, whether the bar was visible, and its value.
  struct Pumped {
    std::string status;
    bool progress_visible;
    int progress;
  };

  // `answer_delay_ms`: each request takes this long, on the real clock (0: answered at once).
  WindowSession& Open(std::vector<std::string> scenarios, PassThroughAccess* access = nullptr,
                      bool refuse_opens = false, std::uint32_t answer_delay_ms = 0) {
    // With a delay, the enclosures answer on the system clock so requests really take time and
    // events or signals can arrive mid-update; the session itself always gets clock_.
    if (answer_delay_ms > 0) {
      enclosures_.emplace(system_clock_, scenarios, answer_delay_ms);
    } else {
      enclosures_.emplace(clock_, scenarios, 0);
    }
    // With refuse_opens the session talks to refusing_ but still uses the enclosures' os and
    // monitor; state under dir_ / "state" is where tests later find the history and the report.
    session_.emplace(WindowDevices{
        refuse_opens ? static_cast<ScsiTransport&>(refusing_) : enclosures_->transport(),
        enclosures_->os(), clock_, access, [this] { return enclosures_->OpenMonitor(); },
        dir_ / "state", UpdateFirmwareWithCarriedImages});
    // Installed before Start, so the pumps of the first scan are recorded too; during_pump_ runs
    // after each snapshot is stored.
    session_->window().set_pump_observer([this] {
      const QtWindow& window = session_->window();
      pumped_.push_back({TextOf(window.status_label()), window.progress_bar()->isVisible(),
                         window.progress_bar()->value()});
      if (during_pump_) during_pump_();
    });
    // A warning box waits for a click: read it and close it, as a user would.
    box_closer_.setInterval(20);
    // A box shown with exec runs a nested event loop, so this timer still fires while it is open;
    // qobject_cast skips modal widgets that are not message boxes.
    QObject::connect(&box_closer_, &QTimer::timeout, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        boxes_.push_back(box->text().toStdString());
        box->accept();
      }
    });
    // Started before the session, so a box raised by the very first scan is also read and closed.
    box_closer_.start();
    session_->Start();
    return *session_;
  }

  QtWindow& window() { return session_->window(); }
  std::string Status() { return TextOf(window().status_label()); }
  // Requires the animation to be hidden as well, so a result still behind the busy animation does
  // not count.
  bool ResultShows(Picture picture) {
    return window().control(Control::kResultPicture)->isVisible() &&
           !window().control(Control::kAnimationPicture)->isVisible() &&
           window().picture(Image::kResult) == picture;
  }
  // Counts recorded pumps that show the scanning text; tests clear pumped_ before a step so only
  // that step's pumps count.
  int ScansSeen() const {
    int scans = 0;
    for (const Pumped& pump : pumped_) scans += pump.status == kLookingForAdaptorText;
    return scans;
  }
  // Tests check the outcome right after Click returns, so with answers at once the whole flow runs
  // inside the click's handling.
  void Click() {
    QTest::mouseClick(window().status_label(), Qt::LeftButton, Qt::NoModifier,
                      window().status_label()->rect().center());
  }

  // The session goes first because it was built from the enclosures' transport, os and monitor;
  // both are gone before the base class tears down.
  void TearDown() override {
    session_.reset();
    enclosures_.reset();
    ProgramTest::TearDown();
  }

  // Answers at once; the session always runs on it, and the enclosures too unless a delay is asked
  // for.
  ImmediateClock clock_;
  SystemClock system_clock_;
  // Used as the transport when a test asks that opens be refused.
  RefusingTransport refusing_;
  // Optional so Open can build the enclosures with the clock chosen per test.
  std::optional<DemoEnclosures> enclosures_;
  std::optional<WindowSession> session_;
  std::vector<Pumped> pumped_;
  // A hook a test sets to act in the middle of a flow, such as sending signals or closing the
  // window.
  std::function<void()> during_pump_;
  QTimer box_closer_;
  std::vector<std::string> boxes_;  // the text of every warning box, in order
};

TEST_F(QtWindowTest, OpensOnTheOfferAndAClickUpdatesWithTheProgressBarToUpdateComplete) {
  Open({"nvme-outdated"});
  ASSERT_TRUE(window().isVisible());
  EXPECT_EQ(window().windowTitle().toStdString(), kWindowCaption);
  EXPECT_EQ(QCoreApplication::applicationName().toStdString(), kApplicationTitle);
  EXPECT_EQ(Status(), kNvmeUpdateOfferText);
  EXPECT_TRUE(window().status_label()->isEnabled());
  EXPECT_TRUE(ResultShows(Picture::kUpdate));
  EXPECT_FALSE(window().progress_bar()->isVisible());

  std::vector<int> positions;
  QObject::connect(window().progress_bar(), &QProgressBar::valueChanged,
                   [&positions](int value) { positions.push_back(value); });
  // Drops the pumps of the opening scan, so the counts below cover only the update.
  pumped_.clear();
  Click();

  EXPECT_EQ(Status(), kUpdateCompleteText);
  EXPECT_TRUE(ResultShows(Picture::kGood));
  EXPECT_FALSE(window().status_label()->isEnabled());
  EXPECT_FALSE(window().progress_bar()->isVisible());
  // The bar moved from 0 to 100 through the pieces, never backwards, while "Updating" showed.
  ASSERT_GE(positions.size(), 10u);
  // Sorted means the bar never moved backwards between value changes.
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_EQ(positions.back(), 100);
  int pumps_with_bar = 0;
  for (const Pumped& pump : pumped_) {
    if (pump.progress_visible && pump.status == kUpdatingText) ++pumps_with_bar;
  }
  EXPECT_GE(pumps_with_bar, 10);
  // No pump showed the scanning text, so the update did not trigger a rescan.
  EXPECT_EQ(ScansSeen(), 0);  // no rescan of its own after the update

  // The label is disabled now: a second click starts nothing.
  pumped_.clear();
  Click();
  // An empty record proves the click ran no flow at all.
  EXPECT_TRUE(pumped_.empty());
  EXPECT_EQ(Status(), kUpdateCompleteText);
}

TEST_F(QtWindowTest, TheStatusTextReachesTheAccessibilityTree) {
  Open({"nvme-outdated"});
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(window().status_label());
  ASSERT_NE(accessible, nullptr);
  // The offer is read as a button, named by its text, that a screen reader can press.
  EXPECT_EQ(accessible->role(), QAccessible::Button);
  EXPECT_TRUE(accessible->state().focusable);
  EXPECT_EQ(AccessibleName(window().status_label()), kNvmeUpdateOfferText);
  ASSERT_NE(accessible->actionInterface(), nullptr);
  EXPECT_THAT(accessible->actionInterface()->actionNames(),
              ElementsAre(QAccessibleActionInterface::pressAction()));
  // The accessibility press runs the same update as a mouse click, checked by the complete text
  // just after.
  accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(Status(), kUpdateCompleteText);
  // Without an offer it is text again, and nothing to press.
  EXPECT_EQ(AccessibleName(window().status_label()), kUpdateCompleteText);
  // The same interface object now reports a different role, focus state and action list, because
  // the label no longer offers anything.
  EXPECT_EQ(accessible->role(), QAccessible::StaticText);
  EXPECT_FALSE(accessible->state().focusable);
  EXPECT_TRUE(accessible->actionInterface()->actionNames().isEmpty());
}

// ---- the offer by keyboard ----

struct KeyCase {
  const char* name;
  std::vector<std::string> scenarios;
  Qt::Key key;
  // True only for a single outdated device; the other cases check that the status does not change.
  bool offered;
};

class QtWindowKeyboardTest : public QtWindowTest, public ::testing::WithParamInterface<KeyCase> {
 protected:
  // Tab, as a user presses it, from wherever the focus is.
  void PressTab() {
    // keyClick needs a target; with nothing focused, the key goes to the window itself.
    QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget()
                                                             : static_cast<QWidget*>(&window());
    QTest::keyClick(target, Qt::Key_Tab);
  }
};

TEST_P(QtWindowKeyboardTest, TabThenEnterOrSpaceStartsTheUpdateOnlyWhileItIsOffered) {
  const KeyCase& c = GetParam();
  Open(c.scenarios);
  window().activateWindow();
  // Focus and Tab handling need an active window, so the test waits for activation first.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
  const std::string before = Status();

  PressTab();
  // Tab lands on the label only while it offers an update; otherwise it is no tab stop.
  EXPECT_EQ(QApplication::focusWidget() == window().status_label(), c.offered);
  QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget()
                                                           : static_cast<QWidget*>(&window());
  // The key goes to whatever has focus, so in the cases without an offer it never reaches the
  // label.
  QTest::keyClick(target, c.key);

  if (!c.offered) {
    EXPECT_EQ(Status(), before) << "nothing started";
    return;
  }
  EXPECT_EQ(Status(), kUpdateCompleteText);
  // The result offers nothing: the status text gives up the focus and is no tab stop.
  EXPECT_NE(QApplication::focusWidget(), window().status_label());
  // After the result the label drops out of the focus chain, so a second Tab cannot return to it.
  EXPECT_EQ(window().status_label()->focusPolicy(), Qt::NoFocus);
  PressTab();
  EXPECT_NE(QApplication::focusWidget(), window().status_label());
}

// Return, Space and keypad Enter each start an offered update; up to date, no device and several
// devices offer nothing. The last argument names each test instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Keys, QtWindowKeyboardTest,
    ::testing::Values(KeyCase{"EnterOnTheOffer", {"nvme-outdated"}, Qt::Key_Return, true},
                      KeyCase{"SpaceOnTheOffer", {"sata-outdated"}, Qt::Key_Space, true},
                      KeyCase{"KeypadEnterOnTheOffer", {"nvme-outdated"}, Qt::Key_Enter, true},
                      KeyCase{"EnterWhenUpToDate", {"sata-current"}, Qt::Key_Return, false},
                      KeyCase{"EnterWithoutADevice", {}, Qt::Key_Return, false},
                      KeyCase{"SpaceWithSeveralDevices",
                              {"nvme-outdated", "sata-outdated"},
                              Qt::Key_Space,
                              false}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(QtWindowTest, TheOfferReachedByTabShowsAFocusFrameAndLooksAsBeforeOtherwise) {
  Open({"nvme-outdated"});
  window().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
  // Opened, the window looks as it always has, whichever control has the focus.
  const QImage as_opened = window().status_label()->grab().toImage();
  window().status_label()->clearFocus();
  EXPECT_EQ(window().status_label()->grab().toImage(), as_opened);

  // Only focus reached by Tab must change the label's look.
  QTest::keyClick(&window(), Qt::Key_Tab);
  ASSERT_TRUE(window().status_label()->hasFocus());
  const QImage focused = window().status_label()->grab().toImage();
  EXPECT_NE(focused, as_opened) << "the focus is visible";
  window().status_label()->clearFocus();
  // Clearing the focus must restore the image exactly, pixel for pixel.
  EXPECT_EQ(window().status_label()->grab().toImage(), as_opened) << "and leaves nothing behind";
}

struct OutcomeCase {
  const char* name;
  std::vector<std::string> scenarios;
  std::string_view status;
  Picture picture;
};

// Lets gtest print a failing case by its name instead of the struct's raw bytes.
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class QtWindowOutcomeTest : public QtWindowTest,
                            public ::testing::WithParamInterface<OutcomeCase> {};

// The outcomes without an offer: the result picture and text, and a click that does nothing.
TEST_P(QtWindowOutcomeTest, ShowsTheOutcomeAndAClickDoesNothing) {
  Open(GetParam().scenarios);
  EXPECT_EQ(Status(), GetParam().status);
  EXPECT_TRUE(ResultShows(GetParam().picture));
  // The label is disabled in every one of these outcomes, so the click below must do nothing.
  EXPECT_FALSE(window().status_label()->isEnabled());
  EXPECT_EQ(AccessibleName(window().status_label()), GetParam().status);

  pumped_.clear();
  Click();
  EXPECT_TRUE(pumped_.empty());
  EXPECT_EQ(Status(), GetParam().status);
}

// NoDevice and NotSupported share a text and picture; UpToDate is the only case with the good
// picture.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, QtWindowOutcomeTest,
    ::testing::Values(
        OutcomeCase{"NoDevice", {}, kNoSupportedDeviceText, Picture::kCross},
        OutcomeCase{"SeveralDevices",
                    {"nvme-outdated", "sata-outdated"},
                    kSeveralDevicesText,
                    Picture::kCross},
        OutcomeCase{"NotSupported", {"not-corvane"}, kNoSupportedDeviceText, Picture::kCross},
        OutcomeCase{"UpToDate", {"sata-current"}, kUpToDateText, Picture::kGood},
        OutcomeCase{"NoOutdatedDevice", {"nvme-current"}, kNoOutdatedDeviceText, Picture::kCross}),
    CaseName);

TEST_F(QtWindowTest, WithoutRightsTheWindowNamesTheDeviceAndTheRight) {
  testing::FakePassThroughAccess access;
  // The refused device and the missing right are joined by the window into the single sentence
  // expected below.
  access.refused = {"sim:usbstor#1"};
  access.missing = "read and write access to /dev/sg2 (owner root, group disk, mode 0660)";
  // Opens fail at the transport, so the scan meets a refusal instead of finding the device.
  Open({"nvme-outdated"}, &access, /*refuse_opens=*/true);

  const std::string expected =
      "Cannot send commands to the device sim:usbstor#1: this program lacks read and write "
      "access to /dev/sg2 (owner root, group disk, mode 0660).";
  EXPECT_EQ(Status(), expected);
  EXPECT_EQ(AccessibleName(window().status_label()), expected);
  EXPECT_TRUE(ResultShows(Picture::kCross));
  EXPECT_FALSE(window().status_label()->isEnabled());
  // Not once did the window say that it found no supported device.
  for (const Pumped& pump : pumped_) EXPECT_NE(pump.status, kNoSupportedDeviceText);
}

TEST_F(QtWindowTest, AFailedUpdateShowsCrossAndUpdateFail) {
  Open({"nvme-refuse-piece"});
  Click();
  EXPECT_EQ(Status(), kUpdateFailText);
  EXPECT_TRUE(ResultShows(Picture::kCross));
  EXPECT_FALSE(window().progress_bar()->isVisible());
  // The box after the result says where it stopped, what was written and what to do now.
  ASSERT_EQ(boxes_.size(), 1u);
  // The scenario refuses every piece from the 21st on: the second attempt stops at the first.
  EXPECT_THAT(boxes_[0], ::testing::HasSubstr("piece 1 of 65 in the second of two attempts"));
  EXPECT_THAT(boxes_[0], ::testing::HasSubstr(std::string(kPartlyWrittenText)));
  EXPECT_THAT(boxes_[0], ::testing::HasSubstr(std::string(kRunAgainNowWindow)));
  // Then the report that the window has just written, and who takes it.
  const std::regex named(
      "A report for Corvane support was written to (\\S+report-\\S+\\.jsonl\\.gz)\\. "
      "It stays on this computer until you send it\\. Technical Support: "
      "555-0142, corvane\\.example/ticket\\.$");
  std::smatch report;
  ASSERT_TRUE(std::regex_search(boxes_[0], report, named)) << boxes_[0];
  EXPECT_EQ(std::filesystem::path(report[1].str()).parent_path(), dir_ / "state");
  EXPECT_TRUE(std::filesystem::is_regular_file(report[1].str()));
  // The update is in the history beside it.
  std::vector<std::string> warnings;
  // Entries collects any warnings into the vector; one entry is expected, stopped at the piece
  // step.
  const auto entries = FileUpdateHistory(dir_ / "state").Entries(warnings);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["result"]["step"], "piece");
}

TEST_F(QtWindowTest, ACompleteUpdateSaysNothingMoreButIsInTheHistory) {
  Open({"nvme-outdated"});
  Click();
  EXPECT_EQ(Status(), kUpdateCompleteText);
  EXPECT_TRUE(boxes_.empty());
  std::vector<std::string> warnings;
  const auto entries = FileUpdateHistory(dir_ / "state").Entries(warnings);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["result"]["outcome"], "complete");
  // A complete update writes no report file, only the history entry.
  for (const auto& file : std::filesystem::directory_iterator(dir_ / "state")) {
    EXPECT_FALSE(file.path().filename().string().starts_with("report-")) << file.path();
  }
}

// ---- Layout and pictures ----

TEST(QtWindowLayoutTest, EveryControlHasItsPlaceFontAndVisibilityAtTheLayoutsScale) {
  // Every layout value is scaled alike at both scales, including the window's own client size.
  for (const double scale : {1.0, 0.7}) {
    // A bare window built without a session, so nothing scans or updates.
    QtWindow window(scale, nullptr);
    EXPECT_EQ(window.size(), QSize(Scaled(kClientWidth, scale), Scaled(kClientHeight, scale)));
    // Equal minimum and maximum sizes fix the window size; the maximize button is removed as well.
    EXPECT_EQ(window.minimumSize(), window.maximumSize());  // no resizing
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
    for (const ControlLayout& entry : kWindowLayout) {
      SCOPED_TRACE(static_cast<int>(entry.control));
      const QWidget* control = window.control(entry.control);
      EXPECT_EQ(control->geometry(),
                QRect(Scaled(entry.left, scale), Scaled(entry.top, scale),
                      Scaled(entry.width, scale), Scaled(entry.height, scale)));
      EXPECT_EQ(control->font().pixelSize(), Scaled(entry.font.pixel_height, scale));
      EXPECT_EQ(control->font().bold(), entry.font.bold);
      EXPECT_EQ(control->isHidden(), !entry.shown_at_start);
      EXPECT_EQ(control->palette().color(QPalette::WindowText), ColorFor(entry.color));
      // Only labels whose layout entry has a text are compared; other controls and empty texts are
      // skipped.
      if (const auto* label = qobject_cast<const QLabel*>(control); label && !entry.text.empty()) {
        EXPECT_EQ(TextOf(label), entry.text);
      }
    }
  }
}

TEST(QtWindowLayoutTest, TheStatusTextIsCentredBothWaysWrapsAndKeepsItsColourWhenDisabled) {
  QtWindow window(1.0, nullptr);
  const QLabel* status = window.status_label();
  EXPECT_EQ(status->alignment(), Qt::AlignCenter);
  EXPECT_TRUE(status->wordWrap());
  EXPECT_EQ(status->cursor().shape(), Qt::PointingHandCursor);
  // A new window starts disabled, before any offer exists.
  EXPECT_FALSE(status->isEnabled());
  // The disabled text colour is set to the menu highlight, so a disabled label does not turn grey.
  EXPECT_EQ(status->palette().color(QPalette::Disabled, QPalette::WindowText),
            ColorFor(ColorRole::kMenuHighlight));
  EXPECT_EQ(window.palette().color(QPalette::Window), QColor(255, 255, 255));
}

TEST(QtWindowLayoutTest, AStatusTextTooLongForTheLabelShrinksToFitAndTheNextKeepsTheFont) {
  QtWindow window(1.0, nullptr);
  QLabel* status = window.status_label();
  const std::string long_text =
      "Cannot send commands to the device usbstor:/dev/sdb: this program lacks the "
      "CAP_SYS_RAWIO capability, without which the kernel refuses the bridge's vendor commands "
      "on the block node /dev/sdb. The same holds for 2 more devices.";
  window.SetStatusText(long_text);
  // 21 is the pixel size the ordinary texts keep, as the loop below checks; this long text must
  // come out smaller.
  EXPECT_LT(status->font().pixelSize(), 21);
  // Measured with the label's own alignment and word wrap, the text must fit within the label both
  // ways.
  const QRect needed =
      QFontMetrics(status->font())
          .boundingRect(status->rect(), Qt::AlignCenter | Qt::TextWordWrap, status->text());
  EXPECT_LE(needed.height(), status->height());
  EXPECT_LE(needed.width(), status->width());

  // Each following text is set at the full size again, so a shrink does not carry over to the next
  // text.
  for (const std::string_view text :
       {kNvmeUpdateOfferText, kSataUpdateOfferText, kSeveralDevicesText, kNoSupportedDeviceText}) {
    window.SetStatusText(text);
    EXPECT_EQ(status->font().pixelSize(), 21) << text;
  }
}

TEST(QtWindowLayoutTest, TheHiddenControlsCarryTheirTexts) {
  QtWindow window(1.0, nullptr);
  EXPECT_EQ(static_cast<QComboBox*>(window.control(Control::kDeviceList))->placeholderText(),
            QString::fromUtf8(kDeviceListInitialText.data(),
                              static_cast<qsizetype>(kDeviceListInitialText.size())));
  // Hidden buttons still carry their captions.
  EXPECT_EQ(static_cast<QPushButton*>(window.control(Control::kUpdateButton))->text(), "Update");
  EXPECT_EQ(static_cast<QPushButton*>(window.control(Control::kExitButton))->text(), "Exit");
  const QProgressBar* bar = window.progress_bar();
  EXPECT_EQ(bar->minimum(), 0);
  // The bar runs 0 to 100, matching the final value checked in the update test.
  EXPECT_EQ(bar->maximum(), 100);
}

TEST_F(QtWindowTest, TheWindowFitsTheScreensWorkAreaWithItsFrame) {
  // The offscreen screen is 800 x 600: the whole layout shrinks alike.
  Open({});
  const QRect work_area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LT(window().scale(), 1.0);
  // 16 and 48 leave room for the window frame beside and above the client area.
  EXPECT_LE(window().width() + 16, work_area.width());
  EXPECT_LE(window().height() + 48, work_area.height());
  EXPECT_TRUE(work_area.contains(window().geometry()));
}

TEST(QtWindowLayoutTest, EveryPictureIsLoadedStretchedToItsControl) {
  QtWindow window(0.7, nullptr);
  const std::pair<Image, Control> views[] = {{Image::kBackground, Control::kBackgroundPicture},
                                             {Image::kAnimation, Control::kAnimationPicture},
                                             {Image::kResult, Control::kResultPicture}};
  // Every carried picture goes into each of the three views at scale 0.7.
  for (const Picture picture : kCarriedPictures) {
    for (const auto& [image, control] : views) {
      window.LoadPicture(image, picture);
      const QPixmap pixmap = static_cast<QLabel*>(window.control(control))->pixmap();
      ASSERT_FALSE(pixmap.isNull()) << PictureName(picture);
      // The pixmap's device-independent size equals the control's, so each picture is stretched to
      // its control.
      EXPECT_EQ(pixmap.deviceIndependentSize().toSize(), window.control(control)->size());
      EXPECT_EQ(window.picture(image), picture);
    }
  }
  // kNone clears the result view to an empty pixmap.
  window.LoadPicture(Image::kResult, Picture::kNone);
  EXPECT_TRUE(static_cast<QLabel*>(window.control(Control::kResultPicture))->pixmap().isNull());
}

TEST_F(QtWindowTest, TheBusyAnimationStartsWithLoading2AndMovesEveryHalfSecond) {
  Open({});
  // With no device the window stays busy; it starts on kLoading2, and reaching kLoading3 then
  // kLoading1 shows the frames step in that order and wrap around.
  EXPECT_EQ(window().picture(Image::kAnimation), Picture::kLoading2);
  ASSERT_TRUE(
      WaitFor([this] { return window().picture(Image::kAnimation) == Picture::kLoading3; }, 1500));
  ASSERT_TRUE(
      WaitFor([this] { return window().picture(Image::kAnimation) == Picture::kLoading1; }, 1500));
}

// ---- Device notices and closing ----

TEST_F(QtWindowTest, UnpluggingAndPluggingInRescanAndShowTheNewFirmware) {
  Open({"nvme-outdated"});
  Click();
  ASSERT_EQ(Status(), kUpdateCompleteText);
  // Notices must be registered after the update, or the plug events below would reach nothing.
  ASSERT_TRUE(window().notices_registered());

  pumped_.clear();
  // Index 0 is the only enclosure opened here.
  enclosures_->SetPluggedIn(0, false);
  ASSERT_TRUE(WaitFor([this] { return Status() == kNoSupportedDeviceText; }));
  enclosures_->SetPluggedIn(0, true);
  ASSERT_TRUE(WaitFor([this] { return Status() == kNoOutdatedDeviceText; }));
  // Each burst of events (four for the unplugging, five for the plugging in) gave one scan.
  EXPECT_EQ(ScansSeen(), 2);
}

TEST_F(QtWindowTest, SignalsDuringAnUpdateAreHeldAndTheWindowClosesRightAfterItsResult) {
  // A real 5 ms per request makes the update last long enough for signals to land while it runs.
  Open({"nvme-outdated"}, nullptr, false, /*answer_delay_ms=*/5);
  bool sent = false;
  during_pump_ = [this, &sent] {
    // Sends only once, and only after the bar has reached at least 20 while the update shows.
    if (sent || Status() != kUpdatingText || window().progress_bar()->value() < 20) return;
    sent = true;
    // As a terminal's Ctrl+C and a plain kill send them: to the process.
    ::kill(::getpid(), SIGINT);
    ::kill(::getpid(), SIGTERM);
  };
  ::testing::internal::CaptureStderr();
  Click();
  const std::string notices = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(sent);
  EXPECT_EQ(Status(), kUpdateCompleteText);
  // The request to stop was recorded, yet the update still reached its result.
  EXPECT_TRUE(session_->stop_signals().stop_asked());
  EXPECT_THAT(notices, ::testing::HasSubstr("corvane-update" + std::string(kStopNoticeIntro)));
  EXPECT_FALSE(window().isVisible()) << "asked to end, the window closes after the result";
  // The enclosure is good: reconnected, it runs the new firmware.
  enclosures_->SetPluggedIn(0, false);
  enclosures_->SetPluggedIn(0, true);
  EXPECT_EQ(ReadFirmwareVersion(Device{enclosures_->transport(), enclosures_->path(0)}),
            (FirmwareVersion{0, 2, 1, 2}));
  struct sigaction action {};
  // With a null new action, sigaction only reads the current SIGINT handler.
  sigaction(SIGINT, nullptr, &action);
  EXPECT_EQ(action.sa_handler, SIG_DFL) << "let go once the update has its result";
}

TEST_F(QtWindowTest, AnEnclosurePulledDuringTheUpdateIsRescannedOnceTheUpdateHasEnded) {
  Open({"nvme-unplug"});
  // The scenario pulls the enclosure out halfway; the demo's enclosures announce it.
  during_pump_ = [this] { enclosures_->AnnounceChanges(); };
  pumped_.clear();
  Click();
  // The warning box after the result runs the event loop while it is open, so the rescan may come
  // before the click returns; it still comes after the result (below).
  ASSERT_TRUE(WaitFor([this] { return Status() == kNoSupportedDeviceText; }));
  // Exactly one rescan, once the update has ended.
  EXPECT_EQ(ScansSeen(), 1);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_THAT(boxes_[0], ::testing::HasSubstr(std::string(kKtb716GoneAdvice)));
  // The rescan came after the update had shown its result, never between its steps.
  const auto first_scan = std::find_if(pumped_.begin(), pumped_.end(), [](const Pumped& pump) {
    return pump.status == kLookingForAdaptorText;
  });
  EXPECT_THAT(std::vector<Pumped>(pumped_.begin(), first_scan),
              Contains(::testing::Field(&Pumped::status, std::string(kUpdateFailText))));
}

TEST_F(QtWindowTest, AKtb704PulledDuringItsDownloadIsToldThatItCannotStartAgain) {
  Open({"sata-unplug"});
  Click();
  ASSERT_EQ(Status(), kUpdateFailText);
  ASSERT_EQ(boxes_.size(), 1u);
  // The two advice texts must appear joined by one space, in this order.
  EXPECT_THAT(boxes_[0], ::testing::HasSubstr(std::string(kKtb704CutFatalAdvice) + " " +
                                              std::string(kKtb704RepairAdvice)));
}

TEST_F(QtWindowTest, TheCloseBoxClosesTheWindowButNotDuringAnUpdate) {
  Open({"nvme-outdated"});
  bool closed = false;
  bool visible_after_close = false;
  // Tries to close the window once, at the first pump that shows the update running.
  during_pump_ = [this, &closed, &visible_after_close] {
    if (Status() != kUpdatingText || closed) return;
    closed = true;
    window().close();
    // Read right after close: still visible, so the close was held back while the update ran.
    visible_after_close = window().isVisible();
  };
  Click();
  EXPECT_TRUE(visible_after_close);
  EXPECT_EQ(Status(), kUpdateCompleteText);  // the update ran to its end
  EXPECT_FALSE(window().isVisible());        // and then the window closed
  // Closing the window also unregisters its device notices.
  EXPECT_FALSE(window().notices_registered());
}

}  // namespace
}  // namespace corvane::qt_window_test
