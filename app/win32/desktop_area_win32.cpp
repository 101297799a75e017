/*
 * Finds a monitor's work area and dpi and turns them into the main window's layout scale, client
 * size and centred place. PrimaryDesktopArea and DesktopAreaAround both go through AreaOf, which
 * falls back to the system work area where the monitor cannot be read. MonitorDpi and FrameSize
 * look up their newer system function once each and keep it in a static, falling back to the
 * system-wide dpi or frame where it is missing. PlaceMainWindow passes the dpi, the work area's
 * size and the frame's size to LayoutScale, and scales the fixed client size by the result.
 */
#include "app/win32/desktop_area_win32.h"

#include <algorithm>

#include "app/window_layout.h"

namespace corvane::win32 {
namespace {

// Functions that newer versions of Windows have and older ones lack (GetDpiForMonitor: 8.1,
// AdjustWindowRectExForDpi: 10); nullptr where they are missing. Only the system folder is
// searched: an elevated program must never load a library planted beside it.
template <typename Function>
Function SystemFunction(const wchar_t* library, const char* name) {
  // A library already loaded is used as it is. Otherwise it is loaded from the system folder only
  // and never freed, so the pointer returned stays usable for the whole run.
  HMODULE module = ::GetModuleHandleW(library);
  if (module == nullptr) module = ::LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return nullptr;
  // GetProcAddress gives a generic pointer, cast through void* to the wanted type; an export that
  // is missing gives nullptr.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

using GetDpiForMonitorFunction = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
using AdjustWindowRectExForDpiFunction = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
constexpr int kEffectiveDpi = 0;  // MDT_EFFECTIVE_DPI

int SystemDpi() {
  HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
  ::ReleaseDC(nullptr, screen);
  // 96 is the dpi at 100 % scaling, used when the screen reports no positive value.
  return dpi > 0 ? dpi : 96;
}

int MonitorDpi(HMONITOR monitor) {
  // Looked up on the first call only; later calls reuse the pointer, even when it is nullptr.
  static const auto get_dpi =
      SystemFunction<GetDpiForMonitorFunction>(L"shcore.dll", "GetDpiForMonitor");
  UINT dpi_x = 0;
  UINT dpi_y = 0;
  // Only the horizontal dpi is used; a failed call or a zero falls through to the system's dpi.
  if (get_dpi != nullptr && get_dpi(monitor, kEffectiveDpi, &dpi_x, &dpi_y) == S_OK && dpi_x > 0) {
    return static_cast<int>(dpi_x);
  }
  // Before Windows 8.1 every monitor has the system's dpi.
  return SystemDpi();
}

DesktopArea AreaOf(HMONITOR monitor, int dpi) {
  DesktopArea area;
  area.dpi = dpi;
  MONITORINFO info{};
  info.cbSize = sizeof info;
  // With no monitor, or when its information cannot be read, the primary monitor's work area is
  // used; `dpi` is kept as given either way.
  if (monitor != nullptr && ::GetMonitorInfoW(monitor, &info)) {
    area.work_area = info.rcWork;
  } else {
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area.work_area, 0);
  }
  return area;
}

}  // namespace

DesktopArea PrimaryDesktopArea() {
  // The desktop point (0, 0) is the primary monitor's top-left corner.
  HMONITOR primary = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  return AreaOf(primary, MonitorDpi(primary));
}

DesktopArea DesktopAreaAround(const RECT& rect, int dpi) {
  // The dpi comes from the caller and is not read from the monitor; a rectangle that is off every
  // monitor gets the nearest one.
  return AreaOf(::MonitorFromRect(&rect, MONITOR_DEFAULTTONEAREST), dpi);
}

SIZE FrameSize(int dpi) {
  static const auto adjust_for_dpi =
      SystemFunction<AdjustWindowRectExForDpiFunction>(L"user32.dll", "AdjustWindowRectExForDpi");
  // An empty client rectangle, so that once adjusted its extents are the frame alone: left -8 and
  // right 8 give a width of 16.
  RECT rect{0, 0, 0, 0};
  if (adjust_for_dpi != nullptr) {
    adjust_for_dpi(&rect, kMainWindowStyle, FALSE, kMainWindowExStyle, static_cast<UINT>(dpi));
  } else {
    // Before Windows 10 the frame keeps the system's size on every monitor.
    ::AdjustWindowRectEx(&rect, kMainWindowStyle, FALSE, kMainWindowExStyle);
  }
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

MainWindowPlacement PlaceMainWindow(const DesktopArea& desktop) {
  const SIZE frame = FrameSize(desktop.dpi);
  MainWindowPlacement placement;
  placement.scale =
      LayoutScale(desktop.dpi, desktop.work_area.right - desktop.work_area.left,
                  desktop.work_area.bottom - desktop.work_area.top, frame.cx, frame.cy);
  placement.client =
      SIZE{Scaled(kClientWidth, placement.scale), Scaled(kClientHeight, placement.scale)};
  return placement;
}

RECT CentredIn(const RECT& area, SIZE size) {
  // Example: a work area from 0 to 1366 and a width of 1000 give left 183. A width of 1500 gives
  // -67, raised to 0, and the rectangle then runs past the right edge.
  const LONG left = std::max(area.left, area.left + (area.right - area.left - size.cx) / 2);
  const LONG top = std::max(area.top, area.top + (area.bottom - area.top - size.cy) / 2);
  return RECT{left, top, left + size.cx, top + size.cy};
}

}  // namespace corvane::win32
