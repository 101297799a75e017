#pragma once

// Where the window opens and how large it is. The monitor's dpi and the part of the monitor that
// the taskbar leaves free (its work area) decide the layout's scale (LayoutScale,
// app/window_layout.h): the window grows with the dpi, and shrinks as a whole where it would not
// fit, as on a 1366 x 768 laptop.

#include <windows.h>

namespace corvane::win32 {

// A fixed single border (no resizing), the system menu and the minimise box, no maximise box.
// Children are left out of the window's own painting, so the pictures do not flicker.
inline constexpr DWORD kMainWindowStyle =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
inline constexpr DWORD kMainWindowExStyle = 0;
// The taskbar button's window: a caption (the taskbar shows its text), the system menu and the
// minimise box (the button's menu), and no size.
inline constexpr DWORD kTaskbarWindowStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

struct DesktopArea {
  int dpi = 96;
  RECT work_area{};  // in desktop coordinates, in the monitor's pixels
};

// The primary monitor's: the window opens there.
DesktopArea PrimaryDesktopArea();
// The monitor that holds most of `rect`, at the dpi the desktop announced for it.
DesktopArea DesktopAreaAround(const RECT& rect, int dpi);

// What the desktop draws around the client area of a window of kMainWindowStyle at `dpi`.
SIZE FrameSize(int dpi);

struct MainWindowPlacement {
  double scale = 1.0;  // of every layout number
  SIZE client{};       // the client area at that scale
};

// The layout's scale on `desktop`, for a window of kMainWindowStyle.
MainWindowPlacement PlaceMainWindow(const DesktopArea& desktop);

// A rectangle of `size` centred in `area`; where it is larger than the area, its top-left corner
// stays inside, so that the caption can still be grabbed.
RECT CentredIn(const RECT& area, SIZE size);

}  // namespace corvane::win32
