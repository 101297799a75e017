// The Windows side of the stop-signal guard: a console control handler. Windows runs it on a
// thread of its own; the update's thread is never interrupted.

#include <windows.h>

#include "app/stop_signals.h"

namespace corvane {
namespace {

// Windows ends a program this long after its console is closed (or the user logs off), whatever
// the handler answers: the handler waits for the update's result until just before that.
constexpr DWORD kCloseWaitMs = 4500;

std::atomic<StopSignalGuard*> active_guard{nullptr};

// Set when the guard lets go; a close event's handler waits for it. Made once and never closed:
// a handler may still be waiting on it when the guard has gone.
HANDLE ReleasedEvent() {
  static const HANDLE event = ::CreateEventW(nullptr, TRUE, TRUE, nullptr);
  return event;
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  StopSignalGuard* guard = active_guard.load();
  if (guard == nullptr) return FALSE;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      guard->Asked(true);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      guard->Asked(true);
      ::WaitForSingleObject(ReleasedEvent(), kCloseWaitMs);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

struct StopSignalGuard::Platform {};

std::int64_t MonotonicMs() { return static_cast<std::int64_t>(::GetTickCount64()); }

void WriteToStandardError(std::span<const char> text) {
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(error, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

StopSignalGuard::StopSignalGuard(std::string_view program) : program_(program) {}

StopSignalGuard::~StopSignalGuard() {
  if (platform_) Release();
}

void StopSignalGuard::Hold(std::string_view /*device_path*/) {
  stop_asked_.store(false);
  noticed_.store(false);
  notice_.Start(MonotonicMs());
  platform_ = std::make_unique<Platform>();
  ::ResetEvent(ReleasedEvent());
  active_guard.store(this);
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void StopSignalGuard::Release() {
  if (!platform_) return;
  ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  active_guard.store(nullptr);
  ::SetEvent(ReleasedEvent());
  platform_.reset();
  if (stop_asked_.load() && on_stop_) on_stop_();
}

}  // namespace corvane
