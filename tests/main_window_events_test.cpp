/*
 * Checks MainWindowEvents driven over MainWindowFlow with simulated bridges: the order of start-up
 * calls, the pace of the busy animation, the quiet period before a rescan, each visible state, the
 * rule that one scan or update runs at a time, and closing. The fixture routes every control pump
 * to OnPump. OnPump records each visible state, timestamps scan starts, and runs the test's
 * injected callbacks. Through those callbacks, tests deliver notices, clicks, closes and elapsed
 * time from inside a running operation. The update routine given to the flow pumps twice and
 * records the table's slot 0 afterwards, so a scan that ran mid-update would show up there.
 */
#include "app/main_window_events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/busy_animation.h"
#include "app/window_texts.h"
#include "case_name.h"
#include "fake_discovery_os.h"
#include "fake_window_controls.h"
#include "fake_window_shell.h"
#include "sim/simulated_bridge.h"
#include "sim/simulated_firmware.h"
#include "sim/simulated_transport.h"

namespace corvane::main_window_events_test {
namespace {

using sim::BridgeState;
using ::testing::ElementsAre;
using testing::FakeDiscoveryOs;
using testing::FakeWindowControls;
using testing::FakeWindowShell;
using ::testing::IsEmpty;
using testing::VisibleState;

using sim::Ktb704State;
using sim::Ktb716State;

// The whole window without a toolkit: the flow and its event rules over simulated bridges, with a
// fake clock that moves only when a test lets time pass. Every pump of the flow writes down what
// the window shows and may deliver events (`during_pump`), as a real message loop would.
class MainWindowEventsTest : public ::testing::Test {
 protected:
  // Every PumpMessages in a scan or an update reaches OnPump through this hook, and the shell gets
  // the events object so that it can deliver what it raises to it.
  MainWindowEventsTest() {
    shell_.events = &events_;
    controls_.on_pump = [this] { OnPump(); };
  }

  // The path has to be known both to discovery, so a scan lists it, and to the transport, so its
  // bridge answers.
  sim::SimulatedBridge& Attach(BridgeState state, std::string path = "sim:usbstor#1") {
    os_.interfaces.push_back({WalkStep::kInterface, path});
    return transport_.Attach(path, std::move(state));
  }
  // Pulls every enclosure out: its bridge stops answering and discovery no longer lists it.
  void UnplugAll() {
    // Both sides of Attach are undone, so the next scan neither lists the enclosure nor reaches
    // it.
    for (const std::string& path : transport_.paths()) transport_.Find(path)->Unplug();
    os_.interfaces.clear();
  }

  void OnPump() {
    // A pump inside another pump's events is an operation started inside another's pumping.
    if (pump_depth_ > 0) ++nested_pumps_;
    pumped_.push_back(controls_.Visible());
    // A scan is recognised by the "Looking" status at a pump and stamped with the shell's clock;
    // ScanCount counts these stamps.
    if (controls_.Visible().status_text == kLookingForAdaptorText) scan_starts_.push_back(Now());
    ++pump_depth_;
    if (during_pump_) during_pump_();
    // UpdateBusy is nonzero only while the flow runs an update, so during_update_pump_ fires at
    // update pumps and never at scan pumps.
    if (flow_.UpdateBusy != 0 && during_update_pump_) during_update_pump_();
    --pump_depth_;
  }

  std::uint64_t Now() const { return shell_.now_ms; }
  int ScanCount() const { return static_cast<int>(scan_starts_.size()); }

  // The first state the window showed at a pump with this status text.
  VisibleState PumpedWith(std::string_view status) const {
    // When no pump showed the text, this returns an empty VisibleState, so the comparison fails
    // with a visible mismatch instead of reading past the end.
    const auto found = std::find_if(pumped_.begin(), pumped_.end(),
                                    [&](const VisibleState& s) { return s.status_text == status; });
    return found == pumped_.end() ? VisibleState{} : *found;
  }

  ImmediateClock clock_;
  sim::SimulatedTransport transport_{clock_};
  FakeDiscoveryOs os_;
  FakeWindowControls controls_;
  // The shell writes into the same call list as the controls, so timer, notice-registration, show
  // and destroy calls can be ordered against control calls.
  FakeWindowShell shell_{controls_.calls};
  // Chooses whether the update routine returns CompletedUpdate or RefusedAt(UpdateStep::kPiece).
  bool update_result_ = true;
  // The paths the update ran for, and DeviceTable slot 0 when each update's pumping had ended.
  std::vector<std::string> update_paths_;
  std::vector<std::string> table_after_update_pumps_;
  // The update routine pumps at 0 % and at 50 %, giving the injected callbacks two chances to act
  // inside an update.
  MainWindowFlow flow_{controls_, transport_, os_, clock_,
                       [this](UpdateProgress& progress, const Device& device, std::uint16_t, Clock&,
                              const ConfigurationBlockChoices&) {
                         update_paths_.push_back(device.path);
                         progress.SetProgressPosition(0);
                         progress.PumpMessages();
                         progress.SetProgressPosition(50);
                         progress.PumpMessages();
                         // Recorded after both pumps, so a scan that rewrote the table during the
                         // update would change this entry.
                         table_after_update_pumps_.push_back(flow_.DeviceTable[0].Path);
                         progress.SetProgressPosition(100);
                         return update_result_ ? CompletedUpdate() : RefusedAt(UpdateStep::kPiece);
                       }};
  // Declared after flow_, controls_ and shell_ so that the references it takes are to members
  // already constructed.
  MainWindowEvents events_{flow_, controls_, shell_};

  std::function<void()> during_pump_;
  std::function<void()> during_update_pump_;
  std::vector<VisibleState> pumped_;
  std::vector<std::uint64_t> scan_starts_;
  int pump_depth_ = 0;
  int nested_pumps_ = 0;
};

// Returns -1 when the call is absent, so any EXPECT_LT chain that includes a missing later call
// fails.
std::ptrdiff_t IndexOf(const std::vector<std::string>& calls, std::string_view call) {
  const auto found = std::find(calls.begin(), calls.end(), call);
  return found == calls.end() ? -1 : found - calls.begin();
}

// ---- Start-up and the busy animation ----

TEST_F(MainWindowEventsTest, StartScansBeforeItRegistersSetsTheCaptionAndShowsTheWindow) {
  Attach(Ktb716State({0, 2, 0, 8}));
  events_.Start();

  const std::vector<std::string>& calls = controls_.calls;
  // The title comes first, before the animation, the scan or any registration.
  EXPECT_EQ(IndexOf(calls, "title: CORVANE Update Tool"), 0);
  const auto first_frame = IndexOf(calls, "animation: LOADING2");
  const auto animation_timer = IndexOf(calls, "set timer 102 500");
  const auto scan = IndexOf(calls, "status: Looking for Corvane adaptor");
  const auto outcome = IndexOf(calls, "status: " + std::string(kNvmeUpdateOfferText));
  const auto registered = IndexOf(calls, "register notices");
  const auto caption = IndexOf(calls, "caption: Corvane Update Tool");
  const auto shown = IndexOf(calls, "show window");
  // With the first frame present, each EXPECT_LT below also catches a missing later call, because
  // its -1 index breaks the chain.
  ASSERT_GE(first_frame, 0);
  EXPECT_LT(first_frame, animation_timer);
  EXPECT_LT(animation_timer, scan);
  EXPECT_LT(scan, outcome);
  EXPECT_LT(outcome, registered);
  EXPECT_LT(registered, caption);
  EXPECT_LT(caption, shown);
  // Showing the window is the last call, so the user never sees it before the scan's outcome.
  EXPECT_EQ(shown, static_cast<std::ptrdiff_t>(calls.size()) - 1);
  // The window opens on the scan's result.
  EXPECT_EQ(controls_.Visible().status_text, kNvmeUpdateOfferText);
}

TEST_F(MainWindowEventsTest, WithNoDeviceTheWindowOpensOnCrossAndNoSupportedDevice) {
  events_.Start();
  EXPECT_TRUE(shell_.window_shown);
  // With nothing attached, the first scan leaves the cross and the no-device text.
  EXPECT_EQ(controls_.Visible(), (VisibleState{"CROSS", std::string(kNoSupportedDeviceText)}));
}

TEST_F(MainWindowEventsTest, TheAnimationStartsWithLoading2AndTurnsEvery500Ms) {
  events_.Start();
  // One millisecond short of the 500 ms period, only the first frame has been drawn.
  shell_.Advance(499);
  EXPECT_THAT(controls_.AnimationFrames(), ElementsAre("LOADING2"));
  shell_.Advance(1);
  // At 1500 ms in all, the timer has turned three times: LOADING3 at 500, LOADING1 at 1000 and
  // LOADING2 at 1500.
  shell_.Advance(1000);
  EXPECT_THAT(controls_.AnimationFrames(),
              ElementsAre("LOADING2", "LOADING3", "LOADING1", "LOADING2"));
}

TEST(BusyAnimationTest, CyclesFromLoading2ThroughLoading3AndLoading1) {
  BusyAnimation animation;
  std::vector<Picture> frames;
  // Seven frames show the three-frame cycle twice and the start of a third.
  for (int i = 0; i < 7; ++i) frames.push_back(animation.NextFrame());
  EXPECT_THAT(frames, ElementsAre(Picture::kLoading2, Picture::kLoading3, Picture::kLoading1,
                                  Picture::kLoading2, Picture::kLoading3, Picture::kLoading1,
                                  Picture::kLoading2));
}

// ---- The quiet period ----

struct Notice {
  // Offset from the test's start, not an absolute time.
  std::uint64_t at_ms;
  // Passed as-is to WMDeviceChange.
  std::uintptr_t code;
};

struct QuietPeriodCase {
  const char* name;
  std::vector<Notice> notices;
  // Expected scan starts, measured from the same start as the notices.
  std::vector<std::uint64_t> scans_at_ms;
};

void PrintTo(const QuietPeriodCase& c, std::ostream* os) { *os << c.name; }

class QuietPeriodTest : public MainWindowEventsTest,
                        public ::testing::WithParamInterface<QuietPeriodCase> {};

TEST_P(QuietPeriodTest, ScansOnce500MsAfterTheLastAdmittedNotice) {
  const QuietPeriodCase& c = GetParam();
  Attach(Ktb704State({0, 2, 1, 4}));
  events_.Start();
  // Drops the start-up scan, so only scans caused by the notices are counted.
  scan_starts_.clear();
  const std::uint64_t start = Now();
  for (const Notice& notice : c.notices) {
    // Moves the clock to the notice's offset from the start; for notices at 0 and 100 it advances
    // 0 and then 100.
    shell_.Advance(start + notice.at_ms - Now());
    events_.WMDeviceChange(notice.code);
  }
  // Runs on to 5000 ms after the start, so any rescan still due has fired before the checks.
  shell_.Advance(start + 5000 - Now());

  std::vector<std::uint64_t> scans_at;
  for (const std::uint64_t at : scan_starts_) scans_at.push_back(at - start);
  EXPECT_EQ(scans_at, c.scans_at_ms);
  // Once the rescan has run, no timer for it remains armed.
  EXPECT_FALSE(shell_.Armed(kRescanTimer));
}

// Each admitted notice restarts the 500 ms wait: five notices ending at 400 give one scan at 900,
// and a gap of 2000 gives two scans. An arrival alone arms nothing, while its node change at 10
// gives a scan at 510. The last case's code starts no scan.
INSTANTIATE_TEST_SUITE_P(
    Notices, QuietPeriodTest,
    ::testing::Values(QuietPeriodCase{"OneNodeChange", {{0, kDeviceNodesChanged}}, {500}},
                      QuietPeriodCase{"OneRemoval", {{0, kDeviceRemoveComplete}}, {500}},
                      QuietPeriodCase{"FiveNoticesA100MsApart",
                                      {{0, kDeviceNodesChanged},
                                       {100, kDeviceRemoveComplete},
                                       {200, kDeviceNodesChanged},
                                       {300, kDeviceNodesChanged},
                                       {400, kDeviceNodesChanged}},
                                      {900}},
                      QuietPeriodCase{"TwoBurstsTwoScans",
                                      {{0, kDeviceNodesChanged}, {2000, kDeviceNodesChanged}},
                                      {500, 2500}},
                      // Arrivals are seen through the node change that comes with them.
                      QuietPeriodCase{"AnArrivalAlone", {{0, kDeviceArrival}}, {}},
                      QuietPeriodCase{"AnArrivalWithItsNodeChange",
                                      {{0, kDeviceArrival}, {10, kDeviceNodesChanged}},
                                      {510}},
                      QuietPeriodCase{"AQueryRemove", {{0, 0x8001}}, {}}),
    CaseName);

TEST_F(MainWindowEventsTest, AnotherTimerStartsNoScan) {
  events_.Start();
  scan_starts_.clear();
  // A timer id other than the rescan timer's does not start a scan.
  events_.WMTimer(7);
  EXPECT_EQ(ScanCount(), 0);
}

// ---- Visible states ----

// The enclosures of a case, each made when its test runs: a table of simulated bridges, a megabyte
// of flash each, would otherwise be built and copied in every process of the test program.
BridgeState OutdatedNvme() { return Ktb716State({0, 2, 0, 8}); }
BridgeState CurrentNvme() { return sim::WithOwnConfigurationBlock(Ktb716State({0, 2, 1, 2})); }
BridgeState OutdatedSata() { return Ktb704State({0, 2, 1, 3}); }
BridgeState CurrentSata() { return Ktb704State({0, 2, 1, 4}); }

struct VisibleStateCase {
  const char* name;
  std::vector<BridgeState (*)()> enclosures;
  bool click = false;
  bool update_result = true;
  // The state at the first pump that shows this status text; "" for the state at rest.
  std::string_view pumped_with;
  VisibleState expected;
};

void PrintTo(const VisibleStateCase& c, std::ostream* os) { *os << c.name; }

class VisibleStateTest : public MainWindowEventsTest,
                         public ::testing::WithParamInterface<VisibleStateCase> {};

TEST_P(VisibleStateTest, ShowsTheStateAndTheNextScanLeavesIt) {
  const VisibleStateCase& c = GetParam();
  // Enclosures get paths numbered from 1, so a second one is sim:usbstor#2.
  for (std::size_t i = 0; i < c.enclosures.size(); ++i) {
    Attach(c.enclosures[i](), "sim:usbstor#" + std::to_string(i + 1));
  }
  update_result_ = c.update_result;
  events_.Start();
  if (c.click) events_.StatusTextClicked();

  // An empty pumped_with compares the state at rest after Start and the optional click; otherwise
  // it compares the first pump that showed that text.
  EXPECT_EQ(c.pumped_with.empty() ? controls_.Visible() : PumpedWith(c.pumped_with), c.expected);

  // The next scan, after a device notice, leaves every state for "Looking".
  pumped_.clear();
  events_.WMDeviceChange(kDeviceNodesChanged);
  // One notice plus exactly the quiet period is enough to start a scan, whose first pump must show
  // "Looking" with both flags false.
  shell_.Advance(kRescanQuietPeriodMs);
  ASSERT_FALSE(pumped_.empty());
  EXPECT_EQ(pumped_.front(),
            (VisibleState{"animation", std::string(kLookingForAdaptorText), false, false}));
}

// Transient states are checked at the pump that shows them, since they never last until rest.
const VisibleState kLooking{"animation", std::string(kLookingForAdaptorText)};
const VisibleState kGettingModel{"animation", std::string(kGettingModelText)};
const VisibleState kChecking{"animation", std::string(kCheckingText)};

// Updating is taken at the pump showing kUpdatingText, where no picture is shown. UpdateFailed
// sets update_result to false, so the routine refuses, and the cross follows.
INSTANTIATE_TEST_SUITE_P(
    States, VisibleStateTest,
    ::testing::Values(
        VisibleStateCase{"Looking", {OutdatedNvme}, false, true, kLookingForAdaptorText, kLooking},
        VisibleStateCase{
            "GettingModel", {OutdatedNvme}, false, true, kGettingModelText, kGettingModel},
        VisibleStateCase{
            "NoDevice", {}, false, true, "", {"CROSS", std::string(kNoSupportedDeviceText)}},
        VisibleStateCase{"SeveralDevices",
                         {OutdatedNvme, OutdatedSata},
                         false,
                         true,
                         "",
                         {"CROSS", std::string(kSeveralDevicesText)}},
        VisibleStateCase{"Checking", {OutdatedNvme}, false, true, kCheckingText, kChecking},
        VisibleStateCase{
            "UpToDate", {CurrentSata}, false, true, "", {"GOOD", std::string(kUpToDateText)}},
        VisibleStateCase{"UpdateAvailableNvme",
                         {OutdatedNvme},
                         false,
                         true,
                         "",
                         {"UPDATE", std::string(kNvmeUpdateOfferText), true}},
        VisibleStateCase{"UpdateAvailableSata",
                         {OutdatedSata},
                         false,
                         true,
                         "",
                         {"UPDATE", std::string(kSataUpdateOfferText), true}},
        VisibleStateCase{"NoOutdatedDevice",
                         {CurrentNvme},
                         false,
                         true,
                         "",
                         {"CROSS", std::string(kNoOutdatedDeviceText)}},
        VisibleStateCase{"NotSupported",
                         {sim::Ktb704InLoaderMode},
                         false,
                         true,
                         "",
                         {"CROSS", std::string(kNoSupportedDeviceText)}},
        VisibleStateCase{"Updating",
                         {OutdatedNvme},
                         true,
                         true,
                         kUpdatingText,
                         {"", std::string(kUpdatingText), false, true}},
        VisibleStateCase{"UpdateComplete",
                         {OutdatedNvme},
                         true,
                         true,
                         "",
                         {"GOOD", std::string(kUpdateCompleteText)}},
        VisibleStateCase{"UpdateFailed",
                         {OutdatedSata},
                         true,
                         false,
                         "",
                         {"CROSS", std::string(kUpdateFailText)}}),
    CaseName);

// ---- One scan or update at a time ----

TEST_F(MainWindowEventsTest, ARescanDueInsideAScanRunsAtTheFirstExpiryAfterIt) {
  Attach(Ktb716State({0, 2, 0, 8}));
  // While the first scan pumps, a device comes and goes and the quiet period passes.
  during_pump_ = [this] {
    // Acts only during the first scan, so later pumps of the same scan do not repeat the notice.
    if (ScanCount() != 1) return;
    events_.WMDeviceChange(kDeviceNodesChanged);
    // 700 ms is past the quiet period while the scan is still pumping, yet the rescan must wait
    // and no scan may nest.
    shell_.Advance(700);
  };
  events_.Start();
  during_pump_ = nullptr;

  EXPECT_EQ(ScanCount(), 1);
  EXPECT_EQ(nested_pumps_, 0);
  // The rescan is left armed for after the scan instead of being dropped.
  EXPECT_TRUE(shell_.Armed(kRescanTimer));
  // At the next expiry, the deferred rescan runs once and disarms.
  shell_.Advance(kRescanQuietPeriodMs);
  EXPECT_EQ(ScanCount(), 2);
  EXPECT_EQ(nested_pumps_, 0);
  EXPECT_FALSE(shell_.Armed(kRescanTimer));
}

TEST_F(MainWindowEventsTest, NoticesDuringAnUpdateArmNothing) {
  Attach(Ktb716State({0, 2, 0, 8}));
  events_.Start();
  during_update_pump_ = [this] {
    events_.WMDeviceChange(kDeviceNodesChanged);
    events_.WMDeviceChange(kDeviceArrival);
    shell_.Advance(1000);
  };
  events_.StatusTextClicked();
  during_update_pump_ = nullptr;
  shell_.Advance(5000);

  ASSERT_EQ(update_paths_.size(), 1u);
  // Only the start-up scan ran; the notices and the 1000 ms during the update started none.
  EXPECT_EQ(ScanCount(), 1);
  // No timer with id 101 and 500 ms was set at any point.
  EXPECT_EQ(IndexOf(controls_.calls, "set timer 101 500"), -1);
  EXPECT_EQ(controls_.Visible().status_text, kUpdateCompleteText);
}

TEST_F(MainWindowEventsTest, ARescanArmedBeforeAnUpdateRunsAtTheFirstExpiryAfterIt) {
  Attach(Ktb716State({0, 2, 0, 8}));
  events_.Start();
  events_.WMDeviceChange(kDeviceNodesChanged);
  // The rescan is armed 100 ms before the update, and the 1000 ms that pass inside the update take
  // it past its due time.
  shell_.Advance(100);
  std::uint64_t update_ended = 0;
  during_update_pump_ = [this] { shell_.Advance(1000); };
  events_.StatusTextClicked();
  during_update_pump_ = nullptr;
  update_ended = Now();
  EXPECT_EQ(ScanCount(), 1);
  // Slot 0 still held the update's path after its pumps, so no scan replaced the table mid-update.
  EXPECT_EQ(table_after_update_pumps_, std::vector<std::string>{"sim:usbstor#1"});

  shell_.Advance(kRescanQuietPeriodMs);
  ASSERT_EQ(ScanCount(), 2);
  EXPECT_GT(scan_starts_[1], update_ended);
  // The deferred scan starts after the update ends and no later than one quiet period after it.
  EXPECT_LE(scan_starts_[1], update_ended + kRescanQuietPeriodMs);
  EXPECT_EQ(nested_pumps_, 0);
  shell_.Advance(5000);
  // No further scan follows, so the deferral did not repeat.
  EXPECT_EQ(ScanCount(), 2);
}

TEST_F(MainWindowEventsTest, ARemovalDuringAnUpdateRescansOnceRightAfterIt) {
  Attach(Ktb716State({0, 2, 0, 8}));
  events_.Start();
  // The enclosure is pulled while the flash procedure runs, and a rescan was armed before.
  events_.WMDeviceChange(kDeviceNodesChanged);
  // The update is refused here, as it would be with the enclosure pulled out.
  update_result_ = false;
  during_update_pump_ = [this] {
    // Unplugs from inside the update's pump, so the update still runs to its end over a bridge
    // that no longer answers.
    UnplugAll();
    events_.WMDeviceChange(kDeviceRemoveComplete);
    events_.WMDeviceChange(kDeviceNodesChanged);
    events_.WMDeviceChange(kDeviceRemoveComplete);
    shell_.Advance(1000);
  };
  events_.StatusTextClicked();
  during_update_pump_ = nullptr;

  // No scan ran while the update did, and none rewrote the table it takes its path from.
  EXPECT_EQ(table_after_update_pumps_, std::vector<std::string>{"sim:usbstor#1"});
  EXPECT_EQ(nested_pumps_, 0);
  // Exactly one scan, at once, that finds the enclosure gone.
  ASSERT_EQ(ScanCount(), 2);
  // No time passed after the update, so the single rescan started right at its end.
  EXPECT_EQ(scan_starts_[1], Now());
  EXPECT_EQ(controls_.Visible(), (VisibleState{"CROSS", std::string(kNoSupportedDeviceText)}));
  EXPECT_FALSE(shell_.Armed(kRescanTimer));
  shell_.Advance(5000);
  EXPECT_EQ(ScanCount(), 2);
}

// A click that reaches the status text while a scan or an update pumps: whatever comes with it or
// after it, the running operation keeps the window until it has ended.
struct NestedClickCase {
  const char* name;
  bool during_update;  // else during the first scan
  bool close_before;   // a close is asked before the click, else after it
};

void PrintTo(const NestedClickCase& c, std::ostream* os) { *os << c.name; }

class NestedClickTest : public MainWindowEventsTest,
                        public ::testing::WithParamInterface<NestedClickCase> {};

TEST_P(NestedClickTest, AClickInsideAnOperationRunsNothingAndKeepsTheWindowUntilItEnds) {
  const NestedClickCase& c = GetParam();
  Attach(Ktb716State({0, 2, 0, 8}));
  bool destroyed_inside = false;
  int clicks = 0;
  const auto click_and_close = [&] {
    // The counter makes the click and close happen once, although the operation pumps several
    // times.
    if (clicks++ > 0) return;
    if (c.close_before) events_.CloseRequested();
    events_.StatusTextClicked();
    if (!c.close_before) events_.CloseRequested();
  };
  // Latches whether the window was ever destroyed at a pump, since a later state alone would hide
  // an early destroy.
  const auto watch = [&] { destroyed_inside = destroyed_inside || shell_.window_destroyed; };
  if (c.during_update) {
    events_.Start();
    during_update_pump_ = [&] {
      click_and_close();
      watch();
    };
    events_.StatusTextClicked();
  } else {
    during_pump_ = [&] {
      click_and_close();
      watch();
    };
    events_.Start();
  }

  EXPECT_FALSE(destroyed_inside);
  EXPECT_EQ(nested_pumps_, 0);
  EXPECT_EQ(update_paths_.size(), c.during_update ? 1u : 0u);
  // The close waited for the operation's end and was carried out then.
  EXPECT_TRUE(shell_.window_destroyed);
  // After a scan, the offer is still shown because the nested click started no update.
  EXPECT_EQ(controls_.Visible().status_text,
            c.during_update ? std::string(kUpdateCompleteText) : std::string(kNvmeUpdateOfferText));
}

INSTANTIATE_TEST_SUITE_P(
    Operations, NestedClickTest,
    ::testing::Values(NestedClickCase{"ClickThenCloseDuringAnUpdate", true, false},
                      NestedClickCase{"CloseThenClickDuringAnUpdate", true, true},
                      NestedClickCase{"ClickThenCloseDuringAScan", false, false},
                      NestedClickCase{"CloseThenClickDuringAScan", false, true}),
    CaseName);

// ---- Closing ----

TEST_F(MainWindowEventsTest, ClosingStopsTimersAndNoticesBeforeTheWindowGoes) {
  events_.Start();
  events_.WMDeviceChange(kDeviceNodesChanged);
  // The notice leaves a rescan armed, so both timers must be killed; clearing the list leaves only
  // the close's calls.
  controls_.calls.clear();
  events_.CloseRequested();

  // Timers and notices are stopped before the window is destroyed, so nothing can reach a window
  // that is already gone.
  EXPECT_THAT(controls_.calls, ElementsAre("kill timer 102", "kill timer 101", "unregister notices",
                                           "destroy window"));
  // Nothing that arrives afterwards reaches the window.
  controls_.calls.clear();
  events_.WMTimer(kAnimationTimer);
  events_.WMTimer(kRescanTimer);
  events_.WMDeviceChange(kDeviceNodesChanged);
  events_.StatusTextClicked();
  // After the close, events from timers, notices and clicks make no calls at all.
  EXPECT_THAT(controls_.calls, IsEmpty());
}

TEST_F(MainWindowEventsTest, AClosingDuringAnUpdateWaitsForItsEnd) {
  Attach(Ktb716State({0, 2, 0, 8}));
  events_.Start();
  bool destroyed_during_update = false;
  during_update_pump_ = [this, &destroyed_during_update] {
    events_.CloseRequested();
    // Latches any destroy seen during the update's pumps.
    destroyed_during_update = destroyed_during_update || shell_.window_destroyed;
  };
  events_.StatusTextClicked();

  EXPECT_FALSE(destroyed_during_update);
  EXPECT_EQ(controls_.Visible().status_text, kUpdateCompleteText);
  EXPECT_TRUE(shell_.window_destroyed);
  // The close carried out after the update also stopped the animation and unregistered the
  // notices.
  EXPECT_FALSE(shell_.Armed(kAnimationTimer));
  EXPECT_FALSE(shell_.notices_registered);
}

}  // namespace
}  // namespace corvane::main_window_events_test
