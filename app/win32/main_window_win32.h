#pragma once

// The window on Windows: one top-level window of classic controls, built from the layout table
// (app/window_layout.h) at the scale of the monitor it opens on. It carries out what the window's
// flow and its event rules ask (WindowControls, WindowShell) and hands the desktop's messages to
// MainWindowEvents: WM_DEVICECHANGE, WM_TIMER, the status text's click and WM_CLOSE. It decides
// nothing of its own.
//
// Every control is a child window, so a screen reader reads it through its handle: the status
// text and the labels by their text, each picture by the name of the picture it shows
// ("BACKGROUND", "LOADING2", "CROSS", ...; empty while it shows none).

#include <windows.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "app/main_window_events.h"
#include "app/win32/desktop_area_win32.h"
#include "app/win32/gdi_object_win32.h"
#include "app/win32/png_picture_win32.h"
#include "app/win32/session_guard_win32.h"
#include "app/window_controls.h"
#include "app/window_layout.h"
#include "app/window_shell.h"

namespace corvane::win32 {

// The window's class, and the identifier of each control: the n-th control of kWindowLayout has
// kFirstControlId + n. Programs that check the window from outside find it by them.
inline constexpr wchar_t kMainWindowClass[] = L"CorvaneUpdateToolWindow";
// The window that carries the program's taskbar button with the application's title: never seen
// itself (no size), it owns the main window, so that the taskbar reads "CORVANE Update Tool" while
// the caption reads "Corvane Update Tool".
inline constexpr wchar_t kTaskbarWindowClass[] = L"CorvaneUpdateToolTaskbar";
inline constexpr int kFirstControlId = 100;
constexpr int ControlId(Control control) { return kFirstControlId + static_cast<int>(control); }
// The offer as a keyboard and a screen reader meet it: a button with the status text's words,
// place, look and colour, shown over the status text only while it offers the update. It is a tab
// stop that Enter or Space presses, with a focus rectangle, and a screen reader reads it as a
// button; the rest of the time the status text, a plain text, is all there is.
inline constexpr int kOfferButtonId = 99;

class MainWindow final : public WindowControls, public WindowShell {
 public:
  // Builds the window and its controls, hidden, at the scale that `desktop` asks for, centred in
  // its work area. nullptr when the desktop refuses the window or a control.
  static std::unique_ptr<MainWindow> Create(HINSTANCE instance, const DesktopArea& desktop);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Where the desktop's messages go; none (the default) while nothing handles them.
  void set_events(MainWindowEvents* events) { events_ = events; }

  HWND handle() const { return window_; }
  // The taskbar button's window, the main window's owner.
  HWND taskbar_handle() const { return taskbar_; }
  // What an update holds while it writes: sleep, shutdown and logoff held off, "Safely remove" of
  // the enclosure's disk refused (the window answers their messages through it).
  WindowSessionGuard& session_guard() { return *session_guard_; }
  HWND control(Control control) const { return controls_[static_cast<std::size_t>(control)]; }
  HWND offer_button() const { return offer_button_; }
  // Tab, Shift+Tab, Enter and Space between the window's tab stops; true when `message` was one
  // of them and has been handled. The message loops ask it before they dispatch.
  bool TakeKeyboardMessage(MSG& message);
  double scale() const { return scale_; }

  // WindowControls.
  void LoadPicture(Image image, Picture picture) override;
  void SetImageVisible(Image image, bool visible) override;
  void SetStatusText(std::string_view text) override;
  void SetStatusEnabled(bool enabled) override;
  void ClearDeviceList() override;
  void AppendDeviceListEntry(std::string_view entry) override;
  void SelectDeviceListEntry(int index) override;
  void SetDeviceListEnabled(bool enabled) override;
  void SetUpdateButtonVisible(bool visible) override;
  void SetProgressBarVisible(bool visible) override;
  void SetProgressPosition(unsigned position) override;
  void PumpMessages() override;
  void ShowWarningBox(std::string_view text, std::string_view caption) override;
  void ShowChipFailureBox() override;
  void CloseSystemPopups() override;
  void WriteDebugLine(std::string_view line) override;

  // WindowShell.
  void SetApplicationTitle(std::string_view title) override;
  void SetCaption(std::string_view caption) override;
  void RegisterDeviceNotices() override;
  void UnregisterDeviceNotices() override;
  void SetTimer(std::uintptr_t id, std::uint32_t period_ms) override;
  void KillTimer(std::uintptr_t id) override;
  void ShowWindow() override;
  void DestroyWindow() override;

 private:
  explicit MainWindow(HINSTANCE instance) : instance_(instance) {}

  // Once per process; true when the class is there.
  static bool RegisterWindowClass(HINSTANCE instance);

  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK TaskbarWindowProcedure(HWND window, UINT message, WPARAM wparam,
                                                 LPARAM lparam);
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);

  bool CreateControls();
  // Places every control and gives it its font at `scale`, and sizes the window's client area.
  void ApplyLayout(double scale);
  // The window's outer size for a client area of `client`, as the desktop frames it now.
  SIZE OuterSize(SIZE client) const;
  void MoveToNewDpi(int dpi, const RECT& suggested);

  void Paint(const DRAWITEMSTRUCT& item);
  void PaintStatusText(const DRAWITEMSTRUCT& item);
  void PaintPicture(const DRAWITEMSTRUCT& item, HBITMAP bitmap);
  // The layout row of a child window; nullptr for a window that is not one of the controls.
  const ControlLayout* LayoutOfControl(HWND control) const;

  static LRESULT CALLBACK OfferButtonProcedure(HWND button, UINT message, WPARAM wparam,
                                               LPARAM lparam);

  HINSTANCE instance_;
  HWND window_ = nullptr;
  HWND offer_button_ = nullptr;
  WNDPROC button_procedure_ = nullptr;  // the offer button's class's own
  HWND taskbar_ = nullptr;
  std::unique_ptr<WindowSessionGuard> session_guard_;
  std::array<HWND, kWindowLayout.size()> controls_{};
  std::array<Font, kWindowLayout.size()> fonts_;
  // Turns the carried PNG files into the bitmaps that the picture controls show.
  PngDecoder pngs_;
  // What each picture control shows, by Image; it is drawn stretched from here.
  std::array<Bitmap, 3> pictures_;
  HDEVNOTIFY device_notices_ = nullptr;
  MainWindowEvents* events_ = nullptr;
  double scale_ = 1.0;
};

}  // namespace corvane::win32
