// The Win32 window without a screen: its layout at the desktop's scale, its controls as the desktop
// sees them through their handles, and the desktop's messages reaching the window's event rules.

#include "app/win32/main_window_win32.h"

#include <commctrl.h>
#include <dbt.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/main_window_events.h"
#include "app/main_window_flow.h"
#include "app/win32/desktop_area_win32.h"
#include "app/win32/utf16_win32.h"
#include "app/window_layout.h"
#include "app/window_texts.h"
#include "case_name.h"
#include "device/clock.h"
#include "device/listed_paths_discovery_os.h"
#include "fake_discovery_os.h"
#include "sim/scenarios.h"
#include "sim/simulated_transport.h"
#include "update/flash_programming.h"

namespace corvane::win32::main_window_win32_test {
namespace {

std::unique_ptr<MainWindow> Build(const DesktopArea& desktop) {
  return MainWindow::Create(::GetModuleHandleW(nullptr), desktop);
}

DesktopArea Desktop(int dpi, RECT work_area) { return DesktopArea{dpi, work_area}; }

RECT Rect(HWND window) {
  RECT rect{};
  ::GetWindowRect(window, &rect);
  return rect;
}

// A control's place in its parent's client area.
RECT PlaceInParent(HWND control) {
  RECT rect = Rect(control);
  ::MapWindowPoints(nullptr, ::GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

std::string Text(HWND window) {
  wchar_t text[512] = {};
  const LRESULT length = ::SendMessageW(window, WM_GETTEXT, sizeof text / sizeof text[0],
                                        reinterpret_cast<LPARAM>(text));
  return Utf8(std::wstring_view(text, static_cast<std::size_t>(length)));
}

std::string ClassName(HWND window) {
  wchar_t name[64] = {};
  const int length = ::GetClassNameW(window, name, 64);
  return Utf8(std::wstring_view(name, static_cast<std::size_t>(length)));
}

LONG_PTR Style(HWND window) { return ::GetWindowLongPtrW(window, GWL_STYLE); }

struct DesktopCase {
  const char* name;
  int dpi;
  RECT work_area;
  // The layout's scale, where the window fits; 0: it must shrink to the work area.
  double scale;
};

void PrintTo(const DesktopCase& c, std::ostream* os) { *os << c.name; }

class MainWindowLayoutTest : public ::testing::TestWithParam<DesktopCase> {};

TEST_P(MainWindowLayoutTest, EveryControlSitsAtItsScaledPlaceInAWindowCentredInTheWorkArea) {
  const DesktopCase& c = GetParam();
  const std::unique_ptr<MainWindow> window = Build(Desktop(c.dpi, c.work_area));
  ASSERT_NE(window, nullptr);
  const double scale = window->scale();
  if (c.scale > 0) {
    EXPECT_DOUBLE_EQ(scale, c.scale);
  } else {
    EXPECT_LT(scale, c.dpi / 96.0);
  }

  RECT client{};
  ::GetClientRect(window->handle(), &client);
  EXPECT_EQ(client.right, Scaled(kClientWidth, scale));
  EXPECT_EQ(client.bottom, Scaled(kClientHeight, scale));

  // Inside the work area, and centred in it (to a pixel of rounding).
  const RECT outer = Rect(window->handle());
  EXPECT_GE(outer.left, c.work_area.left);
  EXPECT_GE(outer.top, c.work_area.top);
  EXPECT_LE(outer.right, c.work_area.right);
  EXPECT_LE(outer.bottom, c.work_area.bottom);
  EXPECT_NEAR(outer.left - c.work_area.left, c.work_area.right - outer.right, 1);
  EXPECT_NEAR(outer.top - c.work_area.top, c.work_area.bottom - outer.bottom, 1);
  if (c.scale == 0) {
    // Shrunk just enough: the side that decides fills the work area.
    EXPECT_TRUE(outer.bottom - outer.top >= c.work_area.bottom - c.work_area.top - 1 ||
                outer.right - outer.left >= c.work_area.right - c.work_area.left - 1);
  }

  for (const ControlLayout& layout : kWindowLayout) {
    SCOPED_TRACE(static_cast<int>(layout.control));
    const RECT place = PlaceInParent(window->control(layout.control));
    EXPECT_EQ(place.left, Scaled(layout.left, scale));
    EXPECT_EQ(place.top, Scaled(layout.top, scale));
    EXPECT_EQ(place.right - place.left, Scaled(layout.width, scale));
    // A drop-down list takes the height of its font.
    if (layout.kind != ControlKind::kDropDownList) {
      EXPECT_EQ(place.bottom - place.top, Scaled(layout.height, scale));
    }
    LOGFONTW font{};
    ASSERT_NE(::GetObjectW(reinterpret_cast<HFONT>(
                               ::SendMessageW(window->control(layout.control), WM_GETFONT, 0, 0)),
                           sizeof font, &font),
              0);
    EXPECT_EQ(font.lfHeight, -Scaled(layout.font.pixel_height, scale));
    EXPECT_EQ(font.lfWeight, layout.font.bold ? FW_BOLD : FW_NORMAL);
    EXPECT_EQ(Utf8(font.lfFaceName), layout.font.family);
  }
}

// The test desktop is a 1024 x 768 screen, which no window outgrows: the cases that fit do so at
// a low dpi.
INSTANTIATE_TEST_SUITE_P(
    Desktops, MainWindowLayoutTest,
    ::testing::Values(DesktopCase{"HalfTheDpi", 48, RECT{0, 0, 1024, 768}, 0.5},
                      DesktopCase{"FiveEighthsOfTheDpi", 60, RECT{0, 0, 1024, 768}, 0.625},
                      // A laptop whose taskbar takes 40 pixels at the bottom.
                      DesktopCase{"SmallLaptopAt96Dpi", 96, RECT{0, 0, 1024, 728}, 0},
                      DesktopCase{"SmallLaptopAt120Dpi", 120, RECT{0, 0, 1024, 718}, 0},
                      // A taskbar on the left and one at the top.
                      DesktopCase{"OffsetWorkArea", 48, RECT{60, 30, 1024, 768}, 0.5}),
    CaseName);

TEST(MainWindowControlsTest, ControlsComeInCreationOrderWithTheirKindsAndTexts) {
  const std::unique_ptr<MainWindow> window = Build(PrimaryDesktopArea());
  ASSERT_NE(window, nullptr);
  const LONG_PTR frame = Style(window->handle());
  EXPECT_EQ(frame & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX),
            WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
  EXPECT_EQ(frame & (WS_MAXIMIZEBOX | WS_THICKFRAME), 0);

  // Above them all the offer button, hidden until the status text offers the update.
  HWND child = ::GetWindow(window->handle(), GW_CHILD);
  ASSERT_EQ(child, window->offer_button());
  EXPECT_EQ(::GetDlgCtrlID(child), kOfferButtonId);
  EXPECT_EQ(Style(child) & WS_VISIBLE, 0);
  child = ::GetWindow(child, GW_HWNDNEXT);
  // Later controls lie above earlier ones: from the top, the last one comes first.
  for (std::size_t i = kWindowLayout.size(); i-- > 0;) {
    const ControlLayout& layout = kWindowLayout[i];
    SCOPED_TRACE(static_cast<int>(layout.control));
    ASSERT_EQ(child, window->control(layout.control));
    EXPECT_EQ(::GetDlgCtrlID(child), kFirstControlId + static_cast<int>(i));
    EXPECT_EQ((Style(child) & WS_VISIBLE) != 0, layout.shown_at_start);
    EXPECT_EQ((Style(child) & WS_TABSTOP) != 0, layout.tab_order >= 0);
    // Pictures are named by what they show, and show nothing before the window starts.
    if (layout.kind != ControlKind::kPicture) {
      EXPECT_EQ(Text(child), layout.text);
    }
    child = ::GetWindow(child, GW_HWNDNEXT);
  }
  EXPECT_EQ(child, nullptr);

  const auto kind_of = [&](Control control) {
    const HWND handle = window->control(control);
    return ClassName(handle) + " " + std::to_string(Style(handle) & 0xFFFF);
  };
  EXPECT_EQ(kind_of(Control::kBackgroundPicture), "Static " + std::to_string(SS_OWNERDRAW));
  EXPECT_EQ(kind_of(Control::kStatusText), "Static " + std::to_string(SS_OWNERDRAW | SS_NOTIFY));
  EXPECT_EQ(kind_of(Control::kSupportedProducts),
            "Static " + std::to_string(SS_CENTER | SS_NOPREFIX));
  EXPECT_EQ(kind_of(Control::kDeviceList),
            "ComboBox " + std::to_string(CBS_DROPDOWN | CBS_AUTOHSCROLL));
  EXPECT_EQ(kind_of(Control::kUpdateButton), "Button " + std::to_string(BS_PUSHBUTTON));
  EXPECT_EQ(kind_of(Control::kProgressBar), "msctls_progress32 " + std::to_string(PBS_SMOOTH));
  PBRANGE range{};
  ::SendMessageW(window->control(Control::kProgressBar), PBM_GETRANGE, FALSE,
                 reinterpret_cast<LPARAM>(&range));
  EXPECT_EQ(range.iLow, 0);
  EXPECT_EQ(range.iHigh, 100);
}

// The window over simulated enclosures, as the demo runs it, with a clock that never waits.
class MainWindowEventsWin32Test : public ::testing::Test {
 protected:
  void Start(const std::vector<std::string>& scenarios,
             FirmwareUpdater update_firmware = UpdateFirmwareWithCarriedImages) {
    for (std::size_t i = 0; i < scenarios.size(); ++i) {
      sim::FindScenario(scenarios[i])->attach(simulated_, sim::SimulatedEnclosurePath(i));
    }
    for (const std::string& path : simulated_.paths())
      os_.interfaces.push_back({WalkStep::kInterface, path});
    window_ = Build(PrimaryDesktopArea());
    ASSERT_NE(window_, nullptr);
    flow_ = std::make_unique<MainWindowFlow>(*window_, simulated_, os_, clock_,
                                             std::move(update_firmware));
    // As the programs do: every update holds the window's guard while it writes.
    flow_->set_interruption_guard(&window_->session_guard());
    events_ = std::make_unique<MainWindowEvents>(*flow_, *window_, *window_);
    window_->set_events(events_.get());
    events_->Start();
  }
  void TearDown() override {
    if (events_) events_->Stop();
    if (window_) window_->set_events(nullptr);
  }

  // Handles the window's messages until `done` or `seconds` have passed; false on time-out.
  bool PumpUntil(double seconds, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      window_->PumpMessages();
      ::Sleep(5);
    }
    return true;
  }

  HWND Status() const { return window_->control(Control::kStatusText); }
  std::string Result() const { return Text(window_->control(Control::kResultPicture)); }

  // A left click on the status text as the desktop delivers it.
  void ClickStatus() {
    ::SendMessageW(Status(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
    ::SendMessageW(Status(), WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
  }

  ImmediateClock clock_;
  sim::SimulatedTransport simulated_{clock_};
  testing::FakeDiscoveryOs os_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<MainWindowFlow> flow_;
  std::unique_ptr<MainWindowEvents> events_;
};

TEST_F(MainWindowEventsWin32Test, AClickOnTheOfferedUpdateRunsItAndTheOutcomeReadsThroughHandles) {
  ASSERT_NO_FATAL_FAILURE(Start({"nvme-outdated"}));
  EXPECT_EQ(Text(window_->handle()), kWindowCaption);
  EXPECT_EQ(Text(Status()), kNvmeUpdateOfferText);
  EXPECT_TRUE(::IsWindowEnabled(Status()));
  EXPECT_EQ(Result(), "UPDATE");
  EXPECT_EQ(Text(window_->control(Control::kBackgroundPicture)), "BACKGROUND");

  ClickStatus();
  EXPECT_EQ(flow_->update_outcome(), UpdateOutcome::kComplete);
  EXPECT_EQ(Text(Status()), kUpdateCompleteText);
  EXPECT_FALSE(::IsWindowEnabled(Status()));
  EXPECT_EQ(Result(), "GOOD");
  EXPECT_FALSE(::IsWindowVisible(window_->control(Control::kProgressBar)));
}

TEST_F(MainWindowEventsWin32Test, AClickOnAnyOtherStatusTextDoesNothing) {
  ASSERT_NO_FATAL_FAILURE(Start({"sata-current"}));
  EXPECT_EQ(Text(Status()), kUpToDateText);
  EXPECT_FALSE(::IsWindowEnabled(Status()));
  ClickStatus();
  EXPECT_EQ(flow_->update_outcome(), UpdateOutcome::kNotRun);
  EXPECT_EQ(Text(Status()), kUpToDateText);
}

struct OfferKeyCase {
  const char* name;
  const char* scenario;
  UINT key;  // pressed after Tab
  bool offered;
};

class MainWindowOfferKeyTest : public MainWindowEventsWin32Test,
                               public ::testing::WithParamInterface<OfferKeyCase> {
 protected:
  // A key pressed and let go, as the message loop meets it: the window's keyboard handling
  // first, then the usual dispatch.
  void Press(UINT key) {
    const HWND focus = ::GetFocus();
    const HWND target = focus != nullptr ? focus : window_->handle();
    for (const UINT message : {UINT{WM_KEYDOWN}, UINT{WM_KEYUP}}) {
      MSG msg{};
      msg.hwnd = target;
      msg.message = message;
      msg.wParam = key;
      msg.lParam = message == WM_KEYDOWN ? 1 : static_cast<LPARAM>(0xC0000001u);
      if (!window_->TakeKeyboardMessage(msg)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
      }
    }
  }
};

// Tab reaches the offer only while the status text offers the update, and Enter or Space then
// starts it; otherwise nothing takes the focus and no key starts anything.
TEST_P(MainWindowOfferKeyTest, TabThenEnterOrSpaceStartsTheUpdateOnlyWhileItIsOffered) {
  const OfferKeyCase& key_case = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start({key_case.scenario}));
  const HWND offer = window_->offer_button();
  EXPECT_EQ(::IsWindowVisible(offer) != FALSE, key_case.offered);
  EXPECT_EQ(::IsWindowVisible(Status()) != FALSE, !key_case.offered);
  EXPECT_EQ(Text(offer), Text(Status()));

  Press(VK_TAB);
  EXPECT_EQ(::GetFocus() == offer, key_case.offered);
  Press(key_case.key);
  if (key_case.offered) {
    EXPECT_EQ(flow_->update_outcome(), UpdateOutcome::kComplete);
    EXPECT_EQ(Text(Status()), kUpdateCompleteText);
  } else {
    EXPECT_EQ(flow_->update_outcome(), UpdateOutcome::kNotRun);
  }
  // Once nothing is offered the button is gone, with the focus.
  EXPECT_FALSE(::IsWindowVisible(offer));
  EXPECT_TRUE(::IsWindowVisible(Status()));
  EXPECT_NE(::GetFocus(), offer);
  Press(VK_TAB);
  Press(VK_RETURN);
  EXPECT_NE(::GetFocus(), offer);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, MainWindowOfferKeyTest,
    ::testing::Values(OfferKeyCase{"EnterOnTheNvmeOffer", "nvme-outdated", VK_RETURN, true},
                      OfferKeyCase{"SpaceOnTheSataOffer", "sata-outdated", VK_SPACE, true},
                      OfferKeyCase{"EnterWhenUpToDate", "sata-current", VK_RETURN, false},
                      OfferKeyCase{"SpaceWhenNotSupported", "not-corvane", VK_SPACE, false}),
    [](const ::testing::TestParamInfo<OfferKeyCase>& key) { return key.param.name; });

TEST_F(MainWindowEventsWin32Test, ANodeChangeNoticeRescansAfterTheQuietPeriodAndAnArrivalDoesNot) {
  ASSERT_NO_FATAL_FAILURE(Start({}));
  EXPECT_EQ(Text(Status()), kNoSupportedDeviceText);
  const int first_scan = os_.steps_asked;

  ::SendMessageW(window_->handle(), WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0);
  EXPECT_FALSE(PumpUntil(0.8, [&] { return os_.steps_asked > first_scan; }));

  const auto notice = std::chrono::steady_clock::now();
  ::SendMessageW(window_->handle(), WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
  ASSERT_TRUE(PumpUntil(5, [&] { return os_.steps_asked > first_scan; }));
  EXPECT_GE(std::chrono::steady_clock::now() - notice, std::chrono::milliseconds(450));
}

TEST_F(MainWindowEventsWin32Test, TheBusyAnimationMovesOnTheWindowsTimer) {
  ASSERT_NO_FATAL_FAILURE(Start({}));
  const HWND animation = window_->control(Control::kAnimationPicture);
  // The first frame is shown before the first scan.
  EXPECT_EQ(Text(animation), "LOADING2");
  ASSERT_TRUE(PumpUntil(3, [&] { return Text(animation) == "LOADING3"; }));
  ASSERT_TRUE(PumpUntil(3, [&] { return Text(animation) == "LOADING1"; }));
}

TEST_F(MainWindowEventsWin32Test, TheTaskbarReadsTheApplicationTitleAndTheCaptionStays) {
  ASSERT_NO_FATAL_FAILURE(Start({}));
  EXPECT_EQ(Text(window_->handle()), kWindowCaption);
  const HWND taskbar = window_->taskbar_handle();
  ASSERT_NE(taskbar, nullptr);
  EXPECT_EQ(Text(taskbar), kApplicationTitle);
  // The button belongs to the window that owns the main window; the main window has none.
  EXPECT_EQ(::GetWindow(window_->handle(), GW_OWNER), taskbar);
  EXPECT_EQ(::GetWindow(taskbar, GW_OWNER), nullptr);
  EXPECT_TRUE(::IsWindowVisible(taskbar));
  EXPECT_EQ(::GetWindowLongPtrW(window_->handle(), GWL_EXSTYLE) & WS_EX_APPWINDOW, 0);
  RECT place = Rect(taskbar);
  EXPECT_EQ(place.right - place.left, 0);
  EXPECT_EQ(place.bottom - place.top, 0);
}

// The update's own progress, with the desktop's questions put to the window at each of its pumps,
// as a shutdown, a logoff or "Safely remove" would put them while the firmware goes down.
class QuestioningProgress final : public UpdateProgress {
 public:
  QuestioningProgress(UpdateProgress& inner, std::function<void()> ask)
      : inner_(inner), ask_(std::move(ask)) {}
  void SetProgressPosition(unsigned position) override { inner_.SetProgressPosition(position); }
  void PumpMessages() override {
    inner_.PumpMessages();
    ask_();
  }
  void Inform(std::string_view message) override { inner_.Inform(message); }
  InterruptionGuard* interruption_guard() override { return inner_.interruption_guard(); }

 private:
  UpdateProgress& inner_;
  std::function<void()> ask_;
};

// DBT_DEVICEQUERYREMOVE for the disk behind `disk`, as the desktop sends it on "Safely remove".
LRESULT AskToRemove(HWND window, HANDLE disk) {
  DEV_BROADCAST_HANDLE notice{};
  notice.dbch_size = sizeof notice;
  notice.dbch_devicetype = DBT_DEVTYP_HANDLE;
  notice.dbch_handle = disk;
  return ::SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE,
                        reinterpret_cast<LPARAM>(&notice));
}

TEST_F(MainWindowEventsWin32Test, AnUpdateHoldsOffShutdownAndSafelyRemoveWhileItWrites) {
  // A file stands for the enclosure's disk: the guard watches whatever it opens for the path.
  wchar_t folder[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, folder);
  const std::wstring disk_file =
      std::wstring(folder) + L"corvane-disk-" + std::to_wstring(::GetCurrentProcessId());
  ::CloseHandle(
      ::CreateFileW(disk_file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  HANDLE watched = INVALID_HANDLE_VALUE;
  std::vector<std::string> opened_paths;

  std::vector<LRESULT> end_session_answers;
  std::vector<LRESULT> remove_answers;
  std::vector<LRESULT> other_disk_answers;
  ASSERT_NO_FATAL_FAILURE(Start(
      {"nvme-outdated"}, [&](UpdateProgress& progress, const Device& device, std::uint16_t family,
                             Clock& clock, const ConfigurationBlockChoices& choices) {
        QuestioningProgress asking(progress, [&] {
          end_session_answers.push_back(
              ::SendMessageW(window_->handle(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF));
          remove_answers.push_back(AskToRemove(window_->handle(), watched));
          other_disk_answers.push_back(AskToRemove(window_->handle(), ::GetCurrentProcess()));
        });
        return UpdateFirmwareWithCarriedImages(asking, device, family, clock, choices);
      }));
  window_->session_guard().set_disk_opener([&](std::string_view path) {
    opened_paths.emplace_back(path);
    watched = ::CreateFileW(disk_file.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    return watched;
  });

  EXPECT_EQ(::SendMessageW(window_->handle(), WM_QUERYENDSESSION, 0, 0), TRUE) << "before";
  ClickStatus();
  ASSERT_EQ(flow_->update_outcome(), UpdateOutcome::kComplete);
  EXPECT_EQ(opened_paths, std::vector<std::string>{"sim:usbstor#1"});
  // A pump after every firmware piece, each inside the span the guard holds.
  ASSERT_GE(end_session_answers.size(), 65u);
  EXPECT_EQ(std::count(end_session_answers.begin(), end_session_answers.end(), FALSE),
            static_cast<std::ptrdiff_t>(end_session_answers.size()));
  EXPECT_EQ(std::count(remove_answers.begin(), remove_answers.end(), BROADCAST_QUERY_DENY),
            static_cast<std::ptrdiff_t>(remove_answers.size()));
  EXPECT_EQ(std::count(other_disk_answers.begin(), other_disk_answers.end(), TRUE),
            static_cast<std::ptrdiff_t>(other_disk_answers.size()))
      << "another disk may go";

  // Once the result shows, nothing is held.
  EXPECT_EQ(::SendMessageW(window_->handle(), WM_QUERYENDSESSION, 0, 0), TRUE);
  EXPECT_EQ(AskToRemove(window_->handle(), watched), TRUE);
  EXPECT_FALSE(window_->session_guard().held());
  ::DeleteFileW(disk_file.c_str());
}

TEST(MainWindowCloseTest, CloseRequestDestroysTheWindowAndEndsTheMessageLoop) {
  ImmediateClock clock;
  sim::SimulatedTransport simulated(clock);
  ListedPathsDiscoveryOs os({});
  std::unique_ptr<MainWindow> window = Build(PrimaryDesktopArea());
  ASSERT_NE(window, nullptr);
  MainWindowFlow flow(*window, simulated, os, clock, UpdateFirmwareWithCarriedImages);
  MainWindowEvents events(flow, *window, *window);
  window->set_events(&events);
  events.Start();

  ::PostMessageW(window->handle(), WM_CLOSE, 0, 0);
  // The message loop, for at most 5 s: it ends with the quit message that closing leaves.
  MSG message{};
  const ULONGLONG end = ::GetTickCount64() + 5000;
  bool quit = false;
  while (!quit && ::GetTickCount64() < end) {
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        quit = true;
        break;
      }
      ::DispatchMessageW(&message);
    }
    ::Sleep(5);
  }
  EXPECT_TRUE(quit);
  EXPECT_EQ(window->handle(), nullptr);
}

}  // namespace
}  // namespace corvane::win32::main_window_win32_test
