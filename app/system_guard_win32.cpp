// The Windows guard of a program without a window (corvane-fw): the system is kept awake, and a
// hidden top-level window of the program's own, on a thread of its own that handles its messages
// while the update keeps the program's thread busy, holds off a shutdown or logoff: it names the
// reason that Windows shows, and answers the session's end query with "no".

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "app/system_guard.h"
#include "app/window_texts.h"

namespace corvane {
namespace {

constexpr wchar_t kGuardWindowClass[] = L"CorvaneUpdateToolSessionGuard";

std::wstring Wide(std::string_view text) {
  // The texts are ASCII.
  return std::wstring(text.begin(), text.end());
}

LRESULT CALLBACK GuardWindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      return FALSE;
    case WM_CLOSE:
      ::ShutdownBlockReasonDestroy(window);
      ::DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

class ConsoleSessionGuard final : public InterruptionGuard {
 public:
  ~ConsoleSessionGuard() override { Release(); }

  void Hold(std::string_view) override {
    if (held_) return;
    held_ = true;
    ::SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    window_ = nullptr;
    bool ready = false;
    thread_ = std::thread([this, &ready] { RunWindow(ready); });
    std::unique_lock lock(mutex_);
    ready_changed_.wait(lock, [&] { return ready; });
  }

  void Release() override {
    if (!held_) return;
    held_ = false;
    if (window_ != nullptr) ::PostMessageW(window_, WM_CLOSE, 0, 0);
    if (thread_.joinable()) thread_.join();
    ::SetThreadExecutionState(ES_CONTINUOUS);
  }

 private:
  // The window's thread: creates the window, tells Hold that it is there (or could not be made),
  // and handles its messages until Release closes it.
  void RunWindow(bool& ready) {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = GuardWindowProcedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = kGuardWindowClass;
    ::RegisterClassW(&window_class);
    // Top-level, never shown: Windows sends the session's end query to every top-level window,
    // and a message-only window would not get it.
    const HWND window =
        ::CreateWindowExW(0, kGuardWindowClass, Wide(kGuardOwnerName).c_str(), WS_OVERLAPPED, 0, 0,
                          0, 0, nullptr, nullptr, instance, nullptr);
    if (window != nullptr) {
      ::ShutdownBlockReasonCreate(window, Wide(kShutdownBlockReasonText).c_str());
    }
    {
      const std::lock_guard lock(mutex_);
      window_ = window;
      ready = true;
    }
    ready_changed_.notify_one();
    if (window == nullptr) return;
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
  }

  bool held_ = false;
  HWND window_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_changed_;
};

}  // namespace

std::unique_ptr<InterruptionGuard> MakeSystemInterruptionGuard() {
  return std::make_unique<ConsoleSessionGuard>();
}

}  // namespace corvane
