// corvane-fw's guard on Windows: while it is held, a hidden top-level window of the program's own
// answers a logoff's or shutdown's query with "no"; once it is let go, the window is gone.

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>

#include "app/system_guard.h"

namespace corvane::system_guard_win32_test {
namespace {

constexpr wchar_t kGuardWindowClass[] = L"CorvaneUpdateToolSessionGuard";

HWND GuardWindow() {
  // Only this process's own: FindWindow sees every top-level window of the desktop.
  HWND found = nullptr;
  for (HWND window = ::FindWindowExW(nullptr, nullptr, kGuardWindowClass, nullptr);
       window != nullptr; window = ::FindWindowExW(nullptr, window, kGuardWindowClass, nullptr)) {
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    if (process == ::GetCurrentProcessId()) found = window;
  }
  return found;
}

TEST(ConsoleSessionGuardTest, HoldsOffTheSessionsEndOnlyWhileHeld) {
  const std::unique_ptr<InterruptionGuard> guard = MakeSystemInterruptionGuard();
  EXPECT_EQ(GuardWindow(), nullptr);

  guard->Hold("\\\\?\\usbstor#disk&ven_corvane");
  const HWND window = GuardWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(::IsWindowVisible(window));
  // The window's own thread answers while this one, as the update's, is busy elsewhere.
  DWORD_PTR answer = TRUE;
  ASSERT_NE(::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF,
                                  SMTO_ABORTIFHUNG, 5000, &answer),
            0);
  EXPECT_EQ(answer, static_cast<DWORD_PTR>(FALSE));

  guard->Release();
  EXPECT_EQ(GuardWindow(), nullptr);
  // Held again for the next update.
  guard->Hold("\\\\?\\usbstor#disk&ven_corvane");
  EXPECT_NE(GuardWindow(), nullptr);
  guard->Release();
  EXPECT_EQ(GuardWindow(), nullptr);
}

}  // namespace
}  // namespace corvane::system_guard_win32_test
