/*
 * Closes the "Microsoft Windows" dialog that Windows 7 and later may open after an update check:
 * it checks the version, then repeatedly looks for the dialog and posts it WM_CLOSE, with finer
 * timer ticks requested meanwhile so the 2 ms sleeps stay short.
 */
#include "app/win32/system_popups_win32.h"

#include <string>

#include "app/win32/system_library_win32.h"
#include "app/window_texts.h"

namespace corvane::win32 {
namespace {

constexpr int kCloseAttempts = 101;
constexpr DWORD kAttemptIntervalMs = 2;

// winmm's timeBeginPeriod and timeEndPeriod, loaded from the system folder.
using TimePeriodFunction = UINT(WINAPI*)(UINT);

}  // namespace

std::optional<WindowsVersion> QueryWindowsVersion(GetVersionFunction get_version) {
  OSVERSIONINFOEXA extended{};
  extended.dwOSVersionInfoSize = sizeof extended;
  // The extended record goes through the plain pointer type, and its size field tells the function
  // which record it got; a refusal is retried with the plain record.
  if (get_version(reinterpret_cast<OSVERSIONINFOA*>(&extended))) {
    return WindowsVersion{extended.dwMajorVersion, extended.dwMinorVersion};
  }
  OSVERSIONINFOA plain{};
  plain.dwOSVersionInfoSize = sizeof plain;
  if (get_version(&plain)) return WindowsVersion{plain.dwMajorVersion, plain.dwMinorVersion};
  return std::nullopt;
}

std::optional<WindowsVersion> QueryWindowsVersion() { return QueryWindowsVersion(::GetVersionExA); }

bool ClosesSystemPopupsOn(std::optional<WindowsVersion> version) {
  if (!version) return false;
  const auto [major, minor] = *version;
  return (major == 6 && minor >= 1) || (major == 10 && minor == 0);
}

bool CloseSystemPopup() {
  // FindWindowA needs NUL-terminated strings, which a string_view does not promise.
  const std::string popup_class(kSystemPopupClass);
  const std::string popup_title(kSystemPopupTitle);
  HWND popup = ::FindWindowA(popup_class.c_str(), popup_title.c_str());
  if (popup == nullptr) return false;
  ::PostMessageA(popup, WM_CLOSE, 0, 0);
  return true;
}

void CloseSystemPopups() {
  if (!ClosesSystemPopupsOn(QueryWindowsVersion())) return;
  // The desktop's clock ticks every 15.6 ms unless asked for finer ticks; at that pace the 101
  // waits would hold the window for 1.6 s instead of 0.2 s.
  const auto begin_period =
      SystemLibraryFunction<TimePeriodFunction>(L"winmm.dll", "timeBeginPeriod");
  const auto end_period = SystemLibraryFunction<TimePeriodFunction>(L"winmm.dll", "timeEndPeriod");
  // timeEndPeriod runs only after a successful timeBeginPeriod, since each request must be undone
  // with the same value.
  const bool fine_ticks =
      begin_period != nullptr && end_period != nullptr && begin_period(1) == TIMERR_NOERROR;
  for (int attempt = 0; attempt < kCloseAttempts; ++attempt) {
    // A found dialog does not stop the loop, so one opening later is still caught.
    CloseSystemPopup();
    ::Sleep(kAttemptIntervalMs);
  }
  if (fine_ticks) end_period(1);
}

}  // namespace corvane::win32
